#pragma once

#include <QStringView>

#include <optional>

namespace tavix {

// An optional "+" or "-" and one or more ASCII digits, nothing else (no spaces), within the signed
// 64-bit range; anything else gives nothing.
std::optional<qint64> parseDecimalInteger(QStringView text);

} // namespace tavix
