#include "services/state/MailState.h"

#include "core/base/TextSemantics.h"
#include "services/base/MessagesLease.h"
#include "services/mailviews/PeopleViews.h"
#include "services/workspace/PeopleStore.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tavix {

QList<MailPerson> MailState::filteredPeople() const
{
    return PeopleViews::filtered(m_people, PeopleStore::ownEmails(displayAccounts()), m_selectedAccountId, m_searchQuery);
}

std::optional<MailPerson> MailState::selectedPerson() const
{
    if (!m_selectedPersonEmail)
        return std::nullopt;
    return PeopleViews::find(m_people, *m_selectedPersonEmail);
}

QList<MailMessage> MailState::messagesForSelectedPerson() const
{
    if (!m_selectedPersonEmail)
        return {};
    return PeopleViews::messagesOf(m_messages, *m_selectedPersonEmail);
}

qint64 MailState::newPeopleCount() const
{
    const QList<MailPerson> shown = filteredPeople();
    return std::count_if(shown.cbegin(), shown.cend(), [](const MailPerson &person) { return person.isNew; });
}

qint64 MailState::personalPeopleCount() const
{
    return PeopleStore::personalPeople(m_people, PeopleStore::ownEmails(displayAccounts())).size();
}

void MailState::selectPerson(const std::optional<QString> &email)
{
    setSelectedPersonEmail(email ? std::optional<QString>(text::lowercased(*email)) : std::nullopt);
    if (!email)
        return;
    setPeople(PeopleStore::markSeen(*email, m_people));
    persistPeople();
}

bool MailState::addContact(const QString &displayName, const QString &email)
{
    std::optional<QUuid> accountId = m_selectedAccountId;
    if (!accountId && !m_accounts.isEmpty())
        accountId = m_accounts.first().id;
    std::optional<QList<MailPerson>> added =
        PeopleStore::addContact(displayName, email, accountId, m_people, currentTime());
    if (!added)
        return false;
    setPeople(std::move(*added));
    bump(m_peopleRevision, &MailState::peopleRevisionChanged);
    persistPeople();
    selectPerson(email);
    return true;
}

void MailState::showPersonInMail(const MailPerson &person)
{
    setSearchQuery(person.normalizedEmail);
    if (m_selectedFolder != MailFolder::inbox)
        setSelectedFolder(MailFolder::inbox);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    const QList<MailMessage> mail = PeopleViews::messagesOf(m_messages, person.normalizedEmail);
    setSelectedMessageId(mail.isEmpty() ? std::nullopt : std::optional<QString>(mail.first().id));
}

void MailState::openMessageFromPerson(const MailMessage &message)
{
    if (message.folder != m_selectedFolder)
        setSelectedFolder(message.folder);
    setSelectedBucketSubId(message.bucketSubId);
    setSelectedPersonEmail(std::nullopt);
    setSelectedMessageId(message.id);
}

void MailState::persistPeople()
{
    m_peopleSaveQueue.save(m_people);
}

// Runs after every sync pass: a pass that changes no count or date publishes and saves nothing.
// The count walks every cached message, so it runs on a worker over the lent message array.
void MailState::refreshPeopleFromMessages()
{
    if (m_peopleRefreshTask)
        m_peopleRefreshTask->cancel();
    m_peopleRefreshTask = TaskHandle();
    m_refreshingPeople = true;
    runPeopleRefresh(this, *m_peopleRefreshTask, lendMessages(m_messages), displayAccounts(), m_people,
                     ++m_peopleRefreshGeneration);
}

QCoro::Task<void> MailState::runPeopleRefresh(QPointer<MailState> store, TaskHandle task,
                                              std::shared_ptr<MessagesLease> lease, QList<MailAccount> accounts,
                                              QList<MailPerson> people, qint64 generation)
{
    QFuture<std::optional<QList<MailPerson>>> count =
        QtConcurrent::run([lease = std::move(lease), accounts, people]() -> std::optional<QList<MailPerson>> {
            // Only the fields the count reads: copying whole records of a large cache cost more
            // than the count itself.
            const std::optional<QList<PeopleStore::CountedMail>> messages = lease->project(&PeopleStore::CountedMail::of);
            if (!messages)
                return std::nullopt;
            return PeopleStore::ingestMessages(*messages, accounts, PeopleStore::ownEmails(accounts), people);
        });
    std::optional<QList<MailPerson>> refreshed = co_await count;
    if (task.isCancelled() || !store || store->m_peopleRefreshGeneration != generation)
        co_return;
    // The messages changed under the count, or the list did (a contact added, a mark cleared):
    // count again from what the store holds now rather than publish a stale list over it.
    if (!refreshed || store->m_people != people) {
        store->refreshPeopleFromMessages();
        co_return;
    }
    store->m_refreshingPeople = false;
    if (*refreshed == store->m_people)
        co_return;
    store->setPeople(std::move(*refreshed));
    store->bump(store->m_peopleRevision, &MailState::peopleRevisionChanged);
    store->persistPeople();
}

} // namespace tavix
