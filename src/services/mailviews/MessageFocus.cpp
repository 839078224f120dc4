#include "services/mailviews/MessageFocus.h"

#include <algorithm>
#include <array>

namespace tavix::MessageFocus {

bool isNoReplyAddress(const QString &address)
{
    static const std::array<QStringView, 10> robots{
        u"noreply",      u"no-reply",      u"no_reply",      u"donotreply",    u"do-not-reply",
        u"notifications", u"notification", u"mailer-daemon", u"postmaster",    u"automated",
    };
    // The first piece between "@"s that is not empty, or the whole text when there is none. Read
    // in place: this runs for every unread message at every recount.
    const QStringView text(address);
    QStringView local = text;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'@', start);
        if (end < 0)
            end = text.size();
        if (end > start) {
            local = text.sliced(start, end - start);
            break;
        }
        start = end + 1;
    }
    // Lower-cased into a buffer on the stack when it is short ASCII, as almost every address is.
    std::array<char16_t, 96> buffer;
    QString longLocal;
    QStringView lowered;
    bool ascii = local.size() <= qsizetype(buffer.size());
    for (qsizetype i = 0; ascii && i < local.size(); ++i) {
        const char16_t c = local[i].unicode();
        ascii = c < 0x80;
        buffer[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    if (ascii) {
        lowered = QStringView(buffer.data(), local.size());
    } else {
        longLocal = local.toString().toLower();
        lowered = longLocal;
    }
    // One pass over the local part: each robot word is tried only where its first letter stands.
    // The answer is the same as asking each word in turn whether the part contains it.
    for (qsizetype at = 0; at < lowered.size(); ++at) {
        const char16_t first = lowered[at].unicode();
        if (first != u'n' && first != u'd' && first != u'm' && first != u'p' && first != u'a')
            continue;
        const QStringView rest = lowered.sliced(at);
        for (const QStringView robot : robots) {
            if (robot.front() == first && rest.startsWith(robot))
                return true;
        }
    }
    return false;
}

bool isVIP(const MailMessage &message, const QSet<QString> &vipSenders)
{
    if (vipSenders.isEmpty())
        return false;
    // An address in lower-case ASCII, as most are, is its own lower-case form: no copy is made.
    const QString &address = message.fromEmail;
    const bool lowerAscii = std::all_of(address.cbegin(), address.cend(), [](QChar c) {
        return c.unicode() < 0x80 && !(c.unicode() >= u'A' && c.unicode() <= u'Z');
    });
    return vipSenders.contains(lowerAscii ? address : address.toLower());
}

int score(const MailMessage &message, const QSet<QString> &vipSenders)
{
    int points = 0;
    if (isVIP(message, vipSenders))
        points += 5;
    if (message.starred)
        points += 3;
    if (message.isUrgent)
        points += 3;
    if (message.inReplyTo.has_value() || !message.references.isEmpty())
        points += 2;
    if (message.hasAttachments)
        points += 1;
    if (message.unread)
        points += 1;
    if (message.canUnsubscribe())
        points -= 3;
    if (isNoReplyAddress(message.fromEmail))
        points -= 2;
    return points;
}

bool isFocused(const MailMessage &message, const QSet<QString> &vipSenders)
{
    return score(message, vipSenders) >= kFocusedThreshold;
}

} // namespace tavix::MessageFocus
