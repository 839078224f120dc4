/*
 * Decides whether a typed text is worth searching, whether results still fit the search field, and
 * how hits join the cached list. isSearchable and the searched text of stillAnswers are expected
 * to be trimmed already. merge builds a new list and leaves its inputs alone.
 */
#include "services/sync/ServerSearchResults.h"

#include "core/base/TextSemantics.h"
#include "core/mail/MailMerge.h"
#include "services/state/FetchMerge.h"

#include <QSet>

#include <utility>

namespace tavix::ServerSearchResults {

QString trimmedQuery(const QString &query)
{
    return query.trimmed();
}

bool isSearchable(const QString &trimmedQuery)
{
    // Counted as the reader sees them: an accented letter or a flag is one character, whatever
    // its UTF-16 length.
    return text::graphemeCount(trimmedQuery) >= minimumQueryLength;
}

bool stillAnswers(const QString &searched, const QString &current)
{
    // Results for "Invoice" still answer " invoice ", because blanks around the current text and
    // letter case do not count.
    return trimmedQuery(current).compare(searched, Qt::CaseInsensitive) == 0;
}

QList<MailMessage> merge(const QList<MailMessage> &current, const QList<MailMessage> &hits,
                         const QList<MailMutation> &pending)
{
    // Messages of the mindful folder are set aside so that they take no part in the merge or the
    // removal by id.
    QList<MailMessage> rest;
    QList<MailMessage> mindful;
    rest.reserve(current.size());
    for (const MailMessage &message : current)
        (message.folder == MailFolder::mindful ? mindful : rest).append(message);

    const QList<MailMessage> merged = MailMerge::preserveLocalState(rest, hits, pending);
    QSet<QString> mergedIds;
    mergedIds.reserve(merged.size());
    for (const MailMessage &message : merged)
        mergedIds.insert(message.id);

    QList<MailMessage> combined;
    combined.reserve(rest.size() + merged.size() + mindful.size());
    // With a and b cached and b and c merged, a is kept here and b comes from the merged list, so
    // no id of a hit appears twice.
    for (const MailMessage &message : std::as_const(rest)) {
        if (!mergedIds.contains(message.id))
            combined.append(message);
    }
    combined.append(merged);
    combined.append(mindful);
    FetchMerge::sortNewestFirst(combined);
    return combined;
}

QString failureBanner(const QStringList &failureLines)
{
    return QStringLiteral("Server search failed.\n") + failureLines.join(QLatin1Char('\n'));
}

} // namespace tavix::ServerSearchResults
