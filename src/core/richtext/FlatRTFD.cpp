#include "core/richtext/FlatRTFD.h"

#include <QtEndian>

namespace tavix::FlatRTFD {

namespace {

constexpr char magic[4] = {'r', 't', 'f', 'd'};
constexpr quint32 version = 3;

// Reads the 32-bit numbers of the header without ever stepping past the end.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<quint32> number()
    {
        if (m_bytes.size() - m_offset < 4)
            return std::nullopt;
        const quint32 value = qFromLittleEndian<quint32>(m_bytes.data() + m_offset);
        m_offset += 4;
        return value;
    }

    std::optional<QByteArrayView> take(quint32 length)
    {
        if (quint64(m_bytes.size() - m_offset) < length)
            return std::nullopt;
        const QByteArrayView slice = m_bytes.sliced(m_offset, qsizetype(length));
        m_offset += qsizetype(length);
        return slice;
    }

    void skip(qsizetype count) { m_offset += count; }

private:
    QByteArrayView m_bytes;
    qsizetype m_offset = 0;
};

bool isSafeName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/')
        && !name.contains(QChar(0));
}

void appendNumber(QByteArray &out, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    out.append(buffer, 4);
}

} // namespace

bool looksFlat(QByteArrayView bytes)
{
    return bytes.size() >= 4 && bytes.first(4) == QByteArrayView(magic, 4);
}

std::optional<QList<Part>> read(QByteArrayView bytes)
{
    if (!looksFlat(bytes))
        return std::nullopt;
    Cursor cursor(bytes);
    cursor.skip(4);
    if (!cursor.number()) // the version: later ones are read the same way
        return std::nullopt;
    const auto count = cursor.number();
    // Each part costs at least eight header bytes, so a count beyond that is a lie told early.
    if (!count || *count > quint32(maximumParts) || quint64(*count) * 8 > quint64(bytes.size()))
        return std::nullopt;

    QList<quint32> nameLengths;
    nameLengths.reserve(qsizetype(*count));
    for (quint32 i = 0; i < *count; ++i) {
        const auto length = cursor.number();
        if (!length || *length > quint32(maximumNameLength))
            return std::nullopt;
        nameLengths.append(*length);
    }
    QList<QString> names;
    names.reserve(qsizetype(*count));
    for (const quint32 length : nameLengths) {
        const auto name = cursor.take(length);
        if (!name)
            return std::nullopt;
        names.append(QString::fromUtf8(*name));
    }
    QList<quint32> dataLengths;
    dataLengths.reserve(qsizetype(*count));
    for (quint32 i = 0; i < *count; ++i) {
        const auto length = cursor.number();
        if (!length)
            return std::nullopt;
        dataLengths.append(*length);
    }
    QList<Part> parts;
    for (quint32 i = 0; i < *count; ++i) {
        const auto data = cursor.take(dataLengths[qsizetype(i)]);
        if (!data)
            return std::nullopt;
        if (isSafeName(names[qsizetype(i)]))
            parts.append(Part{names[qsizetype(i)], data->toByteArray()});
    }
    return parts;
}

QByteArray write(const QList<Part> &parts)
{
    QByteArray out;
    qsizetype total = 12;
    for (const Part &part : parts)
        total += 8 + part.name.size() * 3 + part.data.size();
    out.reserve(total);
    out.append(magic, 4);
    appendNumber(out, version);
    appendNumber(out, quint32(parts.size()));
    QList<QByteArray> names;
    names.reserve(parts.size());
    for (const Part &part : parts)
        names.append(part.name.toUtf8());
    for (const QByteArray &name : names)
        appendNumber(out, quint32(name.size()));
    for (const QByteArray &name : names)
        out.append(name);
    for (const Part &part : parts)
        appendNumber(out, quint32(part.data.size()));
    for (const Part &part : parts)
        out.append(part.data);
    return out;
}

} // namespace tavix::FlatRTFD
