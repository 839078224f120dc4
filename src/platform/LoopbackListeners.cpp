#include "platform/LoopbackListeners.h"

#include <QFile>
#include <QtEndian>

#include <array>
#include <cstring>

namespace tavix::LoopbackListeners {

namespace {

constexpr QByteArrayView listenState = "0A";

std::optional<quint32> hexWord(QByteArrayView text)
{
    if (text.size() != 8)
        return std::nullopt;
    bool ok = false;
    const quint32 value = text.toByteArray().toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

// The kernel prints each 32-bit word of the address as it lies in memory, read as a host-order
// number: writing the number back in host order gives the address bytes in network order.
std::optional<QHostAddress> address(QByteArrayView hex)
{
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    std::array<quint8, 16> bytes{};
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        const std::optional<quint32> value = hexWord(hex.sliced(word * 8, 8));
        if (!value)
            return std::nullopt;
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    if (hex.size() == 8)
        return QHostAddress(qFromBigEndian<quint32>(bytes.data()));
    return QHostAddress(bytes.data());
}

std::optional<Listener> listenerOf(QByteArrayView line)
{
    const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
    // sl, local address, remote address, state, queues, timer, retransmits, uid, ...
    if (fields.size() < 8 || fields.at(3) != listenState)
        return std::nullopt;
    const QByteArray &local = fields.at(1);
    const qsizetype colon = local.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const std::optional<QHostAddress> host = address(QByteArrayView(local).first(colon));
    bool portOk = false;
    bool uidOk = false;
    const uint port = local.mid(colon + 1).toUInt(&portOk, 16);
    const quint32 uid = fields.at(7).toUInt(&uidOk);
    if (!host || !portOk || !uidOk || port > 0xFFFF)
        return std::nullopt;
    return Listener{*host, quint16(port), uid};
}

std::optional<QByteArray> readTable(const char *path)
{
    QFile file(QString::fromLatin1(path));
    // The tables are generated on reading and report no size: read until the end.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QList<Listener> parse(QByteArrayView table)
{
    QList<Listener> listeners;
    qsizetype from = 0;
    while (from < table.size()) {
        qsizetype end = table.indexOf('\n', from);
        if (end < 0)
            end = table.size();
        if (const std::optional<Listener> listener = listenerOf(table.sliced(from, end - from)))
            listeners.append(*listener);
        from = end + 1;
    }
    return listeners;
}

QList<Listener> reaching(const QList<Listener> &listeners, const QHostAddress &address, quint16 port)
{
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    QList<Listener> found;
    for (const Listener &listener : listeners) {
        if (listener.port != port)
            continue;
        const QHostAddress &bound = listener.address;
        const bool boundV4 = bound.protocol() == QAbstractSocket::IPv4Protocol;
        bool takes = false;
        if (v4) {
            takes = boundV4 ? (bound == address || bound == QHostAddress(QHostAddress::AnyIPv4))
                            : (bound == QHostAddress(QHostAddress::AnyIPv6)
                               || bound.isEqual(address, QHostAddress::ConvertV4MappedToIPv4)
                               || bound.isEqual(QHostAddress(QHostAddress::AnyIPv4), QHostAddress::ConvertV4MappedToIPv4));
        } else {
            takes = !boundV4 && (bound == address || bound == QHostAddress(QHostAddress::AnyIPv6));
        }
        if (takes)
            found.append(listener);
    }
    return found;
}

std::optional<QList<Listener>> all()
{
    const std::optional<QByteArray> v4 = readTable("/proc/net/tcp");
    if (!v4)
        return std::nullopt;
    QList<Listener> listeners = parse(*v4);
    if (const std::optional<QByteArray> v6 = readTable("/proc/net/tcp6"))
        listeners += parse(*v6);
    return listeners;
}

} // namespace tavix::LoopbackListeners
