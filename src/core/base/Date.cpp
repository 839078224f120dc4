#include "core/base/Date.h"

#include <chrono>
#include <cmath>

namespace tavix {

Date Date::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

Date Date::now()
{
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(since1970).count());
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)), Qt::UTC);
}

} // namespace tavix
