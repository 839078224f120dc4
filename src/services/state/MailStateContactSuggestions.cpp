#include "services/state/MailState.h"

#include "core/store/RecipientHistoryStore.h"
#include "services/base/MainThreadTurn.h"
#include "services/workspace/PeopleStore.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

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
    const ComposeAddressSource now = composeAddressSourceNow();
    if (m_composeAddressPoolSource == now)
        return m_composeAddressPool;
    // A small mailbox costs less to gather than a frame; a large one is left to a worker and the
    // key press ranks the pool it has.
    if (m_people.size() + m_messages.size() <= composeAddressInlineLimit) {
        installComposeAddressPool(++m_composeAddressGatherings, now,
                                  ComposeAddressSuggestions::gather(m_people, m_messages, rememberingAddressParser()));
        return m_composeAddressPool;
    }
    warmComposeAddressPool();
    return m_composeAddressPool;
}

void MailState::warmComposeAddressPool()
{
    m_composeAddressPoolWanted = true;
    scheduleComposeAddressPool();
}

// One gathering at a time: a change while one runs is picked up when it lands, so a burst of
// changes costs at most two and a worker is never stopped short of a result.
void MailState::scheduleComposeAddressPool()
{
    if (!m_composeAddressPoolWanted || m_composeAddressGathering)
        return;
    const ComposeAddressSource now = composeAddressSourceNow();
    if (m_composeAddressPoolSource == now)
        return;
    if (m_people.size() + m_messages.size() <= composeAddressInlineLimit)
        return; // gathered in place when next asked for
    m_composeAddressGathering = now;
    runComposeAddressGather(this, lendMessages(m_messages), m_people, now, ++m_composeAddressGatherings,
                            m_composeAddressGatherer);
}

QCoro::Task<void> MailState::runComposeAddressGather(QPointer<MailState> store, std::shared_ptr<MessagesLease> lease,
                                                     QList<MailPerson> people, ComposeAddressSource source,
                                                     qint64 number, ComposeAddressGatherer gatherer)
{
    // Never land within the change that asked for it.
    co_await nextTurn();
    QFuture<std::optional<ComposeAddressSuggestions::Pool>> gathering = QtConcurrent::run(
        [lease = std::move(lease), people = std::move(people), gatherer = std::move(gatherer)]()
            -> std::optional<ComposeAddressSuggestions::Pool> {
            const std::optional<QList<MailMessage>> messages = lease->copy();
            if (!messages)
                return std::nullopt;
            if (gatherer)
                return gatherer(people, *messages);
            QHash<QString, QList<MessageRowText::AddressEntry>> parsed;
            const ContactSuggestions::AddressParser parse = [&parsed](const QString &text)
                -> const QList<MessageRowText::AddressEntry> & {
                auto found = parsed.find(text);
                if (found == parsed.end())
                    found = parsed.insert(text, PeopleStore::parseAddresses(text));
                return *found;
            };
            return ComposeAddressSuggestions::gather(people, *messages, parse);
        });
    std::optional<ComposeAddressSuggestions::Pool> pool = co_await gathering;
    if (!store)
        co_return;
    store->m_composeAddressGathering.reset();
    // Taken back for a change: nothing gathered, and the next gathering starts from the array
    // as it is now.
    if (pool && store->installComposeAddressPool(number, source, std::move(*pool)))
        Q_EMIT store->composeAddressPoolLanded();
    store->scheduleComposeAddressPool();
}

bool MailState::installComposeAddressPool(qint64 number, ComposeAddressSource source,
                                          ComposeAddressSuggestions::Pool pool)
{
    if (number <= m_composeAddressPoolNumber)
        return false;
    m_composeAddressPoolNumber = number;
    m_composeAddressPoolSource = source;
    m_composeAddressPool = std::move(pool);
    return true;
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
