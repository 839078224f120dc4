/*
 * Times the app's MIME parsing and record building against GMime over one list of raw messages
 * held in memory. The list is either the fixture files alone or those files plus three messages
 * generated from prose and seeded random bytes. A pair of functions per comparison does the same
 * kind of work on one raw message, and each returns a count of what it touched so that the work
 * can't be optimised away. Two drivers run these functions in alternating timed passes over the
 * whole list and turn the summed times into counters. The registrations at the end pair each list
 * with each driver.
 */
#include "core/imap/IMAPMessageRecords.h"
#include "core/mime/MIMEParser.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <gmime/gmime.h>

#include <QByteArray>
#include <QDir>
#include <QRandomGenerator>

#include <chrono>
#include <vector>

// Incoming parse against GMime on the same messages in one run. Each side parses every message,
// decodes every text part to Unicode and every attachment to bytes; the counters give messages per
// second for both and ours divided by GMime's, and our megabytes (10^6 bytes) of raw message per
// second. The record variant builds our whole message record instead (parse, header fields, date,
// display texts, preview), as a download of a whole message does, against GMime's parse with the
// same header fields read; "tavix_over_gmime_parse" holds it against GMime's bare parse too.
namespace {

using Clock = std::chrono::steady_clock;

// Sorting by name keeps the messages in the same order on every run, whatever order the file
// system lists them in. Matching nothing gives an empty list.
std::vector<QByteArray> fixtureMessages()
{
    std::vector<QByteArray> messages;
    const QDir folder(tavix::test::fixturePath(QStringLiteral("mime")));
    for (const QString &name : folder.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        messages.push_back(tavix::test::readFixture(QStringLiteral("mime/") + name));
    return messages;
}

// The size must be a multiple of 4: the generator fills whole 32-bit words, so 40 * 1024 bytes are
// 10240 words. The array starts uninitialised because every byte is then overwritten.
QByteArray randomBytes(QRandomGenerator &random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Splits the encoded text into lines of 76 characters, the longest that MIME allows for base64.
// Each line, the last one too, ends in CRLF, so a boundary can be appended directly after it.
// Empty data gives an empty result.
QByteArray wrappedBase64(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray wrapped;
    // Room for two more bytes per full line and two for a partial last one. For 40960 bytes the
    // encoding has 54616 characters, so 718 full lines and one partial: 54616 + 1436 + 2 = 56054,
    // exactly what the loop writes.
    wrapped.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.mid(i, 76) + "\r\n";
    return wrapped;
}

// Quoted-printable of UTF-8 prose with soft breaks every 72 characters, as mailers send it.
QByteArray quotedPrintable(const QByteArray &text)
{
    QByteArray out;
    int column = 0;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and the comparison below would
        // miss them without this conversion.
        const auto byte = static_cast<uint8_t>(c);
        QByteArray piece;
        // A line feed in the text becomes a real CRLF line end, not an escape, and starts a new
        // column count. The input is expected to use bare line feeds; a carriage return would pass
        // through as it is.
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // Only non-ASCII bytes and the escape sign itself are escaped, one byte at a time: the two
        // bytes of an e with an acute accent become =C3=A9.
        if (byte >= 0x80 || c == '=')
            piece = "=" + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        else
            piece = QByteArray(1, c);
        // Stopping at 75 leaves room for the trailing = within the limit of 76 characters per
        // line. The piece is measured whole so that an escape is never cut in two: at column 72 a
        // three-character escape still fits, at column 73 it moves to the next line.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += static_cast<int>(piece.size());
    }
    return out;
}

// Every paragraph has three non-ASCII characters, which gives the charset and quoted-printable
// decoders work to do. Each ends in a line feed, so splitting the text at line feeds yields one
// empty piece after the last paragraph.
QByteArray prose(int paragraphs)
{
    QByteArray text;
    for (int i = 0; i < paragraphs; ++i) {
        text += "Paragraph " + QByteArray::number(i)
            + ": the quarterly numbers are in \xE2\x80\x94 caf\xC3\xA9 revenue rose while costs fell, and the "
              "team \xE2\x80\x99s next steps are listed below for everyone to review before Friday.\n";
    }
    return text;
}

// Ends with the blank line that closes the header block, so the caller appends the body or the
// first boundary directly. The content type goes in verbatim and must already carry its boundary
// or charset parameter.
QByteArray headers(const char *subject, const char *contentType)
{
    return QByteArray("From: Ana Tester <ana@example.com>\r\nTo: bo@example.org\r\nSubject: ") + subject
        + "\r\nDate: Tue, 15 Dec 2026 07:16:20 +0000\r\nMessage-ID: <bench@example.com>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: "
        + contentType + "\r\n\r\n";
}

// The fixtures plus the sizes everyday mail has: newsletters with images, long replies and
// messages carrying documents.
std::vector<QByteArray> mixedMessages()
{
    // The fixed seed gives the same attachment bytes in every run and in each benchmark that
    // builds this list, so results can be compared.
    QRandomGenerator random(20261215);
    std::vector<QByteArray> messages = fixtureMessages();

    const QByteArray body = prose(60);
    QByteArray html = "<html><body>";
    for (const QByteArray &line : body.split('\n'))
        html += "<p style=\"margin:0\">" + line + " <a href=\"https://example.com/x?a=1&amp;b=2\">link</a></p>\n";
    html += "<img src=\"cid:img1@x\"><img src=\"cid:img2@x\"></body></html>\n";

    // An alternative part with plain and HTML text, nested in a related part whose images the HTML
    // refers to by cid. The inner boundary is closed here, while the outer one stays open for the
    // images.
    QByteArray newsletter = headers("Newsletter", "multipart/related; boundary=\"rel\"")
        + "--rel\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
          "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + quotedPrintable(body)
        + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + quotedPrintable(html) + "\r\n--alt--\r\n";
    // These ids must match the cid: references at the end of the HTML.
    for (const char *id : {"img1@x", "img2@x"}) {
        newsletter += QByteArray("--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <")
            + id + ">\r\n\r\n" + wrappedBase64(randomBytes(random, 40 * 1024));
    }
    newsletter += "--rel--\r\n";
    messages.push_back(newsletter);

    // The one generated message without multipart structure or transfer encoding: its UTF-8 bytes
    // and bare line feeds stand in the body as they are.
    messages.push_back(headers("Re: plans", "text/plain; charset=utf-8") + prose(200));

    // The text is in ISO-8859-1, so reading it takes a charset conversion. The string literal is
    // split before the last letter because e is a hex digit and would otherwise be read as part of
    // the escape before it.
    QByteArray documents = headers("Documents", "multipart/mixed; boundary=\"mix\"")
        + "--mix\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
          "Please find the files attached. Gr\xFC\xDF" "e\r\n";
    for (const auto &[name, size] : {std::pair{"report.pdf", 900 * 1024}, std::pair{"photos.zip", 300 * 1024}}) {
        documents += QByteArray("--mix\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; filename=\"")
            + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrappedBase64(randomBytes(random, size));
    }
    documents += "--mix--\r\n";
    messages.push_back(documents);
    return messages;
}

// Adds up the sizes of both bodies, where present, and of the attachment data. The sum only gives
// the caller a result to keep alive; it isn't compared with the one from GMime, and the two may
// count in different units.
size_t parseOurs(const QByteArray &raw)
{
    const tavix::ParsedEmail parsed = tavix::MIMEParser::parse(raw);
    size_t touched = parsed.textBody ? parsed.textBody->size() : 0;
    touched += parsed.htmlBody ? parsed.htmlBody->size() : 0;
    for (const QByteArray &bytes : parsed.attachmentData)
        touched += bytes.size();
    return touched;
}

// Called by GMime for each object in the message's tree, with a size_t total to add to. Text that
// isn't an attachment is fetched as a string; other parts are written to a memory stream and
// measured there. An object that is neither a leaf part nor an embedded message, such as a
// multipart container, leaves the stream empty and adds 0.
void decodeGMimePart(GMimeObject *, GMimeObject *part, gpointer total)
{
    auto *touched = static_cast<size_t *>(total);
    if (GMIME_IS_TEXT_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part))) {
        char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part)); // decoded and converted to UTF-8
        if (text) {
            *touched += strlen(text);
            g_free(text);
        }
        return;
    }
    GMimeStream *sink = g_mime_stream_mem_new();
    if (GMIME_IS_PART(part)) {
        // The name itself isn't used; it is asked for so that the work of reading it falls within
        // the timed pass.
        g_mime_part_get_filename(GMIME_PART(part));
        // The content still belongs to the part, so it is not released here. A part without
        // content adds nothing.
        if (GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part)))
            g_mime_data_wrapper_write_to_stream(content, sink); // transfer decoding to bytes
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        // An embedded message is written out whole, headers included.
        g_mime_object_write_to_stream(part, nullptr, sink);
    }
    *touched += g_mime_stream_length(sink);
    g_object_unref(sink);
}

// The caller owns the stream, parser and message, and releases each one. If GMime can't build a
// message, the result is 0 and the time spent still counts.
size_t parseGMime(const QByteArray &raw)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(),
                                                            static_cast<size_t>(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    size_t touched = 0;
    if (message) {
        g_mime_message_foreach(message, decodeGMimePart, &touched);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return touched;
}

// The account id is parsed once and kept, so that its cost doesn't recur for each message.
// Everything but the raw bytes is the same for every call.
size_t recordOurs(const QByteArray &raw)
{
    static const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    const tavix::MailMessage message = tavix::makeFullMessage(1, account, tavix::MailFolder::inbox, u"UID 1 FLAGS ()",
                                                              std::nullopt, raw, false);
    size_t touched = message.subject.size() + message.fromName.size() + message.preview.size();
    touched += message.bodyText ? message.bodyText.size() : 0;
    touched += message.bodyHTML ? message.bodyHTML.size() : 0;
    return touched + size_t(message.attachments.size());
}

// A null list counts as 0. The list stays with the message, but the string made from it is freed
// here; g_free accepts null.
size_t addressesGMime(InternetAddressList *list)
{
    if (!list)
        return 0;
    char *text = internet_address_list_to_string(list, nullptr, FALSE);
    const size_t length = text ? strlen(text) : 0;
    g_free(text);
    return length;
}

// GMime's parse and decoding as above, with the header fields a record reads: the addresses as
// text, the decoded subject, the date, the message ids and references.
size_t recordGMime(const QByteArray &raw)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    size_t touched = 0;
    if (message) {
        touched += addressesGMime(g_mime_message_get_from(message));
        touched += addressesGMime(g_mime_message_get_to(message));
        touched += addressesGMime(g_mime_message_get_cc(message));
        const char *subject = g_mime_message_get_subject(message);
        touched += subject ? strlen(subject) : 0;
        // The lowest bit of the time is enough to make the result depend on the date.
        if (GDateTime *date = g_mime_message_get_date(message))
            touched += size_t(g_date_time_to_unix(date) & 1);
        const char *id = g_mime_message_get_message_id(message);
        touched += id ? strlen(id) : 0;
        // Both headers hold message ids, so the same parser serves for both. A header that is
        // absent is skipped; a parsed list belongs to this function and is freed after counting.
        for (const char *name : {"In-Reply-To", "References"}) {
            if (const char *value = g_mime_object_get_header(GMIME_OBJECT(message), name)) {
                GMimeReferences *references = g_mime_references_parse(nullptr, value);
                touched += references ? size_t(g_mime_references_length(references)) : 0;
                if (references)
                    g_mime_references_free(references);
            }
        }
        g_mime_message_foreach(message, decodeGMimePart, &touched);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return touched;
}

// The static makes the setup run once per process, however many benchmarks call this. Both drivers
// call it before their timed loop, so it is in none of the measured times.
void initialiseGMime()
{
    static const bool initialised = [] {
        g_mime_init();
        // glibc loads a charset's conversion module on first open and unloads it on the last close,
        // which would make every GMime charset conversion pay a dlopen; held handles keep them loaded,
        // so GMime is timed parsing rather than loading modules.
        for (const char *charset : {"iso-8859-1", "iso-8859-2", "iso-8859-15", "windows-1252", "koi8-r",
                                    "shift_jis", "iso-2022-jp", "gb2312", "gbk", "euc-kr", "us-ascii"})
            g_mime_iconv_open("UTF-8", charset);
        return true;
    }();
    benchmark::DoNotOptimize(initialised);
}

// Counts the raw messages as they arrive, still encoded, so the megabyte rate is one of input
// read, not of decoded output.
int64_t corpusBytes(const std::vector<QByteArray> &messages)
{
    int64_t bytes = 0;
    for (const QByteArray &raw : messages)
        bytes += raw.size();
    return bytes;
}

// Our record against GMime's parse with header fields and against its bare parse, each pass over
// the corpus alternating between the three so that drift in the machine's load hits them alike.
void recordAgainstGMime(benchmark::State &state, const std::vector<QByteArray> &messages)
{
    initialiseGMime();
    Clock::duration ours{};
    Clock::duration theirs{};
    Clock::duration theirParse{};
    // The library's own time for an iteration covers all three passes together; the separate
    // clocks are what tell them apart.
    for (auto _ : state) {
        auto start = Clock::now();
        for (const QByteArray &raw : messages)
            benchmark::DoNotOptimize(recordOurs(raw));
        ours += Clock::now() - start;
        start = Clock::now();
        for (const QByteArray &raw : messages)
            benchmark::DoNotOptimize(recordGMime(raw));
        theirs += Clock::now() - start;
        start = Clock::now();
        for (const QByteArray &raw : messages)
            benchmark::DoNotOptimize(parseGMime(raw));
        theirParse += Clock::now() - start;
    }
    // Each iteration handles every message once, so 100 iterations over 20 messages count as 2000.
    // The same count applies to all three sides.
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(messages.size());
    const double oursSeconds = std::chrono::duration<double>(ours).count();
    const double oursRate = count / oursSeconds;
    const double theirRate = count / std::chrono::duration<double>(theirs).count();
    const double theirParseRate = count / std::chrono::duration<double>(theirParse).count();
    const int64_t bytes = corpusBytes(messages);
    state.counters["messages"] = static_cast<double>(messages.size());
    state.counters["corpus_KiB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["tavix_msg_per_s"] = oursRate;
    state.counters["tavix_MB_per_s"] = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / oursSeconds / 1e6;
    state.counters["gmime_msg_per_s"] = theirRate;
    // Above 1 means ours is faster. As the count is shared, this is their time divided by ours: 3
    // s against 2 s gives 1.5.
    state.counters["tavix_over_gmime"] = oursRate / theirRate;
    state.counters["tavix_over_gmime_parse"] = oursRate / theirParseRate;
}

// Works as the record driver does, with two passes per iteration instead of three. Counters shared
// by both drivers have the same names and units, so their results can be read side by side.
void parseAgainstGMime(benchmark::State &state, const std::vector<QByteArray> &messages)
{
    initialiseGMime();
    Clock::duration ours{};
    Clock::duration theirs{};
    const int64_t bytes = corpusBytes(messages);
    for (auto _ : state) {
        auto start = Clock::now();
        for (const QByteArray &raw : messages)
            benchmark::DoNotOptimize(parseOurs(raw));
        ours += Clock::now() - start;
        start = Clock::now();
        for (const QByteArray &raw : messages)
            benchmark::DoNotOptimize(parseGMime(raw));
        theirs += Clock::now() - start;
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(messages.size());
    const double oursSeconds = std::chrono::duration<double>(ours).count();
    const double oursRate = count / oursSeconds;
    const double theirRate = count / std::chrono::duration<double>(theirs).count();
    state.counters["messages"] = static_cast<double>(messages.size());
    state.counters["corpus_KiB"] = static_cast<double>(bytes) / 1024.0;
    state.counters["tavix_msg_per_s"] = oursRate;
    state.counters["tavix_MB_per_s"] = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / oursSeconds / 1e6;
    state.counters["gmime_msg_per_s"] = theirRate;
    state.counters["tavix_over_gmime"] = oursRate / theirRate;
}

// The library may call a benchmark function several times while it settles the number of
// iterations; the static list is read from disk only on the first call, outside the timed loop.
void fixtureCorpus(benchmark::State &state)
{
    static const std::vector<QByteArray> messages = fixtureMessages();
    parseAgainstGMime(state, messages);
}

void mixedCorpus(benchmark::State &state)
{
    static const std::vector<QByteArray> messages = mixedMessages();
    parseAgainstGMime(state, messages);
}

void fixtureRecords(benchmark::State &state)
{
    static const std::vector<QByteArray> messages = fixtureMessages();
    recordAgainstGMime(state, messages);
}

// Keeps its own list, separate from that of the parse benchmark, but with the same contents
// because of the fixed seed.
void mixedRecords(benchmark::State &state)
{
    static const std::vector<QByteArray> messages = mixedMessages();
    recordAgainstGMime(state, messages);
}

} // namespace

// The explicit names replace the function names in the output and are what --benchmark_filter
// matches: MIMEParse selects the first two, MIMERecord the last two. The milliseconds shown are
// for one iteration, ours and GMime's passes together; the comparison is in the counters.
BENCHMARK(fixtureCorpus)->Name("MIMEParseVsGMime/fixtures")->Unit(benchmark::kMillisecond);
BENCHMARK(mixedCorpus)->Name("MIMEParseVsGMime/mixed")->Unit(benchmark::kMillisecond);
BENCHMARK(fixtureRecords)->Name("MIMERecordVsGMime/fixtures")->Unit(benchmark::kMillisecond);
BENCHMARK(mixedRecords)->Name("MIMERecordVsGMime/mixed")->Unit(benchmark::kMillisecond);
