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

// Well inside the 29 minutes after which RFC 2177 lets a server drop an idling client, and short
// enough to keep a quiet connection known to NAT gateways.
constexpr Clock::Duration cycleLength = 480s;
constexpr Clock::Duration readGrace = 30s;
// A server answers DONE at once. One that keeps sending untagged lines without the completion must
// not hold the watcher, which runs outside the operations' time limit, for ever.
constexpr Clock::Duration doneLimit = 30s;
// Once a stop has ended the idling, the watcher is going away: DONE still goes, and a server has this
// long to complete it before the connection is simply dropped.
constexpr Clock::Duration stoppedDoneLimit = 500ms;

bool changedMailbox(QByteArrayView bytes)
{
    return IMAPWire::containsMailboxChange(QString::fromUtf8(bytes));
}

} // namespace

void IMAPClient::idleOnInbox(const MailAccount &account, const MailAuthSession &auth,
                             const std::function<void()> &onChange, std::stop_token stop,
                             const std::function<void()> &onWatching)
{
    const auto tearDown = qScopeGuard([this] { tearDownConnection(); });
    openSession(account, auth);
    if (!text::uppercased(command(QStringLiteral("CAPABILITY"))).contains(QLatin1String("IDLE")))
        throw IdleUnsupportedError();
    selectMailbox(QStringLiteral("INBOX"));
    if (onWatching)
        onWatching();

    while (!stop.stop_requested()) {
        // The callback runs after the DONE exchange, never while the server is in IDLE.
        if (idleCycle(stop))
            onChange();
    }
}

// IDLE is a command of two pieces: DONE is its second, sent once the cycle's wait ends early on a
// change or at once on `stop`, or otherwise with the first chunk after the cycle's length has passed.
bool IMAPClient::idleCycle(const std::stop_token &stop)
{
    bool changed = false;
    bool idled = false;
    // Read by the exchange once the idling ends, so the idling may still change it.
    IMAPReplyWait doneWait;
    const auto idle = [&](const Reply &goAhead) {
        // Untagged lines may come before the go-ahead, or with it.
        changed = changedMailbox(goAhead.bytes);
        Clock &clock = Clock::shared();
        const Clock::Instant start = clock.now();
        while (!changed && !stop.stop_requested()) {
            const Clock::Duration remaining = cycleLength - (clock.now() - start);
            if (remaining <= Clock::Duration::zero())
                break;
            // Each chunk is judged alone: a line cut across two chunks goes unnoticed until the
            // next change or the next sync. A stop ends the wait at once, whatever is left of it.
            changed = changedMailbox(m_session.receive(remaining + readGrace, stop));
        }
        if (stop.stop_requested()) {
            // The completion is read whole within a short time rather than chunk by chunk, so a
            // change that comes with it still counts and a silent server holds nothing up.
            doneWait.stop = {};
            doneWait.limit = stoppedDoneLimit;
        }
        idled = true;
    };
    IMAPReplyWait wait;
    wait.stop = stop;
    doneWait = wait;
    doneWait.limit = doneLimit;
    const QString tag = m_session.nextTag();
    Reply reply;
    try {
        reply = m_session.exchange(tag, {"IDLE\r\n", "DONE\r\n"}, wait, idle, doneWait);
    } catch (const MailClientError &) {
        // The lost connection fails the next cycle's IDLE; a finished cycle's finding still counts.
        if (!idled)
            throw;
        return changed;
    }
    if (!idled) {
        // Stopped before the go-ahead, or refused.
        if (reply.end == IMAPWire::ReplyReader::State::complete)
            throw IdleUnsupportedError();
        return false;
    }
    // Changes may still arrive before the completion; its status does not matter.
    return changed || changedMailbox(reply.bytes);
}

} // namespace tavix
