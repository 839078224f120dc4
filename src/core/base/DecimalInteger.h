#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace tavix {

// An optional "+" or "-" and one or more ASCII digits, nothing else (no spaces), within the signed
// 64-bit range; anything else gives nothing.
std::optional<qint64> parseDecimalInteger(QStringView text);

// One or more ASCII digits and nothing else (no sign; leading zeros allowed), within the signed
// 64-bit range: the counts and numbers of protocol replies.
std::optional<qint64> parseDecimalDigits(QByteArrayView digits);

} // namespace tavix
