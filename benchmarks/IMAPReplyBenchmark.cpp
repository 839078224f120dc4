// The framing of one large IMAP reply read in 16 KiB chunks, as the socket hands it over, and the
// FETCH record parse of the whole reply. Time per byte should stay flat from 1 to 12 MiB: each chunk
// is scanned once, never the reply from its start, and each literal is read once by the parse.
#include "core/imap/IMAPResponseParsers.h"
#include "core/imap/IMAPWire.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype chunkSize = 16 * 1024;

// One message body as a single literal, as the full download receives it.
QByteArray oneLiteralReply(qsizetype size)
{
    const QByteArray head = "* 1 FETCH (UID 42 BODY[] {" + QByteArray::number(size) + "}\r\n";
    QByteArray body(size, 'x');
    for (qsizetype at = 76; at + 1 < size; at += 78) {
        body[at] = '\r';
        body[at + 1] = '\n';
    }
    return head + body + ")\r\nA005 OK Fetch completed.\r\n";
}

// Many small records with header literals, as a header fetch of a large mailbox receives them.
QByteArray manyRecordsReply(qsizetype size)
{
    const QByteArray header = "Subject: A005 OK looks like a status line\r\nFrom: Ada <ada@example.com>\r\n\r\n";
    QByteArray reply;
    reply.reserve(size + 256);
    for (int uid = 1; reply.size() < size; ++uid)
        reply += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) + " FLAGS (\\Seen) BODY[HEADER] {"
            + QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
    return reply + "A005 OK Fetch completed.\r\n";
}

// A hostile server's reply: literal markers, each with its literal, and no list around any of them.
QByteArray markersWithoutListsReply(qsizetype size)
{
    QByteArray reply;
    reply.reserve(size + 1024);
    for (int i = 1; reply.size() < size; ++i)
        reply += "* " + QByteArray::number(i) + " FETCH BODY[] {960}\r\n" + QByteArray(960, '{') + "\r\n";
    return reply + "A005 OK Fetch completed.\r\n";
}

// The reply to one batch of a sync's header fetch: 50 records, each with its flags, dates and
// structure, the header fields as one literal and the first 8 KiB of the message as another, in
// the shape Dovecot sends.
QByteArray headerFetchReply()
{
    const QByteArray fields = "From: Sender 7 <sender7@example.test>\r\nTo: Reader <reader@example.test>\r\n"
                              "Subject: =?UTF-8?Q?Quarterly_update_n=C2=BA_4951?=\r\n"
                              "Date: Tue, 05 Mar 2024 10:31:00 +0000\r\nMessage-ID: <bench-4951@example.test>\r\n"
                              "References: <thread-495@example.test>\r\n\r\n";
    QByteArray body = fields.chopped(2) + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    while (body.size() < 8192)
        body += "Numbers for the quarter are in. Revenue rose in every region, costs held steady.\r\n";
    body.truncate(8192);
    QByteArray reply;
    for (int uid = 4901; uid <= 4950; ++uid) {
        reply += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid)
            + " FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 10:31:00 +0000\" BODYSTRUCTURE (\"text\" \"plain\" "
              "(\"charset\" \"utf-8\") NIL NIL \"7bit\" 9120 120 NIL NIL NIL NIL) BODY[HEADER.FIELDS (FROM TO CC "
              "SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST)] {"
            + QByteArray::number(fields.size()) + "}\r\n" + fields + " BODY[]<0> {" + QByteArray::number(body.size())
            + "}\r\n" + body + ")\r\n";
    }
    return reply + "A005 OK Fetch completed (0.001 + 0.000 secs).\r\n";
}

void readInChunks(benchmark::State &state, const QByteArray &reply)
{
    for (auto _ : state) {
        tavix::IMAPWire::ReplyReader reader(QByteArray("A005"));
        for (qsizetype at = 0; at < reply.size(); at += chunkSize)
            reader.append(QByteArrayView(reply).sliced(at, std::min(chunkSize, reply.size() - at)));
        if (reader.state() != tavix::IMAPWire::ReplyReader::State::complete)
            state.SkipWithError("the reply did not complete");
        benchmark::DoNotOptimize(reader.bytes().size());
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}

void BM_IMAPTaggedReadOneLiteral(benchmark::State &state)
{
    readInChunks(state, oneLiteralReply(state.range(0) * 1024 * 1024));
}
BENCHMARK(BM_IMAPTaggedReadOneLiteral)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_IMAPTaggedReadManyRecords(benchmark::State &state)
{
    readInChunks(state, manyRecordsReply(state.range(0) * 1024 * 1024));
}
BENCHMARK(BM_IMAPTaggedReadManyRecords)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_IMAPFetchRecordsManyRecords(benchmark::State &state)
{
    const QByteArray reply = manyRecordsReply(state.range(0) * 1024 * 1024);
    // The parse of a real reply is bounded by the records asked for, not by what this fills.
    const tavix::IMAPWire::ReadLimits unbounded{.maxEntries = reply.size()};
    for (auto _ : state)
        benchmark::DoNotOptimize(tavix::IMAPWire::parseFetchRecords(reply, unbounded).size());
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_IMAPFetchRecordsManyRecords)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

// What the session reads of each batch of a sync's header fetch before it sends the next command.
void BM_IMAPFetchRecordsHeaderFetchBatch(benchmark::State &state)
{
    const QByteArray reply = headerFetchReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(tavix::IMAPWire::parseFetchRecords(reply).size());
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_IMAPFetchRecordsHeaderFetchBatch)->Unit(benchmark::kMicrosecond);

void BM_IMAPFetchRecordsMarkersWithoutLists(benchmark::State &state)
{
    const QByteArray reply = markersWithoutListsReply(state.range(0) * 1024 * 1024);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavix::IMAPWire::parseFetchRecords(reply).size());
        benchmark::DoNotOptimize(tavix::IMAPWire::unnamedLiterals(reply).has_value());
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_IMAPFetchRecordsMarkersWithoutLists)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

} // namespace
