#include "services/state/MailState.h"

#include "core/store/RecipientHistoryStore.h"
#include "services/workspace/PeopleStore.h"

// The add-contact sheet's and the compose fields' suggestions: a read of the cached mail and the
// people, kept beside the candidates they are gathered into.

namespace tavix {

namespace {

QStringList draftAddressFields(const ComposeDraft &draft)
{
    return {draft.to, draft.cc, draft.bcc};
}

} // namespace

ContactSuggestions::AddressParser MailState::rememberingAddressParser()
{
    // To and Cc texts of both kinds of walk share one memory, bounded by the mail it was read from.
    if (m_toAddressCache.size() > 2 * m_messages.size() + 1024)
        m_toAddressCache.clear();
    return [this](const QString &text) -> const QList<MessageRowText::AddressEntry> & {
        auto found = m_toAddressCache.find(text);
        if (found == m_toAddressCache.end())
            found = m_toAddressCache.insert(text, PeopleStore::parseAddresses(text));
        return *found;
    };
}

QList<PersonSuggestion> MailState::contactSuggestions(const QString &matching, qsizetype limit)
{
    const ContactSuggestions::AddressParser parse = rememberingAddressParser();
    QSet<QString> ownEmails = PeopleStore::ownEmails(displayAccounts());
    // Gathering reads every message; a keystroke only filters what was gathered.
    if (m_contactCandidatesGeneration != m_listGeneration || m_contactCandidatesPeople != m_people
        || m_contactCandidatesOwnEmails != ownEmails) {
        m_contactCandidates = ContactSuggestions::candidates(m_people, m_messages, ownEmails, parse);
        m_contactCandidatesGeneration = m_listGeneration;
        m_contactCandidatesPeople = m_people;
        m_contactCandidatesOwnEmails = std::move(ownEmails);
    }
    return ContactSuggestions::matching(m_contactCandidates, matching, limit);
}

const ComposeAddressSuggestions::Pool &MailState::composeAddressPool()
{
    // Gathering reads every message; a keystroke only scores what was gathered.
    if (m_composeAddressPoolGeneration != m_listGeneration || m_composeAddressPoolPeople != m_people) {
        m_composeAddressPool = ComposeAddressSuggestions::gather(m_people, m_messages, rememberingAddressParser());
        m_composeAddressPoolGeneration = m_listGeneration;
        m_composeAddressPoolPeople = m_people;
    }
    return m_composeAddressPool;
}

QList<PersonSuggestion> MailState::composeAddressSuggestions(const QString &typed, const QSet<QString> &excluding,
                                                             qsizetype limit)
{
    return ComposeAddressSuggestions::matching(typed, draftAddressFields(m_composeDraft), composeAddressPool(),
                                               RecipientHistoryStore::load(), excluding,
                                               PeopleStore::ownEmails(displayAccounts()), limit);
}

QString MailState::composeDisplayEntry(const QString &entry)
{
    return ComposeAddressSuggestions::displayEntry(entry, draftAddressFields(m_composeDraft), composeAddressPool());
}

} // namespace tavix
