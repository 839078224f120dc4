#include "services/mailviews/PeopleViews.h"

#include "core/base/TextSemantics.h"
#include "services/workspace/PeopleStore.h"

#include <algorithm>

namespace tavix::PeopleViews {

namespace {

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Lower-cases the text only when it has to: for ASCII, Qt's case-insensitive search agrees with a
// full lower-casing, and the pass over every cached message stays free of allocations.
bool lowercasedContains(const QString &text, const QString &lowerNeedle, bool needleAscii)
{
    if (needleAscii && isAscii(text))
        return text.contains(lowerNeedle, Qt::CaseInsensitive);
    return text::lowercased(text).contains(lowerNeedle);
}

bool lowercasedEquals(QStringView text, const QString &lowerNeedle, bool needleAscii)
{
    if (needleAscii && isAscii(text))
        return text.compare(lowerNeedle, Qt::CaseInsensitive) == 0;
    return text::lowercased(text) == lowerNeedle;
}

// Whether one of the header's addresses is the wanted one. The substring test rules out nearly every
// message before the header is parsed; parsing then makes sure a longer address that merely holds
// the wanted one (joann@x.com for ann@x.com) does not count.
bool addressedTo(const QString &header, const QString &lowerAddress, bool addressAscii)
{
    if (!lowercasedContains(header, lowerAddress, addressAscii))
        return false;
    const QList<MessageRowText::AddressEntry> entries = PeopleStore::parseAddresses(header);
    return std::any_of(entries.cbegin(), entries.cend(), [&](const MessageRowText::AddressEntry &entry) {
        return lowercasedEquals(text::trimmedWhitespaceAndNewlinesView(entry.email), lowerAddress, addressAscii);
    });
}

} // namespace

QList<MailPerson> filtered(const QList<MailPerson> &people, const QSet<QString> &ownEmails,
                           const std::optional<QUuid> &accountId, const QString &searchQuery)
{
    QList<MailPerson> shown = PeopleStore::personalPeople(people, ownEmails);
    if (accountId) {
        shown.removeIf([&](const MailPerson &person) { return person.accountId && person.accountId != accountId; });
    }
    if (!searchQuery.isEmpty()) {
        shown.removeIf([&](const MailPerson &person) {
            return !text::caseInsensitiveContains(person.normalizedEmail, searchQuery)
                && !text::caseInsensitiveContains(person.displayName, searchQuery);
        });
    }
    return shown;
}

std::optional<MailPerson> find(const QList<MailPerson> &people, const QString &email)
{
    const auto found = std::find_if(people.cbegin(), people.cend(), [&](const MailPerson &person) {
        return text::caseInsensitiveEqual(person.normalizedEmail, email);
    });
    return found == people.cend() ? std::nullopt : std::optional<MailPerson>(*found);
}

QList<MailMessage> messagesOf(const QList<MailMessage> &messages, const QString &email)
{
    const QString wanted = text::lowercased(text::trimmedWhitespaceAndNewlines(email));
    // Every text holds the empty one; an empty address is nobody's.
    if (wanted.isEmpty())
        return {};
    const bool ascii = isAscii(wanted);
    QList<qsizetype> positions;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        if (lowercasedEquals(text::trimmedWhitespaceAndNewlinesView(message.fromEmail), wanted, ascii)
            || addressedTo(message.to, wanted, ascii))
            positions.append(position);
    }
    // Positions are sorted, so each message is copied once, into its place.
    std::stable_sort(positions.begin(), positions.end(),
                     [&messages](qsizetype a, qsizetype b) { return messages[b].date < messages[a].date; });
    QList<MailMessage> found;
    found.reserve(positions.size());
    for (const qsizetype position : std::as_const(positions))
        found.append(messages[position]);
    return found;
}

} // namespace tavix::PeopleViews
