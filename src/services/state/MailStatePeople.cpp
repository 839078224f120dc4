#include "services/state/MailState.h"

#include "core/base/TextSemantics.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/MessagesLease.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/base/WorkerResult.h"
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
    return messagesOfAddress(*m_selectedPersonEmail);
}

QList<MailMessage> MailState::messagesOfAddress(const QString &email) const
{
    const PeopleMailIndex *index = currentPeopleMailIndex();
    if (!index)
        return PeopleViews::messagesOf(m_messages, email);
    const QList<qsizetype> positions = index->positionsNewestFirst(email);
    QList<MailMessage> found;
    found.reserve(positions.size());
    for (const qsizetype position : positions)
        found.append(m_messages.at(position));
    return found;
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
    const QList<MailMessage> mail = messagesOfAddress(person.normalizedEmail);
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
// The count runs on a worker: over the index of the messages' parties when it is current, else
// over the lent message array, indexing it on the way (reusing what the last index parsed) and
// landing that index for the look-ups of the People pane.
void MailState::refreshPeopleFromMessages()
{
    if (m_peopleRefreshTask)
        m_peopleRefreshTask->cancel();
    m_peopleRefreshTask = TaskHandle();
    m_refreshingPeople = true;
    const bool current = currentPeopleMailIndex() != nullptr;
    if (!current && m_peopleMailIndexTask) {
        // The refresh makes the index of the messages as they are now; a build under way for an
        // older state is not needed any more.
        m_peopleMailIndexTask->cancel();
        m_peopleMailIndexTask.reset();
    }
    runPeopleRefresh(this, *m_peopleRefreshTask, current ? nullptr : lendMessages(m_messages), m_peopleMailIndex,
                     m_peopleMailVersion, displayAccounts(), m_people, ++m_peopleRefreshGeneration);
}

namespace {

struct CountedPeople {
    std::shared_ptr<const PeopleMailIndex> index;
    QList<MailPerson> people;
};

} // namespace

QCoro::Task<void> MailState::runPeopleRefresh(QPointer<MailState> store, TaskHandle task,
                                              std::shared_ptr<MessagesLease> lease,
                                              std::shared_ptr<const PeopleMailIndex> index, qint64 mailVersion,
                                              QList<MailAccount> accounts, QList<MailPerson> people,
                                              qint64 generation)
{
    const bool indexing = lease != nullptr;
    QFuture<std::shared_ptr<std::optional<CountedPeople>>> count = runBoxedOnWorker(
        [lease = std::move(lease), index = std::move(index), accounts, people]() mutable -> std::optional<CountedPeople> {
            if (lease) {
                // Only the fields the index reads: copying whole records of a large cache cost
                // more than the count itself.
                std::optional<QList<PeopleMailIndex::Source>> messages = lease->project(&PeopleMailIndex::Source::of);
                if (!messages)
                    return std::nullopt;
                index = std::make_shared<const PeopleMailIndex>(PeopleMailIndex::build(std::move(*messages), index.get()));
            }
            QList<MailPerson> counted = PeopleStore::ingestMessages(*index, accounts, PeopleStore::ownEmails(accounts), people);
            return CountedPeople{std::move(index), std::move(counted)};
        });
    std::optional<CountedPeople> refreshed = takeBoxed(co_await count);
    if (task.isCancelled() || !store || store->m_peopleRefreshGeneration != generation) {
        releaseOnWorker(std::move(refreshed));
        co_return;
    }
    const bool mailChanged = !refreshed || store->m_peopleMailVersion != mailVersion;
    if (refreshed && indexing && !mailChanged)
        store->installPeopleMailIndex(std::move(refreshed->index), mailVersion);
    else if (refreshed)
        releaseOnWorker(std::move(refreshed->index));
    // The messages changed under the count, or the list did (a contact added, a mark cleared):
    // count again from what the store holds now rather than publish a stale list over it.
    if (mailChanged || store->m_people != people) {
        store->refreshPeopleFromMessages();
        co_return;
    }
    store->m_refreshingPeople = false;
    if (refreshed->people == store->m_people)
        co_return;
    store->setPeople(std::move(refreshed->people));
    store->bump(store->m_peopleRevision, &MailState::peopleRevisionChanged);
    store->persistPeople();
}

// --- Index of the messages' parties ------------------------------------------------------------

const PeopleMailIndex *MailState::currentPeopleMailIndex() const
{
    if (!m_peopleMailIndex || m_peopleMailIndexVersion != m_peopleMailVersion
        || m_peopleMailIndex->size() != m_messages.size())
        return nullptr;
    return m_peopleMailIndex.get();
}

// Whether the change may have moved a message or changed what the index reads of one.
bool MailState::peopleMailChanged(const MessagesChange &change) const
{
    if (change.previousArray || change.previousPositions)
        return true;
    return std::any_of(change.previousElements.cbegin(), change.previousElements.cend(), [this](const auto &entry) {
        const MailMessage &before = entry.second;
        const MailMessage &now = m_messages.at(entry.first);
        return before.id != now.id || before.accountId != now.accountId || before.date != now.date
            || before.fromEmail != now.fromEmail || before.fromName != now.fromName || before.to != now.to;
    });
}

void MailState::installPeopleMailIndex(std::shared_ptr<const PeopleMailIndex> index, qint64 version)
{
    // Freeing an index of a large cache is a pass over every parsed address: a worker does it.
    releaseOnWorker(std::exchange(m_peopleMailIndex, std::move(index)));
    m_peopleMailIndexVersion = version;
}

// After a change of the messages, once some index exists: the People pane's look-ups scan the
// messages until the new one lands, a few turns later.
void MailState::schedulePeopleMailIndexBuild()
{
    if (!m_peopleMailIndex || currentPeopleMailIndex())
        return;
    const qint64 generation = ++m_peopleMailIndexGeneration;
    if (m_peopleMailIndexTask)
        m_peopleMailIndexTask->cancel();
    m_peopleMailIndexTask = TaskHandle();
    runPeopleMailIndexBuild(this, *m_peopleMailIndexTask, lendMessages(m_messages), m_peopleMailIndex, generation,
                            m_peopleMailVersion);
}

QCoro::Task<void> MailState::runPeopleMailIndexBuild(QPointer<MailState> store, TaskHandle task,
                                                     std::shared_ptr<MessagesLease> lease,
                                                     std::shared_ptr<const PeopleMailIndex> previous,
                                                     qint64 generation, qint64 version)
{
    // A burst of changes costs one build: each change cancels the wait of the one before.
    co_await nextTurn();
    if (task.isCancelled() || !store || store->m_peopleMailIndexGeneration != generation) {
        releaseOnWorker(std::move(previous));
        co_return;
    }
    QFuture<std::shared_ptr<std::shared_ptr<const PeopleMailIndex>>> build =
        runBoxedOnWorker([lease = std::move(lease), previous = std::move(previous)]() mutable {
            std::optional<QList<PeopleMailIndex::Source>> messages = lease->project(&PeopleMailIndex::Source::of);
            std::shared_ptr<const PeopleMailIndex> built;
            if (messages)
                built = std::make_shared<const PeopleMailIndex>(PeopleMailIndex::build(std::move(*messages), previous.get()));
            previous.reset();
            return built;
        });
    std::shared_ptr<const PeopleMailIndex> built = takeBoxed(co_await build);
    if (task.isCancelled() || !store || store->m_peopleMailIndexGeneration != generation) {
        releaseOnWorker(std::move(built));
        co_return;
    }
    store->m_peopleMailIndexTask.reset();
    if (!built || store->m_peopleMailVersion != version) {
        // The array was taken back for a change, or changed since: build from it as it is now.
        releaseOnWorker(std::move(built));
        store->schedulePeopleMailIndexBuild();
        co_return;
    }
    store->installPeopleMailIndex(std::move(built), version);
}

} // namespace tavix
