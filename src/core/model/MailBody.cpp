#include "core/model/MailBody.h"

#include "core/base/TextSemantics.h"

#include <QHashFunctions>

namespace tavix {

void MailBody::assign(const QString &text)
{
    // Latin-1 conversion of ASCII is exact and sized to fit; the UTF-8 encoder makes room for
    // three bytes a unit and keeps it, which an array of long-lived bodies cannot afford.
    m_present = true;
    m_ascii = QtPrivate::isAscii(QStringView(text));
    if (m_ascii)
        m_utf8 = text.toLatin1();
    else {
        m_utf8 = text.toUtf8();
        m_utf8.squeeze();
    }
}

std::optional<QString> MailBody::toOptional() const
{
    if (!m_present)
        return std::nullopt;
    return toString();
}

qsizetype MailBody::size() const
{
    if (isAscii())
        return m_utf8.size();
    // Every byte but a continuation byte starts a unit; a four-byte sequence is two units.
    qsizetype units = 0;
    for (const char c : m_utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

void MailBody::reset()
{
    m_utf8.clear();
    m_present = false;
    m_ascii = true;
}

bool MailBody::sameTextAs(const MailBody &other) const
{
    if (m_utf8 == other.m_utf8)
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
