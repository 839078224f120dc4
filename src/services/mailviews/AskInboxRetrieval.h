#pragma once

// Which cached messages answer a question typed in the Ask-inbox panel, and how they are handed to
// the assistant: a keyword ranking over subject, sender and text (no index, no server), and the
// numbered context block with one source per message. Pure; any thread.

#include "core/base/Calendar.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tavix::AskInboxRetrieval {

// How many messages one question may use, and how much of each one's text goes with it.
inline constexpr qsizetype messageLimit = 8;
inline constexpr qsizetype excerptLimit = 1200;

// The lower-cased words of the question (split at everything that is neither a letter nor a
// number) of three or more characters that are not filler words, in order, repeats kept.
QStringList terms(const QString &question);

// Positions in `messages` of the messages to use, best first, at most `limit`: by keyword score
// (3 a term in the subject, 2 in the sender, 1 in the preview or text body), then newest, then
// the array's order. Without terms, the newest messages. Empty when nothing scores.
QList<qsizetype> rank(const QList<MailMessage> &messages, const QString &question, qsizetype limit);

// The entry of the message numbered `number` (from 1) in the context block.
QString contextEntry(qsizetype number, const MailMessage &message, const Calendar &calendar);

// The markers "[n]" of the sources the answer cites, as 1-based numbers among 1 to `count`, in
// order; every number when the answer cites none.
QList<qsizetype> citedNumbers(const QString &answer, qsizetype count);

} // namespace tavix::AskInboxRetrieval
