// Replies as a server may send them, through the framing every reader of replies shares: read whole,
// read chunk by chunk as the socket hands them over, and gathered by the reply reader.

#include "core/imap/IMAPWire.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace tavix::IMAPWire;

bool sameLine(const ReplyLine &a, const ReplyLine &b)
{
    return a.text == b.text && a.literal == b.literal && a.cutShort == b.cutShort;
}

// The tokens of a line never step outside it, whatever it holds.
void walkTokens(QByteArrayView text)
{
    Tokens tokens(text);
    while (!tokens.atEnd()) {
        const qsizetype before = tokens.position();
        switch (tokens.peek()) {
        case '"':
            (void)tokens.quoted();
            break;
        case '(':
            tokens.skipList();
            break;
        default:
            if (tokens.atom().isEmpty())
                tokens.skip();
        }
        if (tokens.position() <= before || tokens.position() > text.size())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size and whether the reader stops at a continuation.
    const qsizetype chunk = 1 + data[0] % 64;
    const bool stopAtContinuation = data[0] & 0x80;
    const QByteArrayView reply(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    QList<ReplyLine> whole;
    ReplyLines lines(reply);
    while (const std::optional<ReplyLine> line = lines.next()) {
        walkTokens(line->text);
        whole.append(*line);
    }

    // Chunk by chunk the same lines come out, all but one cut short by the end.
    LineScanner scanner;
    qsizetype seen = 0;
    for (qsizetype end = 0; end < reply.size() + chunk; end += chunk) {
        const QByteArrayView arrived = reply.first(std::min(end, reply.size()));
        while (const std::optional<ReplyLine> line = scanner.nextLine(arrived)) {
            if (seen >= whole.size() || !sameLine(*line, whole[seen]))
                std::abort();
            ++seen;
        }
    }
    if (seen != whole.size() - (!whole.isEmpty() && whole.last().cutShort ? 1 : 0))
        std::abort();

    // The tag of the reply's last line, so that recorded replies complete.
    QByteArray tag = "A001";
    if (!whole.isEmpty()) {
        const QByteArrayView word = Tokens(whole.last().text).atom();
        if (!word.isEmpty() && word != "*" && word != "+")
            tag = word.toByteArray();
    }
    ReplyReader reader(tag, stopAtContinuation, 4096);
    for (qsizetype at = 0; at < reply.size() && reader.state() == ReplyReader::State::reading; at += chunk)
        reader.append(reply.sliced(at, std::min(chunk, reply.size() - at)));
    if (reader.state() == ReplyReader::State::complete
        && (!reader.status() || taggedStatus(reader.endingLine(), tag) != reader.status()))
        std::abort();
    if (reader.endOfEndingLine() > reader.bytes().size())
        std::abort();
    (void)taggedFailureLine(reply, tag);
    return 0;
}
