#pragma once

// The flat, single-file form of a rich-text package: the package's files (the text part
// "TXT.rtf" and one file per attachment) serialised into one byte stream, so that a note's
// content is one regular file. Layout, every number a 32-bit little-endian unsigned integer:
//   "rtfd", version (3), file count N, N name lengths, the N names, N data lengths, the N datas.
// Pure functions over bytes; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace tavix::FlatRTFD {

inline const QString textPartName = QStringLiteral("TXT.rtf");

struct Part {
    QString name{};
    QByteArray data{};

    friend bool operator==(const Part &, const Part &) = default;
};

// Caps that keep a hostile file from making the reader allocate or loop beyond its own size.
inline constexpr qsizetype maximumParts = 10'000;
inline constexpr qsizetype maximumNameLength = 1'024;

// True when the bytes start like a flat package (the magic only).
bool looksFlat(QByteArrayView bytes);

// The parts in stored order, or nothing when the bytes are not a whole, consistent package:
// wrong magic, counts or lengths that run past the end, or more parts or longer names than the
// caps. Names are decoded as UTF-8; parts whose names could climb out of a folder ("", ".", "..",
// or holding "/") are dropped.
std::optional<QList<Part>> read(QByteArrayView bytes);

// The package with the parts in the given order.
QByteArray write(const QList<Part> &parts);

} // namespace tavix::FlatRTFD
