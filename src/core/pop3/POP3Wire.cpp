#include "core/pop3/POP3Wire.h"

#include <algorithm>

namespace tavix::POP3Wire {

namespace {

constexpr QByteArrayView terminator = ".\r\n";

} // namespace

qsizetype lineEnd(QByteArrayView bytes, qsizetype &scanned)
{
    // The CR LF may straddle two pieces: look again from the last byte already seen.
    const qsizetype end = bytes.indexOf("\r\n", std::clamp<qsizetype>(scanned - 1, 0, bytes.size()));
    scanned = end >= 0 ? end : bytes.size();
    return end;
}

BlockReader::BlockReader(qsizetype keep) : m_keep(std::max<qsizetype>(keep, 0)) {}

qsizetype BlockReader::feed(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (at < bytes.size() && !m_finished) {
        if (m_atLineStart) {
            const QByteArrayView rest = bytes.sliced(at);
            if (rest.startsWith(terminator)) {
                m_finished = true;
                return at + terminator.size();
            }
            if (rest.size() < terminator.size() && terminator.startsWith(rest))
                return at;
            if (rest.startsWith(".."))
                ++at; // RFC 1939 byte-stuffing: the server doubled a leading dot
            m_atLineStart = false;
        }
        // Only CR LF ends a line: a bare LF inside a line is data, as the server sent it.
        const qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        if (lf >= 0)
            m_atLineStart = lf > at ? bytes[lf - 1] == '\r' : m_afterCR;
        append(bytes.sliced(at, end - at));
        at = end;
    }
    return at;
}

void BlockReader::append(QByteArrayView piece)
{
    if (piece.isEmpty())
        return;
    m_seen += piece.size();
    m_afterCR = piece.back() == '\r';
    // Two bytes past the cap, so the last line end can still be told from kept data at the end.
    const qsizetype room = m_keep + 2 - m_data.size();
    if (room > 0)
        m_data.append(piece.first(std::min(room, piece.size())));
}

qint64 BlockReader::blockSize() const
{
    // Every line before the terminator ended in CR LF; the last one's is not the block's.
    return m_finished ? std::max<qint64>(m_seen - 2, 0) : m_seen;
}

QByteArray BlockReader::takeData()
{
    m_data.truncate(qsizetype(std::min<qint64>(blockSize(), m_keep)));
    return std::move(m_data);
}

} // namespace tavix::POP3Wire
