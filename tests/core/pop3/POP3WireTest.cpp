#include "core/pop3/POP3Wire.h"

#include <gtest/gtest.h>

#include <optional>

namespace pop3_wire_test {

using namespace tavix;

namespace {

struct Read {
    QByteArray data;
    qint64 size = 0;
    QByteArray rest; // what the reader left for the next reply
    bool finished = false;
};

// The stream as the session reads it: pieces of `piece` bytes (0: two pieces cut at `cut`), each
// appended to what the reader left the last time.
Read readBlock(QByteArrayView stream, qsizetype keep, qsizetype piece, qsizetype cut = 0)
{
    POP3Wire::BlockReader reader(keep);
    QByteArray buffer;
    qsizetype at = 0;
    while (!reader.finished() && at < stream.size()) {
        const qsizetype next = piece > 0 ? std::min(at + piece, stream.size()) : (at < cut ? cut : stream.size());
        buffer += stream.sliced(at, next - at);
        at = next;
        buffer.remove(0, reader.feed(buffer));
    }
    Read read;
    read.size = reader.blockSize();
    read.rest = buffer.append(stream.sliced(at));
    read.finished = reader.finished();
    if (read.finished)
        read.data = reader.takeData();
    return read;
}

struct BlockCase {
    const char *name;
    QByteArray stream; // what follows the status line
    QByteArray data;   // the block, whole
    QByteArray rest;
};
void PrintTo(const BlockCase &row, std::ostream *out) { *out << row.name; }

class POP3WireBlock : public testing::TestWithParam<BlockCase> {};

} // namespace

// Every split of the bytes, and every piece size up to a few bytes, reads the same block and leaves
// the same bytes for the next reply: a terminator or a stuffed dot cut between two receives included.
TEST_P(POP3WireBlock, ReadsTheSameBlockHoweverTheBytesArrive)
{
    const BlockCase &row = GetParam();
    const auto expectRead = [&](const Read &read, const std::string &how) {
        EXPECT_TRUE(read.finished) << how;
        EXPECT_EQ(read.data, row.data) << how;
        EXPECT_EQ(read.size, row.data.size()) << how;
        EXPECT_EQ(read.rest, row.rest) << how;
    };
    for (qsizetype cut = 0; cut <= row.stream.size(); ++cut)
        expectRead(readBlock(row.stream, 1 << 20, 0, cut), "cut at " + std::to_string(cut));
    for (const qsizetype piece : {1, 2, 3})
        expectRead(readBlock(row.stream, 1 << 20, piece), "pieces of " + std::to_string(piece));
}

INSTANTIATE_TEST_SUITE_P(
    POP3Wire, POP3WireBlock,
    testing::Values(
        BlockCase{"StuffedLines", "..\r\n...\r\n.x\r\na..b\r\n.\r\n+OK next\r\n", ".\r\n..\r\n.x\r\na..b", "+OK next\r\n"},
        BlockCase{"StuffedFirstLineAndLastLine", "...start\r\n..\r\n.\r\n", "..start\r\n.", ""},
        BlockCase{"NoDataLines", ".\r\n+OK\r\n", "", "+OK\r\n"},
        BlockCase{"OneEmptyLine", "\r\n.\r\n", "", ""},
        BlockCase{"DotLinesThatAreNotTheEnd", ". \r\n.x\r\n.\n\r\n.\r\n", ". \r\n.x\r\n.\n", ""},
        // Only CR LF ends a line; a dot after a bare LF, or before a bare CR, is data.
        BlockCase{"BareLineEndsAreData", "a\n.\r\nb\r\n.\r.\r\n.\r\n", "a\n.\r\nb\r\n.\r.", ""},
        BlockCase{"CarriageReturnBeforeTheLineEnd", "a\r\r\n.\r\n", "a\r", ""},
        BlockCase{"TerminatorTwice", "a\r\n.\r\n.\r\n", "a", ".\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(POP3WireBlock, AnUnendedBlockLeavesOnlyAPossibleTerminatorUntaken)
{
    for (const auto &[stream, untaken] : {std::pair<QByteArray, QByteArray>{"a\r\nb", ""},
                                          {"a\r\n.", "."},
                                          {"a\r\n.\r", ".\r"},
                                          {"a\r\n..", ""},
                                          {".", "."}}) {
        POP3Wire::BlockReader reader(100);
        EXPECT_EQ(reader.feed(stream), stream.size() - untaken.size()) << stream.toStdString();
        EXPECT_FALSE(reader.finished());
    }
}

namespace {
struct KeepCase {
    QByteArray stream;
    qsizetype keep;
    QByteArray data;
    qint64 size;
};
} // namespace

// The cap counts the block as it is once unstuffed; past it bytes are counted, not held.
TEST(POP3WireBlock, KeepsOnlyTheFirstBytesAndCountsTheRest)
{
    for (const KeepCase &row : {KeepCase{"abcd\r\n.\r\n", 5, "abcd", 4},
                                KeepCase{"abcd\r\n.\r\n", 4, "abcd", 4},
                                KeepCase{"abcd\r\n.\r\n", 3, "abc", 4},
                                KeepCase{"ab\r\ncd\r\n.\r\n", 3, "ab\r", 6},
                                KeepCase{"..ab\r\n..\r\n.\r\n", 2, ".a", 6},
                                KeepCase{"abcd\r\n.\r\n", 0, "", 4},
                                KeepCase{".\r\n", 0, "", 0}}) {
        for (const qsizetype piece : {0, 1}) {
            const Read read = readBlock(row.stream, row.keep, piece);
            SCOPED_TRACE(row.stream.toStdString() + " keeping " + std::to_string(row.keep));
            EXPECT_TRUE(read.finished);
            EXPECT_EQ(read.data, row.data);
            EXPECT_EQ(read.size, row.size);
        }
    }
}

TEST(POP3WireLine, EndsAtTheFirstCRLFEvenWhenSplitBetweenLooks)
{
    const QByteArray stream = "+OK a\rb\nc\r\n+OK next\r\n";
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        qsizetype scanned = 0;
        const qsizetype early = POP3Wire::lineEnd(QByteArrayView(stream).first(cut), scanned);
        EXPECT_EQ(early, cut >= 11 ? 9 : -1) << "cut at " << cut;
        if (early < 0) {
            EXPECT_EQ(POP3Wire::lineEnd(stream, scanned), 9) << "cut at " << cut;
        }
    }
}

} // namespace pop3_wire_test
