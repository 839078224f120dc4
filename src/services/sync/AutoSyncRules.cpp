/*
 * Turns stored settings and connection outcomes into wait times, and sync results into a banner
 * text. The functions keep no state, so the caller holds the previous wait and passes it back in.
 */
#include "services/sync/AutoSyncRules.h"

#include <QStringList>

#include <algorithm>

namespace tavix::AutoSyncRules {

Clock::Duration autoSyncInterval(qint64 minutes)
{
    return std::chrono::minutes(std::max<qint64>(1, minutes));
}

double nextIdleRetrySeconds(double previousSeconds, double connectionSeconds)
{
    // Starting from 5, short connections give waits of 10, 20, 40, 80, 160 and then 300 seconds,
    // since 320 is capped. A connection of exactly 120 seconds still counts as short.
    if (connectionSeconds > idleLongConnectionSeconds)
        return idleFirstRetrySeconds;
    return std::min(previousSeconds * 2, idleMaxRetrySeconds);
}

Clock::Duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

std::optional<QString> inboxSyncBanner(const QString &displayName, const std::optional<QString> &note,
                                       const std::optional<QString> &problem,
                                       const std::optional<QString> &protectedFileError)
{
    QStringList texts;
    if (note)
        texts.append(*note);
    if (problem)
        texts.append(*problem);
    if (texts.isEmpty())
        return std::nullopt;
    QString banner = displayName + QStringLiteral(": ") + texts.join(QLatin1Char(' '));
    if (protectedFileError)
        banner.prepend(*protectedFileError + QStringLiteral("\n\n"));
    return banner;
}

} // namespace tavix::AutoSyncRules
