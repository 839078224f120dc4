#include "services/state/MailState.h"

#include "core/base/TextSemantics.h"
#include "services/mailviews/PeopleViews.h"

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
void MailState::refreshPeopleFromMessages()
{
    const QList<MailAccount> &accounts = displayAccounts();
    QList<MailPerson> refreshed =
        PeopleStore::ingestMessages(m_messages, accounts, PeopleStore::ownEmails(accounts), m_people);
    if (refreshed == m_people)
        return;
    setPeople(std::move(refreshed));
    bump(m_peopleRevision, &MailState::peopleRevisionChanged);
    persistPeople();
}

} // namespace tavix
