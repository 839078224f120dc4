#pragma once

// The rules of the loops that keep mail current: the auto-sync interval, the back-off of an IDLE
// watcher between connection attempts, and the banner of the inbox sync a push starts.

#include "platform/Clock.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace tavix::AutoSyncRules {

// A burst of IDLE pushes costs one inbox sync this long after the last push.
inline constexpr Clock::Duration pushDebounce = std::chrono::seconds(1);
inline constexpr double idleFirstRetrySeconds = 5;
inline constexpr double idleMaxRetrySeconds = 300;
// A connection that stayed up longer than this was working: the back-off starts over.
inline constexpr double idleLongConnectionSeconds = 120;

// max(1, minutes) minutes: a stored value of 0 or below means every minute.
Clock::Duration autoSyncInterval(qint64 minutes);

// The wait before the next attempt, given the previous wait and how long the attempt's connection
// lasted: 5 seconds after a long one, otherwise twice the previous wait, at most 300 seconds.
double nextIdleRetrySeconds(double previousSeconds, double connectionSeconds);

Clock::Duration seconds(double value);

// The banner after an inbox sync: the account's name, ": ", then the merge's note and the fetch's
// problem joined by a space, after the protected-file text and a blank line when that is set.
// Nothing when there is neither a note nor a problem: the banner then stays as it was.
std::optional<QString> inboxSyncBanner(const QString &displayName, const std::optional<QString> &note,
                                       const std::optional<QString> &problem,
                                       const std::optional<QString> &protectedFileError);

} // namespace tavix::AutoSyncRules
