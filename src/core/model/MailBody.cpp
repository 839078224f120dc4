#include "core/model/MailBody.h"

#include "core/base/TextSemantics.h"

#include <QHashFunctions>

namespace tavix {

void MailBody::assign(const QString &text)
{
    // Latin-1 conversion of ASCII is exact and sized to fit; the UTF-8 encoder makes room for
    // three bytes a unit and keeps it, which an array of long-lived bodies cannot afford.
    m_present = true;
    if (QtPrivate::isAscii(QStringView(text))) {
        m_form = Form::ascii;
        m_bytes = text.toLatin1();
    } else if (QStringView(text).isValidUtf16()) {
        m_form = Form::utf8;
        m_bytes = text.toUtf8();
        m_bytes.squeeze();
    } else {
        m_form = Form::utf16;
        m_bytes = QByteArray(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
    }
}

QString MailBody::toString() const
{
    switch (m_form) {
    case Form::ascii:
        return QString::fromLatin1(m_bytes);
    case Form::utf8:
        return QString::fromUtf8(m_bytes);
    case Form::utf16:
        break;
    }
    return QString(reinterpret_cast<const QChar *>(m_bytes.constData()), m_bytes.size() / qsizetype(sizeof(QChar)));
}

QByteArray MailBody::utf8() const
{
    return m_form == Form::utf16 ? toString().toUtf8() : m_bytes;
}

std::optional<QString> MailBody::toOptional() const
{
    if (!m_present)
        return std::nullopt;
    return toString();
}

qsizetype MailBody::size() const
{
    switch (m_form) {
    case Form::ascii:
        return m_bytes.size();
    case Form::utf16:
        return m_bytes.size() / qsizetype(sizeof(QChar));
    case Form::utf8:
        break;
    }
    // Every byte but a continuation byte starts a unit; a four-byte sequence is two units.
    qsizetype units = 0;
    for (const char c : m_bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

void MailBody::reset()
{
    m_bytes.clear();
    m_present = false;
    m_form = Form::ascii;
}

bool MailBody::sameTextAs(const MailBody &other) const
{
    if (m_form == other.m_form && m_bytes == other.m_bytes)
        return true;
    // Different ASCII bytes are different texts; anything else may be the same text composed
    // differently.
    if (isAscii() && other.isAscii())
        return false;
    return text::canonicallyEqual(toString(), other.toString());
}

bool operator==(const MailBody &a, const MailBody &b)
{
    return a.m_present == b.m_present && a.sameTextAs(b);
}

size_t MailBody::hash(size_t seed) const
{
    seed = ::qHash(m_present, seed);
    return m_present ? text::canonicalHash(toString(), seed) : seed;
}

} // namespace tavix
