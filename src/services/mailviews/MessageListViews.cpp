#include "services/mailviews/MessageListViews.h"

#include "core/base/ParallelRows.h"

#include "services/mailviews/MessageFocus.h"
#include "services/mailviews/MessageIdentity.h"

#include <QHash>

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavix::MessageList {

namespace {

// The members of a view in array order: in the account scope, passing `isMember`.
template <typename Member>
Rows collect(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, const Member &isMember)
{
    Rows rows;
    for (qsizetype position = 0; position < messages.size(); ++position) {
        const MailMessage &message = messages[position];
        if (accountId && message.accountId != *accountId)
            continue;
        if (isMember(message))
            rows.append(position);
    }
    return rows;
}

// The rows the search keeps, in their order. The test is the same for each message wherever it
// stands, so it can run after ordering and on several threads at once.
Rows searched(const QList<MailMessage> &messages, Rows rows, const SearchStep &search)
{
    if (!search)
        return rows;
    return ParallelRows::keep(rows, [&](qsizetype position) { return search(messages.at(position)); });
}

// Rows arrive in array order, so a stable sort keeps that order among equal keys. Mail arrives
// newest first, so the check before sorting usually ends the work.
template <typename Before>
void order(Rows &rows, const Before &before)
{
    const auto compare = [&before](qsizetype a, qsizetype b) { return before(a, b); };
    if (!std::is_sorted(rows.begin(), rows.end(), compare))
        std::stable_sort(rows.begin(), rows.end(), compare);
}

void newestFirst(const QList<MailMessage> &messages, Rows &rows)
{
    order(rows, [&messages](qsizetype a, qsizetype b) { return messages[a].date > messages[b].date; });
}

// Which messages a folder shows, given the candidates of its account scope.
std::function<bool(const MailMessage &)> folderMember(MailFolder folder, Date now)
{
    switch (folder) {
    case MailFolder::inbox:
        return [now](const MailMessage &m) { return m.folder == MailFolder::inbox && !m.isSnoozed(now); };
    case MailFolder::starred:
        return [now](const MailMessage &m) { return m.starred && !m.isSnoozed(now); };
    case MailFolder::people:
        return [](const MailMessage &) { return false; };
    case MailFolder::mindful:
    case MailFolder::sent:
    case MailFolder::drafts:
    case MailFolder::archive:
    case MailFolder::trash:
        break;
    }
    return [folder](const MailMessage &m) { return m.folder == folder; };
}

// Davivov copies are listed for every account whichever account is selected.
std::optional<QUuid> folderScope(const std::optional<QUuid> &accountId, MailFolder folder)
{
    return folder == MailFolder::mindful ? std::nullopt : accountId;
}

} // namespace

Rows folder(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, MailFolder folder, Date now,
            const SearchStep &search)
{
    if (folder == MailFolder::people)
        return {};
    Rows rows = collect(messages, folderScope(accountId, folder), folderMember(folder, now));
    newestFirst(messages, rows);
    return searched(messages, std::move(rows), search);
}

qsizetype folderCount(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, MailFolder folder,
                      Date now)
{
    const std::optional<QUuid> scope = folderScope(accountId, folder);
    const auto isMember = folderMember(folder, now);
    return std::count_if(messages.cbegin(), messages.cend(), [&](const MailMessage &message) {
        return (!scope || message.accountId == *scope) && isMember(message);
    });
}

Rows snoozed(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, Date now,
             const SearchStep &search)
{
    Rows rows = collect(messages, accountId, [now](const MailMessage &m) { return m.isSnoozed(now); });
    rows = searched(messages, std::move(rows), search);
    order(rows, [&messages](qsizetype a, qsizetype b) {
        return messages[a].snoozeUntil.value_or(messages[a].date) < messages[b].snoozeUntil.value_or(messages[b].date);
    });
    return rows;
}

Rows followUps(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId,
               const QList<FollowUpItem> &reminders, const SearchStep &search)
{
    QHash<QString, Date> dueById;
    dueById.reserve(reminders.size());
    for (const FollowUpItem &reminder : reminders) {
        if (!dueById.contains(reminder.messageId))
            dueById.insert(reminder.messageId, reminder.dueDate);
    }
    Rows rows = searched(messages,
                         collect(messages, accountId, [&dueById](const MailMessage &m) { return dueById.contains(m.id); }),
                         search);
    order(rows, [&](qsizetype a, qsizetype b) {
        return dueById.value(messages[a].id) < dueById.value(messages[b].id);
    });
    return rows;
}

Rows allMail(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, const SearchStep &search)
{
    const Rows members = collect(messages, accountId, [](const MailMessage &m) {
        return m.folder != MailFolder::trash && m.folder != MailFolder::mindful;
    });
    // Merged before searching: the copy that represents a mail is the one searched.
    Rows rows = MessageIdentity::dedupe(messages, members,
                                        [](const MailMessage &m) { return MessageIdentity::copyRank(m.folder); });
    rows = searched(messages, std::move(rows), search);
    newestFirst(messages, rows);
    return rows;
}

Rows focused(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, Date now,
             const QSet<QString> &vipSenders, const SearchStep &search)
{
    // Each member's score is worked out once, not at every comparison, and its date is held
    // beside it, so sorting does not go back to the messages.
    struct Scored {
        qsizetype position;
        int score;
        Date date;
    };
    // Scoring reads each sender's address, mostly a wait for memory, so a long list is scored on
    // several threads at once; a place that is not a member keeps position -1.
    std::vector<Scored> places(std::size_t(messages.size()), Scored{-1, 0, Date()});
    const auto scorePiece = [&](qsizetype first, qsizetype end) {
        for (qsizetype position = first; position < end; ++position) {
            const MailMessage &m = messages[position];
            if ((accountId && m.accountId != *accountId) || m.folder != MailFolder::inbox || m.isSnoozed(now))
                continue;
            const int score = MessageFocus::score(m, vipSenders);
            if (score >= MessageFocus::kFocusedThreshold)
                places[std::size_t(position)] = {position, score, m.date};
        }
    };
    ParallelRows::forEachPiece(messages.size(), 2048, scorePiece);
    std::vector<Scored> members;
    std::copy_if(places.cbegin(), places.cend(), std::back_inserter(members),
                 [](const Scored &place) { return place.position >= 0; });
    std::stable_sort(members.begin(), members.end(), [](const Scored &a, const Scored &b) {
        return a.score != b.score ? a.score > b.score : a.date > b.date;
    });
    Rows rows;
    rows.reserve(qsizetype(members.size()));
    for (const Scored &member : members)
        rows.append(member.position);
    return searched(messages, std::move(rows), search);
}

Rows bucket(const QList<MailMessage> &messages, const std::optional<QUuid> &accountId, const QUuid &bucketSubId,
            Date now, const SearchStep &search)
{
    Rows rows = collect(messages, accountId, [&](const MailMessage &m) {
        return m.bucketSubId == bucketSubId && !m.isSnoozed(now);
    });
    newestFirst(messages, rows);
    return searched(messages, std::move(rows), search);
}

QList<MailMessage> rowsAt(const QList<MailMessage> &messages, const Rows &rows)
{
    QList<MailMessage> result;
    result.reserve(rows.size());
    for (const qsizetype position : rows)
        result.append(messages[position]);
    return result;
}

} // namespace tavix::MessageList
