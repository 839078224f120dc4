#include "services/mailviews/AskInboxRetrieval.h"

#include "core/base/ParallelRows.h"
#include "core/base/TextSemantics.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace tavix::AskInboxRetrieval {
namespace {

// Words that say nothing about which mail is meant.
const QSet<QString> &fillerWords()
{
    static const QSet<QString> words{
        QStringLiteral("the"),   QStringLiteral("and"),    QStringLiteral("for"),   QStringLiteral("are"),
        QStringLiteral("was"),   QStringLiteral("did"),    QStringLiteral("does"),  QStringLiteral("what"),
        QStringLiteral("when"),  QStringLiteral("who"),    QStringLiteral("where"), QStringLiteral("why"),
        QStringLiteral("how"),   QStringLiteral("about"),  QStringLiteral("from"),  QStringLiteral("with"),
        QStringLiteral("that"),  QStringLiteral("this"),   QStringLiteral("you"),   QStringLiteral("your"),
        QStringLiteral("any"),   QStringLiteral("all"),    QStringLiteral("have"),  QStringLiteral("has"),
        QStringLiteral("had"),   QStringLiteral("will"),   QStringLiteral("should"), QStringLiteral("would"),
        QStringLiteral("could"), QStringLiteral("get"),    QStringLiteral("got"),
    };
    return words;
}

bool isWordCharacter(char32_t codePoint)
{
    return QChar::isLetter(codePoint) || QChar::isNumber(codePoint);
}

// Terms hold letters and numbers only, so a term never spans the space that joins two texts:
// testing each text alone is the same as testing them joined.
bool contains(QStringView text, const QString &term)
{
    return text.contains(term, Qt::CaseInsensitive);
}

struct Scored {
    qsizetype position;
    double score;
    Date date;
};

// Best first: score, then newest, then the array's order (which makes the order total, so a
// partial sort gives what a stable sort would).
bool before(const Scored &a, const Scored &b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.date != b.date)
        return a.date > b.date;
    return a.position < b.position;
}

QList<qsizetype> best(std::vector<Scored> &scored, qsizetype limit)
{
    const auto count = std::min<size_t>(scored.size(), size_t(std::max<qsizetype>(limit, 0)));
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(count), scored.end(), before);
    QList<qsizetype> positions;
    positions.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i)
        positions.append(scored[i].position);
    return positions;
}

} // namespace

QStringList terms(const QString &question)
{
    const QString lowered = text::lowercased(question);
    QStringList found;
    QString word;
    qsizetype length = 0; // in characters, not UTF-16 units
    const auto endWord = [&] {
        if (length >= 3 && !fillerWords().contains(word))
            found.append(word);
        word.clear();
        length = 0;
    };
    for (const char32_t codePoint : QStringView(lowered).toUcs4()) {
        if (isWordCharacter(codePoint)) {
            word.append(QString::fromUcs4(&codePoint, 1));
            ++length;
        } else {
            endWord();
        }
    }
    endWord();
    return found;
}

QList<qsizetype> rank(const QList<MailMessage> &messages, const QString &question, qsizetype limit)
{
    if (limit <= 0)
        return {};
    const QStringList wanted = terms(question);
    std::vector<Scored> scored;
    if (wanted.isEmpty()) {
        scored.reserve(size_t(messages.size()));
        for (qsizetype i = 0; i < messages.size(); ++i)
            scored.push_back({i, 0, messages[i].date});
        return best(scored, limit);
    }
    // The text bodies make this a read of tens of megabytes: it is shared out between threads.
    std::vector<double> scores(size_t(messages.size()), 0);
    const auto scorePiece = [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i) {
            const MailMessage &message = messages[i];
            const QString subject = emailTitle(message);
            double score = 0;
            for (const QString &term : wanted) {
                if (contains(subject, term))
                    score += 3;
                if (contains(message.fromName, term) || contains(message.fromEmail, term))
                    score += 2;
                if (contains(message.preview, term) || (message.bodyText && contains(*message.bodyText, term)))
                    score += 1;
            }
            scores[size_t(i)] = score;
        }
    };
    if (messages.size() < ParallelRows::kSerialBelow)
        scorePiece(0, messages.size());
    else
        ParallelRows::forEachPiece(messages.size(), 512, scorePiece);
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (scores[size_t(i)] > 0)
            scored.push_back({i, scores[size_t(i)], messages[i].date});
    return best(scored, limit);
}

QString contextEntry(qsizetype number, const MailMessage &message, const Calendar &calendar)
{
    const QString text = MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
    return QStringLiteral("[") + QString::number(number) + QStringLiteral("] From: ") + listTitle(message)
        + QStringLiteral(" <") + message.fromEmail + QStringLiteral("> | Date: ")
        + MomentText::abbreviatedDateShortTime(message.date, calendar) + QStringLiteral(" | Subject: ")
        + emailTitle(message) + u'\n' + text::graphemePrefix(text, excerptLimit);
}

QList<qsizetype> citedNumbers(const QString &answer, qsizetype count)
{
    QList<qsizetype> cited;
    for (qsizetype n = 1; n <= count; ++n)
        if (answer.contains(QStringLiteral("[") + QString::number(n) + QStringLiteral("]")))
            cited.append(n);
    if (cited.isEmpty())
        for (qsizetype n = 1; n <= count; ++n)
            cited.append(n);
    return cited;
}

} // namespace tavix::AskInboxRetrieval
