/*
 * Cuts the objects out of a JSON array with a small state machine that can pause at any byte.
 * Bytes enter through append; nextText steps through the phases, lets scanRecord find where an
 * object ends and copies its text out, and next adds the parsing. The positions are offsets into
 * m_buffer and move with it when append drops bytes already used. Any error goes through fail,
 * which ends the stream for good. read is the ready-made loop that feeds a device through all
 * this.
 */
#include "core/store/JsonRecordStream.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace tavix {

namespace {

// Qt's parser refuses a text nested more than 1024 levels deep, the array being the first.
constexpr int deepestRecord = 1023;

// These four are the only white space JSON allows; the C library's isspace would also let vertical
// tab and form feed through.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const QByteArrayView byteOrderMark("\xEF\xBB\xBF");

} // namespace

void JsonRecordStream::append(QByteArrayView bytes)
{
    // What was read already goes first, so the buffer holds no more than the object under way.
    const qsizetype keepFrom = m_phase == Phase::inRecord ? m_recordStart : m_position;
    if (keepFrom > 0) {
        m_buffer.remove(0, keepFrom);
        m_position -= keepFrom;
        // With 10 bytes buffered, an object begun at 6 and the scan at 10, six bytes go, leaving
        // the start at 0 and the position at 4. Outside an object the start may turn negative,
        // which does no harm: it is set anew at the next opening brace.
        m_recordStart -= keepFrom;
    }
    m_buffer.append(bytes);
}

// Clearing the buffer invalidates the data pointer nextText holds, so a caller must return at once
// with the step given here.
JsonRecordStream::Step JsonRecordStream::fail()
{
    m_phase = Phase::malformed;
    m_buffer.clear();
    m_position = 0;
    m_recordStart = 0;
    return Step::malformed;
}

// All scan state lives in members, so when the bytes run out the next call continues where this
// one stopped instead of starting the object over. Only depth is counted: a "]" closing a "{" gets
// past here and is left for parse to refuse. Bytes of multi-byte UTF-8 characters are all above
// 0x7F and cannot be mistaken for a quote or bracket.
bool JsonRecordStream::scanRecord()
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    for (; m_position < size; ++m_position) {
        const char c = data[m_position];
        if (m_inString) {
            // An escaped byte is skipped whatever it is. In "a\"}" the backslash keeps the next
            // quote from ending the string, so the brace after it is not counted.
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        switch (c) {
        case '"':
            m_inString = true;
            break;
        case '{':
        case '[':
            // The object's own brace counts as level 1, so {"a":[{}]} reaches 3.
            m_deepest = std::max(m_deepest, ++m_depth);
            break;
        case '}':
        case ']':
            if (--m_depth == 0) {
                // Returning skips the loop's increment, so the position is moved past the closing
                // brace by hand; the object's length is then position minus start.
                ++m_position;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

bool JsonRecordStream::parse(const QByteArray &text, QJsonObject *record)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *record = document.object();
    return true;
}

JsonRecordStream::Step JsonRecordStream::next(QJsonObject *record)
{
    QByteArray text;
    const Step step = nextText(&text);
    // The scan checks only brackets and strings, so an object it accepted may still fail to parse,
    // and that ends the whole stream.
    if (step == Step::record && !parse(text, record))
        return fail();
    return step;
}

JsonRecordStream::Step JsonRecordStream::nextText(QByteArray *text)
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    const auto skipSpace = [&] {
        while (m_position < size && isSpace(data[m_position]))
            ++m_position;
    };
    // Each phase either returns or moves to another one, so the loop cannot spin without progress.
    for (;;) {
        switch (m_phase) {
        case Phase::malformed:
            return Step::malformed;
        case Phase::start: {
            // A byte-order mark counts only as the text's very first bytes.
            const QByteArrayView head = QByteArrayView(m_buffer).sliced(m_position);
            // Fewer than three bytes that could still begin the mark, none at all included, decide
            // nothing yet. Once finished, they fall through to the next phase, which refuses them.
            if (head.size() < byteOrderMark.size() && !m_finished && byteOrderMark.startsWith(head))
                return Step::needMore;
            if (head.startsWith(byteOrderMark))
                m_position += byteOrderMark.size();
            m_phase = Phase::open;
            break;
        }
        case Phase::open:
            skipSpace();
            if (m_position == size)
                return m_finished ? fail() : Step::needMore;
            if (data[m_position] != '[')
                return fail();
            ++m_position;
            m_phase = Phase::afterOpen;
            break;
        case Phase::afterOpen:
        case Phase::afterRecord:
        case Phase::afterComma: {
            skipSpace();
            if (m_position == size)
                return m_finished ? fail() : Step::needMore;
            const char c = data[m_position];
            // The phase settles which token may follow: "[]" closes at once, "[{},]" fails at the
            // bracket after the comma, and "[{}{}]" fails at the second brace.
            if (c == ']' && m_phase != Phase::afterComma) {
                ++m_position;
                m_phase = Phase::closed;
            } else if (c == ',' && m_phase == Phase::afterRecord) {
                ++m_position;
                m_phase = Phase::afterComma;
            } else if (c == '{' && m_phase != Phase::afterRecord) {
                m_recordStart = m_position;
                // The position stays on the opening brace so that scanRecord counts it and depth
                // returns to 0 only at its partner.
                m_depth = 0;
                m_deepest = 0;
                m_inString = false;
                m_escaped = false;
                m_phase = Phase::inRecord;
            } else {
                // Anything but an object here would not read as a record either.
                return fail();
            }
            break;
        }
        case Phase::inRecord: {
            if (!scanRecord())
                return m_finished ? fail() : Step::needMore;
            // Parsed alone, an object may nest one level deeper than inside the array.
            if (m_deepest > deepestRecord)
                return fail();
            *text = QByteArray(data + m_recordStart, m_position - m_recordStart);
            // The text was copied out, so from this phase on append is free to drop the object's
            // bytes.
            m_phase = Phase::afterRecord;
            return Step::record;
        }
        case Phase::closed:
            skipSpace();
            if (m_position < size)
                return fail();
            // The closing bracket alone is not the end: until finish is called, later bytes could
            // still spoil the text.
            return m_finished ? Step::end : Step::needMore;
        }
    }
}

// Objects reach take before the rest of the text is checked, so after a false result the caller
// may already hold some from a malformed text.
bool JsonRecordStream::read(QIODevice &device, qsizetype chunkSize, const std::function<void(QJsonObject)> &take)
{
    JsonRecordStream stream;
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    QJsonObject record;
    for (;;) {
        switch (stream.next(&record)) {
        case Step::record:
            take(std::move(record));
            record = QJsonObject();
            break;
        case Step::end:
            return true;
        case Step::malformed:
            return false;
        case Step::needMore: {
            // A count of 0 is taken as the end of the data, so the device must not be one that
            // merely has nothing yet. The loop then asks next once more, which answers end or
            // malformed.
            const qint64 count = device.read(chunk.data(), chunkSize);
            if (count < 0)
                return false;
            if (count == 0)
                stream.finish();
            else
                stream.append(QByteArrayView(chunk.constData(), count));
            break;
        }
        }
    }
}

} // namespace tavix
