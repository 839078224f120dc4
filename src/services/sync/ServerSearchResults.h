#pragma once

// The pure side of searching the mail servers from the search field: which texts are worth a
// search, how the hits join the cached messages, and the banner when every account failed.
// Any thread.

#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tavix::ServerSearchResults {

// Fewer characters (grapheme clusters) than this match too much to be worth a round trip to every server.
inline constexpr qsizetype minimumQueryLength = 2;
// The most messages asked of each account.
inline constexpr qint64 limitPerAccount = 40;

// The text searched: without blanks and line breaks around it.
QString trimmedQuery(const QString &query);
bool isSearchable(const QString &trimmedQuery);
// Whether a search for `searched` still answers the field's `current` text.
bool stillAnswers(const QString &searched, const QString &current);

// The hits merged into `current`: each hit carries the local state of its cached copy, cached
// copies the hits replace leave, Davivov copies stay untouched, all newest first.
QList<MailMessage> merge(const QList<MailMessage> &current, const QList<MailMessage> &hits,
                         const QList<MailMutation> &pending);

// The banner when no account returned anything and at least one failed.
QString failureBanner(const QStringList &failureLines);

} // namespace tavix::ServerSearchResults
