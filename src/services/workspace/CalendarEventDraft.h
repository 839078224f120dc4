#pragma once

// The event being made from a message, as the add-to-calendar sheet shows it.

#include "core/base/Date.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct CalendarEventDraft {
    QUuid id{};
    QString title{};
    Date start{};
    qint64 durationMinutes = 60;
    std::optional<QString> notes{};
};

} // namespace tavix
