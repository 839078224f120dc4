/*
 * Makes the access token by filling six 32-bit words from the operating system's generator and
 * encoding their raw memory as text for an HTTP header.
 */
#include "services/TavixMailMCP.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

namespace tavix::TavixMailMCP {

QString makeToken()
{
    std::array<quint32, 6> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace tavix::TavixMailMCP
