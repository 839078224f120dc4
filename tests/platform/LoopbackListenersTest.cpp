// Who listens where, read from the kernel's socket tables: the tables as text, and this machine's
// own tables with a listener of this test in them.
#include "platform/LoopbackListeners.h"

#include <gmock/gmock.h>

#include <QTcpServer>

#include <unistd.h>

namespace loopback_listeners_test {

using tavix::LoopbackListeners::Listener;
namespace LoopbackListeners = tavix::LoopbackListeners;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Lines as the kernel writes them on a little-endian machine: 127.0.0.1:17832 listening for uid
// 1000, 0.0.0.0:22 for root, a connection that is not listening, and ::1 and :: in the IPv6 table.
const QByteArray tcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:45A8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 100 0 0 10 0\n"
    "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 17 1 0 100 0 0 10 0\n"
    "   2: 0100007F:45A8 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 4243 1 0 20 4 30 10 -1\n"
    "   3: garbage\n";
// An IPv6 address is four 32-bit words, each in host byte order, so the last word of ::1 reads
// 01000000. Ports are plain hexadecimal: 1F90 is 8080.
const QByteArray tcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:45A8 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 99 1 0 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 98 1 0 100 0 0 10 0\n";

// State 0A marks a listening socket. The row in state 01 shares its local address and port with
// the first row, so it would show up as a duplicate if the state were ignored, and the garbage row
// must be passed over without ending the parse.
TEST(LoopbackListeners, ReadsListeningSocketsWithTheirOwners)
{
    // The kernel prints address words in host byte order, so on a big-endian machine the same text
    // would stand for other addresses.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        GTEST_SKIP() << "the sample tables are those of a little-endian machine";
    // The port 45A8 is 17832 and 0016 is 22; unlike the addresses, they are not byte-swapped. Rows
    // keep the order of the table.
    EXPECT_THAT(LoopbackListeners::parse(tcp),
                ElementsAre(Listener{QHostAddress(QStringLiteral("127.0.0.1")), 17832, 1000},
                            Listener{QHostAddress(QStringLiteral("0.0.0.0")), 22, 0}));
    EXPECT_THAT(LoopbackListeners::parse(tcp6),
                ElementsAre(Listener{QHostAddress(QStringLiteral("::1")), 17832, 1001},
                            Listener{QHostAddress(QStringLiteral("::")), 8080, 1002}));
}

TEST(LoopbackListeners, FindsEveryListenerThatTakesAConnection)
{
    const QHostAddress v4(QStringLiteral("127.0.0.1"));
    const QHostAddress v6(QStringLiteral("::1"));
    // Each row has a port and a uid of its own, so the uid found tells exactly which row matched.
    const QList<Listener> listeners{
        {v4, 100, 1},
        {QHostAddress(QStringLiteral("0.0.0.0")), 200, 2},
        {QHostAddress(QStringLiteral("::")), 300, 3},
        {QHostAddress(QStringLiteral("::ffff:127.0.0.1")), 400, 4},
        {v6, 500, 5},
        {QHostAddress(QStringLiteral("127.0.0.2")), 600, 6},
    };
    // Reduces the matches to their uids, in the order reaching() returns them.
    const auto uids = [&](const QHostAddress &address, quint16 port) {
        QList<quint32> found;
        for (const Listener &listener : LoopbackListeners::reaching(listeners, address, port))
            found.append(listener.uid);
        return found;
    };
    EXPECT_THAT(uids(v4, 100), ElementsAre(1u));
    EXPECT_THAT(uids(v4, 200), ElementsAre(2u)); // the IPv4 wildcard
    EXPECT_THAT(uids(v4, 300), ElementsAre(3u)); // a dual-stack IPv6 wildcard
    // An IPv4-mapped IPv6 address takes connections made to the IPv4 address inside it.
    EXPECT_THAT(uids(v4, 400), ElementsAre(4u));
    EXPECT_THAT(uids(v6, 300), ElementsAre(3u));
    EXPECT_THAT(uids(v6, 500), ElementsAre(5u));
    // The listener on port 100 is bound to IPv4 only, so the IPv6 loopback does not reach it.
    EXPECT_THAT(uids(v6, 100), IsEmpty());
    EXPECT_THAT(uids(v4, 600), IsEmpty());
    EXPECT_THAT(uids(v4, 101), IsEmpty());
}

TEST(LoopbackListeners, ThisMachinesTablesNameOurOwnListener)
{
    QTcpServer server;
    // Port 0 lets the kernel pick a free one, so the test cannot collide with a service already
    // running.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const std::optional<QList<Listener>> all = LoopbackListeners::all();
    ASSERT_TRUE(all.has_value());
    const quint16 port = server.serverPort();
    const QHostAddress loopback(QHostAddress::LocalHost);
    const QList<Listener> ours = LoopbackListeners::reaching(*all, loopback, port);
    ASSERT_EQ(ours.size(), 1);
    // The kernel records the effective user of the process that made the socket.
    EXPECT_EQ(ours.first().uid, ::geteuid());
    server.close();
    // The tables are read afresh, as the earlier list is a snapshot that still holds the closed
    // listener.
    EXPECT_THAT(LoopbackListeners::reaching(*LoopbackListeners::all(), loopback, port), IsEmpty());
}

} // namespace

} // namespace loopback_listeners_test
