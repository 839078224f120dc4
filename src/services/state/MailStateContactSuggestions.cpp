#include "services/state/MailState.h"

#include "services/workspace/PeopleStore.h"

// The add-contact sheet's suggestions: a read of the cached mail and the people, kept beside the
// contact candidates they are gathered into.

namespace tavix {

QList<PersonSuggestion> MailState::contactSuggestions(const QString &matching, qsizetype limit)
{
    if (m_toAddressCache.size() > 2 * m_messages.size() + 1024)
        m_toAddressCache.clear();
    const ContactSuggestions::AddressParser parse = [this](const QString &to) -> const QList<MessageRowText::AddressEntry> & {
        auto found = m_toAddressCache.find(to);
        if (found == m_toAddressCache.end())
            found = m_toAddressCache.insert(to, PeopleStore::parseAddresses(to));
        return *found;
    };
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

} // namespace tavix
