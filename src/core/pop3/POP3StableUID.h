#pragma once

#include <QString>

namespace tavix {

// The number that stands in for a server UID in the message id of a POP3 message: the 32-bit
// FNV-1a hash of the UIDL's UTF-8 bytes with the top bit cleared, so 0 to 2147483647. Fixed
// constants: ids saved in one run must match the next run's.
inline qint64 pop3StableUID(const QString &uidl)
{
    quint32 hash = 2166136261u;
    for (const char byte : uidl.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return qint64(hash & 0x7fffffffu);
}

} // namespace tavix
