#pragma once

// The framing of POP3 replies (RFC 1939 3): status lines and the data blocks of multi-line replies.
// Everything here works on bytes a caller hands in: no socket, clock or log, so a fuzzer can feed
// each entry point arbitrary input.

#include <QByteArray>
#include <QByteArrayView>

namespace tavix::POP3Wire {

// Where the first line of `bytes` ends: the index of its CR LF, or -1 while it has not ended.
// `scanned` keeps how far earlier calls looked, so bytes arriving in many pieces are searched once;
// reset it to 0 after taking the line.
qsizetype lineEnd(QByteArrayView bytes, qsizetype &scanned);

// Collects the data block of a multi-line reply whose status line was read, from bytes arriving in
// pieces of any size: byte-stuffing undone, without the terminating "." line and without the line
// end of the last line. Only the first `keep` bytes of the block are held; the rest is counted and
// dropped, so a block of any size costs at most `keep` bytes while the reader stays in step with
// the server.
class BlockReader {
public:
    explicit BlockReader(qsizetype keep);

    // Takes what belongs to the block from the front of `bytes` and returns how many bytes it took.
    // That is all of them unless the block ended inside them (what follows is the next reply's), or
    // they end in "." or ".\r" at the start of a line, which may yet be the terminator: those are
    // left for the next call, together with what arrived after them.
    qsizetype feed(QByteArrayView bytes);
    // True once the terminating line has been taken.
    bool finished() const { return m_finished; }
    // The block's size, kept or dropped: final once finished.
    qint64 blockSize() const;
    // The kept bytes, at most `keep`; call once, after finished().
    QByteArray takeData();

private:
    void append(QByteArrayView piece);

    qsizetype m_keep;
    QByteArray m_data;
    qint64 m_seen = 0;         // bytes of the block so far, with every line end, unstuffed
    bool m_atLineStart = true; // the next byte begins a line
    bool m_afterCR = false;    // the last byte taken into the block was a CR
    bool m_finished = false;
};

} // namespace tavix::POP3Wire
