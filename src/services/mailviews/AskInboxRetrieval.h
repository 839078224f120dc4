#pragma once

// Which cached messages answer a question typed in the Ask-inbox panel, and how they are handed to
// the assistant: a keyword ranking over subject, sender and text (no server), and the
// numbered context block with one source per message. Pure; any thread.

#include "core/base/Calendar.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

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

// The words of an array of messages, for ranking many questions against it without reading its
// texts again: every run of letters and numbers (and of surrogates) of the folded subject, sender
// and text, with the positions of the messages holding it. A term is then looked for among the
// distinct words rather than through every body. Made once per change of the messages, on a
// worker; read from any thread.
class Index {
public:
    static std::shared_ptr<const Index> build(const QList<MailMessage> &messages);

    qsizetype messageCount() const { return m_messageCount; }

    // What rank(messages, question, limit) gives, for `messages` as they were when this was
    // built. Another array (of another length) is ranked by reading its texts.
    QList<qsizetype> rank(const QList<MailMessage> &messages, const QString &question, qsizetype limit) const;

private:
    qsizetype m_messageCount = 0;
    std::vector<char16_t> m_words;          // the distinct words, folded, each closed by a 0
    std::vector<quint32> m_wordStarts;      // where each word starts in m_words, and the end
    std::vector<quint32> m_postingStarts;   // where each word's postings start, and the end
    std::vector<quint32> m_postings;        // position << 3 | the fields holding the word
};

// The entry of the message numbered `number` (from 1) in the context block.
QString contextEntry(qsizetype number, const MailMessage &message, const Calendar &calendar);

// The markers "[n]" of the sources the answer cites, as 1-based numbers among 1 to `count`, in
// order; every number when the answer cites none.
QList<qsizetype> citedNumbers(const QString &answer, qsizetype count);

} // namespace tavix::AskInboxRetrieval
