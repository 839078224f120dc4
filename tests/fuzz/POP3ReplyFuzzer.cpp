// What a POP3 server sends: status lines, each followed by the data block of a multi-line reply,
// read once whole and once in small receives, kept whole and kept only in part, with the UIDL
// listing read from each block. Any disagreement between the readings is a fault.

#include "core/pop3/POP3Client.h"
#include "core/pop3/POP3Wire.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Read {
    QByteArray data;
    qint64 size = 0;
    qsizetype taken = 0; // bytes of the stream the block took, terminator included
    bool finished = false;

    friend bool operator==(const Read &, const Read &) = default;
};

// The block at the front of `stream`, handed over in receives of `piece` bytes (all at once for 0)
// the way the session does: each appended to what the reader left untaken.
Read readBlock(QByteArrayView stream, qsizetype keep, qsizetype piece)
{
    tavix::POP3Wire::BlockReader reader(keep);
    QByteArray buffer;
    qsizetype at = 0;
    while (!reader.finished() && at < stream.size()) {
        const qsizetype next = piece > 0 ? std::min(at + piece, stream.size()) : stream.size();
        buffer += stream.sliced(at, next - at);
        at = next;
        const qsizetype taken = reader.feed(buffer);
        if (taken < 0 || taken > buffer.size())
            std::abort();
        buffer.remove(0, taken);
    }
    Read read;
    read.finished = reader.finished();
    read.size = reader.blockSize();
    read.taken = at - buffer.size();
    if (read.finished)
        read.data = reader.takeData();
    return read;
}

// The end of the first line found in one look and in looks over a growing prefix must agree.
qsizetype statusLineEnd(QByteArrayView stream, qsizetype piece)
{
    qsizetype scanned = 0;
    const qsizetype whole = tavix::POP3Wire::lineEnd(stream, scanned);
    scanned = 0;
    qsizetype grown = -1;
    for (qsizetype end = std::min(piece, stream.size()); grown < 0; end = std::min(end + piece, stream.size())) {
        grown = tavix::POP3Wire::lineEnd(stream.first(end), scanned);
        if (end == stream.size())
            break;
    }
    if (grown != whole)
        std::abort();
    return whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArrayView stream(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // How the bytes are cut into receives, and how much of a block is kept, follow from the input
    // itself, so the seeds stay plain transcripts.
    const qsizetype piece = 1 + static_cast<qsizetype>(size % 7);
    const qsizetype keep = static_cast<qsizetype>(size / 3);

    while (!stream.isEmpty()) {
        const qsizetype lineEnd = statusLineEnd(stream, piece);
        if (lineEnd < 0)
            return 0;
        stream = stream.sliced(lineEnd + 2);

        const Read whole = readBlock(stream, stream.size(), 0);
        if (readBlock(stream, stream.size(), piece) != whole)
            std::abort();
        if (!whole.finished)
            return 0;
        const Read kept = readBlock(stream, keep, piece);
        const QByteArrayView keptPart = QByteArrayView(whole.data).first(std::min(keep, whole.data.size()));
        if (kept.size != whole.size || kept.taken != whole.taken || kept.data != keptPart)
            std::abort();
        if (whole.size != whole.data.size())
            std::abort();

        for (const tavix::POP3Client::ListingEntry &entry : tavix::POP3Client::parseUIDL(whole.data))
            (void)tavix::POP3Client::stableUID(entry.uid);
        stream = stream.sliced(whole.taken);
    }
    return 0;
}
