#include "services/workspace/PeopleStore.h"

#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"
#include "core/model/MailCredentials.h"
#include "core/store/StoredRecords.h"
#include "core/text/DisplayText.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace tavix {

namespace PeopleStore {

namespace {

// Substrings of the local part that mark mail no person writes; several overlap on purpose.
constexpr std::array<QStringView, 20> automatedWords{
    u"noreply",      u"no-reply",  u"donotreply", u"do-not-reply", u"mailer-daemon",
    u"postmaster",   u"bounce",    u"bounces",    u"notifications", u"notification",
    u"newsletter",   u"newsletters", u"marketing", u"promo",        u"promotions",
    u"alerts",       u"automated", u"robot",      u"daemon",       u"support-noreply",
};

QString filePath()
{
    return AppSupport::filePath(QStringLiteral("people.json"));
}

QString cleanedName(const QString &name)
{
    return text::trimmedWhitespaceAndNewlines(DisplayText::displayText(name, DisplayTextRole::header));
}

// Stable, so people seen at the same moment keep their order.
void sortByLastSeen(QList<MailPerson> &people)
{
    std::stable_sort(people.begin(), people.end(),
                     [](const MailPerson &a, const MailPerson &b) { return a.lastSeen > b.lastSeen; });
}

// The list a file holds: nothing when the file is missing, unreadable or does not decode whole.
std::optional<QList<MailPerson>> readStored(const AppSupport::FileContents &contents)
{
    return contents.bytes ? storedRecords::decode<MailPerson>(*contents.bytes) : std::nullopt;
}

} // namespace

QList<MailPerson> load()
{
    AppSupport::ensureDirectory();
    const std::optional<QList<MailPerson>> stored = readStored(AppSupport::readFile(filePath()));
    if (!stored)
        return {};
    QList<MailPerson> people;
    QSet<QString> seen;
    for (const MailPerson &person : contactsOnly(*stored)) {
        if (!seen.contains(person.normalizedEmail)) {
            seen.insert(person.normalizedEmail);
            people.append(person);
        }
    }
    return people;
}

void save(const QList<MailPerson> &people)
{
    const QString path = filePath();
    const AppSupport::FileContents current = AppSupport::readFile(path);
    if (current.exists && !readStored(current))
        return;
    QList<MailPerson> contacts = contactsOnly(people);
    sortByLastSeen(contacts);
    try {
        AppSupport::writeProtected(storedRecords::encode(contacts), path);
    } catch (const FileError &) {
        // The previous file stays; the list in memory is saved again at its next change.
    }
}

QSet<QString> ownEmails(const QList<MailAccount> &accounts)
{
    QSet<QString> own;
    for (const MailAccount &account : accounts) {
        if (const std::optional<QString> address = MailCredentials::normalizedAddress(account.email))
            own.insert(*address);
    }
    return own;
}

QList<MessageRowText::AddressEntry> parseAddresses(const QString &text)
{
    return MessageRowText::addressList(text);
}

bool isAutomatedAddress(QStringView address)
{
    const QStringView local = firstNonEmptyPiece(address, u'@');
    const QString lowered = text::lowercased(local.isEmpty() ? address : local);
    return std::any_of(automatedWords.begin(), automatedWords.end(),
                       [&](QStringView word) { return lowered.contains(word); });
}

QList<MailPerson> contactsOnly(const QList<MailPerson> &people)
{
    QList<MailPerson> contacts = people;
    contacts.removeIf([](const MailPerson &person) { return person.source != PersonSource::userCreated; });
    return contacts;
}

QList<MailPerson> personalPeople(const QList<MailPerson> &people, const QSet<QString> &ownEmails)
{
    QList<MailPerson> shown = contactsOnly(people);
    shown.removeIf([&](const MailPerson &person) {
        return ownEmails.contains(text::lowercased(person.normalizedEmail)) || isAutomatedAddress(person.normalizedEmail);
    });
    return shown;
}

QList<MailPerson> ingestMessages(const QList<MailMessage> &messages, const QList<MailAccount> &accounts,
                                 const QSet<QString> &ownEmails, const QList<MailPerson> &existing)
{
    return ingestMessages(PeopleMailIndex::build(messages), accounts, ownEmails, existing);
}

QList<MailPerson> ingestMessages(const PeopleMailIndex &messages, const QList<MailAccount> &accounts,
                                 const QSet<QString> &ownEmails, const QList<MailPerson> &existing)
{
    QSet<QUuid> counted;
    for (const MailAccount &account : accounts) {
        if (account.provider == MailProvider::gmail)
            counted.insert(account.id);
    }
    if (counted.isEmpty())
        return existing;

    QList<MailPerson> people = existing;
    QSet<QString> listed;
    for (MailPerson &person : people) {
        if (person.source != PersonSource::userCreated)
            continue;
        person.messageCount = 0; // derived afresh from the messages on every call
        // An address listed twice is counted for its first entry only.
        if (listed.contains(person.normalizedEmail))
            continue;
        listed.insert(person.normalizedEmail);
        // Parties are matched by their normalized address, so a listed address that is not in
        // that form, is no address, or is one of the user's own never counts.
        const std::optional<QString> address = MailCredentials::normalizedAddress(person.normalizedEmail);
        if (!address || *address != person.normalizedEmail || ownEmails.contains(*address))
            continue;
        for (const PeopleMailIndex::Party &party : messages.partiesOf(*address)) {
            const PeopleMailIndex::Source &message = messages.message(party.message);
            if (!counted.contains(message.accountId))
                continue;
            ++person.messageCount;
            person.lastSeen = std::max(person.lastSeen, message.date);
            person.firstSeen = std::min(person.firstSeen, message.date);
            if (person.displayName.isEmpty()) {
                // A name that only repeats the address ("ann@x.org" <ann@x.org>) is no name: taking
                // it would keep the person's real name out for good.
                const QString cleaned = cleanedName(party.name);
                if (!cleaned.isEmpty() && !text::caseInsensitiveEqual(cleaned, *address))
                    person.displayName = cleaned;
            }
            if (!person.accountId)
                person.accountId = message.accountId;
        }
    }

    sortByLastSeen(people);
    return people;
}

QList<MailPerson> markSeen(const QString &email, const QList<MailPerson> &people)
{
    const std::optional<QString> address = MailCredentials::normalizedAddress(email);
    if (!address)
        return people;
    QList<MailPerson> marked = people;
    for (MailPerson &person : marked) {
        if (person.normalizedEmail == *address)
            person.isNew = false;
    }
    return marked;
}

std::optional<QList<MailPerson>> addContact(const QString &displayName, const QString &email,
                                            const std::optional<QUuid> &accountId,
                                            const QList<MailPerson> &people, Date now)
{
    const std::optional<QString> address = MailCredentials::normalizedAddress(email);
    if (!address)
        return std::nullopt;
    const bool listed = std::any_of(people.begin(), people.end(),
                                    [&](const MailPerson &person) { return person.normalizedEmail == *address; });
    if (listed)
        return std::nullopt;
    QList<MailPerson> result = people;
    // In front before the stable sort, so the new person leads any seen at the same moment.
    result.prepend(MailPerson{.normalizedEmail = *address,
                              .displayName = cleanedName(displayName),
                              .accountId = accountId,
                              .source = PersonSource::userCreated,
                              .messageCount = 0,
                              .firstSeen = now,
                              .lastSeen = now,
                              .isNew = true});
    sortByLastSeen(result);
    return result;
}

} // namespace PeopleStore

void PeopleSaveQueue::save(QList<MailPerson> people)
{
    {
        const std::lock_guard lock(m_mutex);
        const bool writeQueued = m_newest.has_value();
        m_newest = std::move(people);
        if (writeQueued)
            return;
    }
    m_queue.enqueue([this] {
        std::optional<QList<MailPerson>> newest;
        {
            const std::lock_guard lock(m_mutex);
            newest = std::exchange(m_newest, std::nullopt);
            ++m_writes;
        }
        if (newest)
            PeopleStore::save(*newest);
    });
}

int PeopleSaveQueue::writes() const
{
    const std::lock_guard lock(m_mutex);
    return m_writes;
}

} // namespace tavix
