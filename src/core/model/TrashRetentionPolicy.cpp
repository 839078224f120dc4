#include "core/model/TrashRetentionPolicy.h"

namespace tavix {

QString label(TrashRetentionPolicy policy)
{
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return QStringLiteral("After 48 hours");
    case TrashRetentionPolicy::days7:
        return QStringLiteral("After 7 days");
    case TrashRetentionPolicy::days30:
        return QStringLiteral("After 30 days");
    case TrashRetentionPolicy::never:
        return QStringLiteral("Never auto-delete");
    }
    return QString();
}

QString shortDescription(TrashRetentionPolicy policy)
{
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return QStringLiteral("auto-deletes after 48 hours");
    case TrashRetentionPolicy::days7:
        return QStringLiteral("auto-deletes after 7 days");
    case TrashRetentionPolicy::days30:
        return QStringLiteral("auto-deletes after 30 days");
    case TrashRetentionPolicy::never:
        return QStringLiteral("kept until you delete permanently");
    }
    return QString();
}

std::optional<double> retentionInterval(TrashRetentionPolicy policy)
{
    constexpr double hour = 3600;
    switch (policy) {
    case TrashRetentionPolicy::hours48:
        return 48 * hour;
    case TrashRetentionPolicy::days7:
        return 7 * 24 * hour;
    case TrashRetentionPolicy::days30:
        return 30 * 24 * hour;
    case TrashRetentionPolicy::never:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavix
