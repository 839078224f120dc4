// What an SMTP server sends: single- and multi-line replies cut from the stream as the session
// cuts them, once from all the bytes and once as they grow in small receives, then read for their
// code and sentence. Any disagreement between the two cuttings is a fault.

#include "core/model/MailClientError.h"
#include "core/smtp/SMTPSession.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The lengths of the complete replies at the front of `stream`, taken as the session takes them:
// with `piece` bytes more in view at each look (all of them for 0), scanning on where it stopped.
QList<qsizetype> replyLengths(QByteArrayView stream, qsizetype piece)
{
    QList<qsizetype> lengths;
    qsizetype start = 0;
    qsizetype inView = 0;
    qsizetype scanned = 0;
    for (;;) {
        const qsizetype length = tavix::SMTPSession::completeReplyLength(stream.sliced(start, inView - start), scanned);
        if (length < 0 || length > inView - start)
            std::abort();
        if (length > 0) {
            lengths.append(length);
            start += length;
            scanned = 0;
            continue;
        }
        if (inView == stream.size())
            return lengths;
        inView = piece > 0 ? std::min(inView + piece, stream.size()) : stream.size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView stream(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The receive size follows from the input itself, so the seeds stay plain transcripts.
    const QList<qsizetype> lengths = replyLengths(stream, 0);
    if (replyLengths(stream, 1 + static_cast<qsizetype>(size % 7)) != lengths)
        std::abort();

    qsizetype start = 0;
    for (const qsizetype length : lengths) {
        const QString reply = QString::fromUtf8(stream.sliced(start, length));
        start += length;
        (void)tavix::SMTPSession::responseCode(reply);
        (void)tavix::SMTPSession::finalResponseLine(reply);
        (void)tavix::SMTPSession::responseComplete(reply);
        if (tavix::SMTPSession::sanitize(reply).isEmpty())
            std::abort();
        try {
            tavix::SMTPSession::requireSuccess(reply, QStringLiteral("mail.example.test"));
        } catch (const tavix::MailClientError &) {
        }
    }
    return 0;
}
