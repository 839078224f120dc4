// The IDLE watch of IMAPClient: one connection held open on the inbox, reporting each change the
// server pushes (RFC 2177).

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/base/TextSemantics.h"

#include <QScopeGuard>

#include <chrono>

namespace tavix {

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration continuationLimit = 20s;
// Well inside the 29 minutes after which RFC 2177 lets a server drop an idling client, and short
// enough to keep a quiet connection known to NAT gateways.
constexpr Clock::Duration cycleLength = 480s;
constexpr Clock::Duration readGrace = 30s;

// Waits for the server to accept the IDLE of `tag`; what arrived up to then (untagged lines may
// come first, or with the go-ahead).
QString awaitContinuation(IMAPClient &client, const QString &tag)
{
    const QString refused = tag + QStringLiteral(" NO");
    const QString malformed = tag + QStringLiteral(" BAD");
    QByteArray buffer;
    for (;;) {
        buffer += client.receiveChunk(continuationLimit);
        const QString text = QString::fromUtf8(buffer);
        if (text.contains(refused) || text.contains(malformed))
            throw IdleUnsupportedError();
        if (text.startsWith(u'+') || text.contains(QLatin1String("\r\n+")))
            return text;
        // A server that talks without ever answering must not grow the buffer without end.
        if (buffer.size() >= IMAPWire::replyCeiling)
            throw MailClientError::protocolError(QStringLiteral("Message exceeds fetch size limit."));
    }
}

// One IDLE cycle on the selected inbox; whether it saw a change. It ends early on a change or on
// `stop`, and otherwise with the first chunk after the cycle's length has passed.
bool idleCycle(IMAPClient &client, const std::stop_token &stop)
{
    const QString tag = client.nextTag();
    client.send(tag + QStringLiteral(" IDLE\r\n"));
    bool changed = IMAPWire::containsMailboxChange(awaitContinuation(client, tag));

    Clock &clock = Clock::shared();
    const Clock::Instant start = clock.now();
    while (!changed && !stop.stop_requested()) {
        const Clock::Duration remaining = cycleLength - (clock.now() - start);
        if (remaining <= Clock::Duration::zero())
            break;
        // Each chunk is judged alone: a line cut across two chunks goes unnoticed until the next
        // change or the next sync.
        changed = IMAPWire::containsMailboxChange(QString::fromUtf8(client.receiveChunk(remaining + readGrace)));
    }

    client.send(QStringLiteral("DONE\r\n"));
    try {
        // Changes may still arrive before the completion; its status does not matter.
        if (IMAPWire::containsMailboxChange(QString::fromUtf8(client.readUntilTagComplete(tag))))
            changed = true;
    } catch (const MailClientError &) {
        // The lost connection fails the next cycle's IDLE; this cycle's finding still counts.
    }
    return changed;
}

} // namespace

void IMAPClient::idleOnInbox(const MailAccount &account, const MailAuthSession &auth,
                             const std::function<void()> &onChange, std::stop_token stop)
{
    setActiveAccount(account.provider, activeAuthMethod());
    const auto tearDown = qScopeGuard([this] { tearDownConnection(); });
    connect(account.resolvedIMAPHost(), account.imapPort);
    login(account, auth);
    if (!text::uppercased(command(QStringLiteral("CAPABILITY"))).contains(QLatin1String("IDLE")))
        throw IdleUnsupportedError();
    command(QStringLiteral("SELECT INBOX"));

    while (!stop.stop_requested()) {
        // The callback runs after the DONE exchange, never while the server is in IDLE.
        if (idleCycle(*this, stop))
            onChange();
    }
}

} // namespace tavix
