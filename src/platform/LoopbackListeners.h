#pragma once

// Who listens on a port of this machine, as the kernel's socket tables (/proc/net/tcp and tcp6)
// tell: each listening socket with its address, port and the user id that owns it. A client about
// to hand a secret to a local server checks that the listener is its own user's, since any local
// process may bind a port that the server has not taken yet.

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>

#include <optional>

namespace tavix::LoopbackListeners {

struct Listener {
    QHostAddress address;
    quint16 port = 0;
    quint32 uid = 0;

    friend bool operator==(const Listener &, const Listener &) = default;
};

// The listening sockets of one table, the text of /proc/net/tcp or /proc/net/tcp6; lines that do
// not read are skipped.
QList<Listener> parse(QByteArrayView table);

// Of these listeners, those that take connections made to address:port: bound to that address, to
// its family's wildcard, or (for IPv4) to the IPv6 wildcard or the mapped address.
QList<Listener> reaching(const QList<Listener> &listeners, const QHostAddress &address, quint16 port);

// Every listener of this machine's tables; nothing when the IPv4 table cannot be read (the IPv6
// one is missing where IPv6 is off).
std::optional<QList<Listener>> all();

} // namespace tavix::LoopbackListeners
