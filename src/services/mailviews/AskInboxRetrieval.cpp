#include "services/mailviews/AskInboxRetrieval.h"

#include "core/base/ParallelRows.h"
#include "core/base/TextSemantics.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"

#include <QHash>
#include <QReadWriteLock>
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>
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

// Case is compared by simple case folding, one UTF-16 unit at a time (surrogates are kept as they
// are), the way a case-insensitive comparison of Qt's does.
inline char16_t folded(char16_t unit)
{
    if (unit < 0x80)
        return (unit >= u'A' && unit <= u'Z') ? char16_t(unit + 32) : unit;
    if (QChar::isSurrogate(unit))
        return unit;
    return QChar::toCaseFolded(unit);
}

// One term, folded, with the skips of a Boyer-Moore-Horspool search keyed by the low byte of a
// folded unit (units sharing a low byte share the smaller skip, which is always safe). Texts are
// folded only where the search looks, so a long body costs about its length over the term's.
class Needle {
public:
    explicit Needle(const QString &term)
    {
        for (const QChar character : term)
            m_units.push_back(folded(character.unicode()));
        const qsizetype length = qsizetype(m_units.size());
        m_skip.fill(length);
        for (qsizetype i = 0; i + 1 < length; ++i)
            m_skip[m_units[size_t(i)] & 0xFF] = length - 1 - i;
    }

    // Terms hold letters and numbers only, so a term never spans the space that joins two
    // texts: testing each text alone is the same as testing them joined.
    bool foundIn(QStringView text) const
    {
        const qsizetype length = qsizetype(m_units.size());
        if (length == 0)
            return true;
        const char16_t *units = text.utf16();
        const char16_t last = m_units.back();
        for (qsizetype position = 0; position + length <= text.size();) {
            const char16_t probe = folded(units[position + length - 1]);
            if (probe == last) {
                qsizetype i = 0;
                while (i + 1 < length && folded(units[position + i]) == m_units[size_t(i)])
                    ++i;
                if (i + 1 == length)
                    return true;
            }
            position += m_skip[probe & 0xFF];
        }
        return false;
    }

private:
    std::vector<char16_t> m_units;
    std::array<qsizetype, 256> m_skip{};
};

// A subject whose cleaning for display can change no letter or number of it: printable ASCII
// with nothing an encoded word, an entity, an escape or a repair starts from. Such a subject is
// matched as it is, sparing the cleaning (and the shared row cache) for nearly every message.
bool isPlainSubject(const QString &subject)
{
    bool visible = false;
    QChar previous;
    for (const QChar character : subject) {
        const char16_t unit = character.unicode();
        if (unit < 0x20 || unit > 0x7E || unit == u'=' || unit == u'&' || unit == u'\\')
            return false;
        if (unit == u'0' && previous == u' ')
            return false;
        visible = visible || unit != u' ';
        previous = character;
    }
    return visible;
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

// The display subjects of the subjects that are not plain, kept across questions: cleaning one
// costs tens of microseconds, and the shared row cache keeps far fewer than a large mailbox
// holds. Read from the ranking's threads at once; emptied when it grows past its bound.
class TitleMemo {
public:
    QString title(const MailMessage &message)
    {
        {
            const QReadLocker lock(&m_lock);
            const auto found = m_titles.constFind(message.subject);
            if (found != m_titles.cend())
                return *found;
        }
        const QString made = emailTitle(message);
        const QWriteLocker lock(&m_lock);
        if (m_titles.size() >= bound)
            m_titles.clear();
        m_titles.insert(message.subject, made);
        return made;
    }

private:
    static constexpr qsizetype bound = 250000;
    QReadWriteLock m_lock;
    QHash<QString, QString> m_titles;
};

TitleMemo &titles()
{
    static TitleMemo memo;
    return memo;
}

// The fields a word is held in, as a message's score counts them.
enum FieldBit : quint32 { subjectBit = 1, senderBit = 2, textBit = 4 };
constexpr std::array<double, 8> fieldScores{0, 3, 2, 5, 1, 4, 3, 6};

// The folded units a term is made of: letters and numbers (and surrogates, kept as they are).
// Every unit of a match is one of them, so a match never reaches outside one run of them, and
// the runs of a text hold every match its whole text holds.
inline bool isWordUnit(char16_t unit)
{
    if (unit < 0x80)
        return (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
    return QChar::isSurrogate(unit) || QChar::isLetter(unit) || QChar::isNumber(unit);
}

// The text a message's subject is matched in.
QString matchedSubject(const MailMessage &message)
{
    return isPlainSubject(message.subject) ? message.subject : titles().title(message);
}

struct StringHash {
    size_t operator()(const std::u16string &text) const noexcept
    {
        return size_t(qHash(QStringView(text.data(), qsizetype(text.size()))));
    }
};

// Postings hold a position and three field bits in 32 bits.
constexpr qsizetype maximumIndexed = qsizetype(1) << 29;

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
    std::vector<Needle> needles;
    needles.reserve(size_t(wanted.size()));
    for (const QString &term : wanted)
        needles.emplace_back(term);
    // The text bodies make this a read of tens of megabytes: it is shared out between threads.
    std::vector<double> scores(size_t(messages.size()), 0);
    const auto scorePiece = [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i) {
            const MailMessage &message = messages[i];
            const QString subject = matchedSubject(message);
            double score = 0;
            for (const Needle &term : needles) {
                if (term.foundIn(subject))
                    score += 3;
                if (term.foundIn(message.fromName) || term.foundIn(message.fromEmail))
                    score += 2;
                if (term.foundIn(message.preview) || (message.bodyText && term.foundIn(*message.bodyText)))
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

std::shared_ptr<const Index> Index::build(const QList<MailMessage> &messages)
{
    auto index = std::make_shared<Index>();
    if (messages.size() >= maximumIndexed) {
        // Never met in practice; such an array is ranked by reading it.
        index->m_messageCount = -1;
        return index;
    }
    index->m_messageCount = messages.size();

    std::unordered_map<std::u16string, quint32, StringHash> ids;
    std::vector<quint32> lastHolder; // per word: the last message holding it, and where
    std::vector<quint32> entrySlot;
    std::vector<quint32> entries;    // per message in turn: word << 3 | fields
    std::vector<quint32> messageEnds;
    messageEnds.reserve(size_t(messages.size()));
    std::vector<quint32> current;
    std::u16string word;
    index->m_wordStarts.push_back(0);

    quint32 position = 0;
    const auto endWord = [&](quint32 bit) {
        if (word.empty())
            return;
        auto [found, added] = ids.try_emplace(word, quint32(ids.size()));
        const quint32 id = found->second;
        if (added) {
            index->m_words.insert(index->m_words.end(), word.cbegin(), word.cend());
            index->m_words.push_back(0);
            index->m_wordStarts.push_back(quint32(index->m_words.size()));
            lastHolder.push_back(std::numeric_limits<quint32>::max());
            entrySlot.push_back(0);
        }
        if (lastHolder[id] == position) {
            current[entrySlot[id]] |= bit;
        } else {
            lastHolder[id] = position;
            entrySlot[id] = quint32(current.size());
            current.push_back(id << 3 | bit);
        }
        word.clear();
    };
    const auto readText = [&](QStringView text, quint32 bit) {
        for (const char16_t unit : std::u16string_view(text.utf16(), size_t(text.size()))) {
            const char16_t unitFolded = folded(unit);
            if (isWordUnit(unitFolded))
                word.push_back(unitFolded);
            else
                endWord(bit);
        }
        endWord(bit);
    };
    for (const MailMessage &message : messages) {
        current.clear();
        readText(matchedSubject(message), subjectBit);
        readText(message.fromName, senderBit);
        readText(message.fromEmail, senderBit);
        readText(message.preview, textBit);
        if (message.bodyText)
            readText(*message.bodyText, textBit);
        entries.insert(entries.end(), current.cbegin(), current.cend());
        messageEnds.push_back(quint32(entries.size()));
        ++position;
    }

    // Postings by word, each word's in the array's order.
    const size_t wordCount = ids.size();
    ids = {};
    std::vector<quint32> &starts = index->m_postingStarts;
    starts.assign(wordCount + 1, 0);
    for (const quint32 entry : entries)
        ++starts[(entry >> 3) + 1];
    for (size_t i = 1; i <= wordCount; ++i)
        starts[i] += starts[i - 1];
    std::vector<quint32> next(starts.cbegin(), starts.cend() - 1);
    index->m_postings.resize(entries.size());
    size_t entry = 0;
    for (quint32 holder = 0; holder < quint32(messageEnds.size()); ++holder)
        for (; entry < messageEnds[holder]; ++entry)
            index->m_postings[next[entries[entry] >> 3]++] = holder << 3 | (entries[entry] & 7);
    index->m_words.shrink_to_fit();
    return index;
}

QList<qsizetype> Index::rank(const QList<MailMessage> &messages, const QString &question, qsizetype limit) const
{
    if (limit <= 0)
        return {};
    const QStringList wanted = terms(question);
    if (wanted.isEmpty() || messages.size() != m_messageCount)
        return AskInboxRetrieval::rank(messages, question, limit);
    std::vector<std::vector<char16_t>> foldedTerms;
    for (const QString &term : wanted) {
        std::vector<char16_t> units;
        for (const QChar character : term) {
            units.push_back(folded(character.unicode()));
            if (!isWordUnit(units.back()))
                return AskInboxRetrieval::rank(messages, question, limit);
        }
        foldedTerms.push_back(std::move(units));
    }

    const size_t count = size_t(messages.size());
    std::vector<double> scores(count, 0);
    std::vector<quint8> fields(count);
    for (const std::vector<char16_t> &term : foldedTerms) {
        std::fill(fields.begin(), fields.end(), quint8(0));
        // A Boyer-Moore-Horspool search of the folded words, all of them in one text.
        const qsizetype length = qsizetype(term.size());
        std::array<qsizetype, 256> skip;
        skip.fill(length);
        for (qsizetype i = 0; i + 1 < length; ++i)
            skip[term[size_t(i)] & 0xFF] = length - 1 - i;
        const char16_t last = term.back();
        const qsizetype size = qsizetype(m_words.size());
        for (qsizetype at = 0; at + length <= size;) {
            const char16_t probe = m_words[size_t(at + length - 1)];
            if (probe == last && std::equal(term.cbegin(), term.cend() - 1, m_words.cbegin() + at)) {
                const auto word = size_t(std::upper_bound(m_wordStarts.cbegin(), m_wordStarts.cend(), quint32(at))
                                         - m_wordStarts.cbegin() - 1);
                for (quint32 i = m_postingStarts[word]; i < m_postingStarts[word + 1]; ++i)
                    fields[m_postings[i] >> 3] |= quint8(m_postings[i] & 7);
                at = qsizetype(m_wordStarts[word + 1]); // the word's other matches add nothing
                continue;
            }
            at += skip[probe & 0xFF];
        }
        for (size_t i = 0; i < count; ++i)
            scores[i] += fieldScores[fields[i]];
    }
    std::vector<Scored> scored;
    for (size_t i = 0; i < count; ++i)
        if (scores[i] > 0)
            scored.push_back({qsizetype(i), scores[i], messages[qsizetype(i)].date});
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
