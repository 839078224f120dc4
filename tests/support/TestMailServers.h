#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavix::test {

struct TestUser {
    QString address;
    QString password;
};

// The Dovecot and Postfix servers that scripts/start-test-mail-servers started, read from the
// servers.json it left, plus the server-side tools integration tests use to arrange and check mail
// (through doveadm, bypassing the client under test).
class TestMailServers {
public:
    // Throws std::runtime_error with a sentence when the servers are not running.
    static const TestMailServers &instance();
    static bool running();
    static void trustCertificateIfRunning();

    QString host;
    quint16 imaps = 0, imap = 0, pop3s = 0, pop3 = 0, smtps = 0, submission = 0, lmtp = 0;
    QString domain;
    QSslCertificate certificate;
    QList<TestUser> users;

    // A user of its own for one test, so tests never share a mailbox.
    TestUser createUser() const;

    // Puts a raw message into a mailbox as the server's own delivery would; returns its UID.
    quint32 deliver(const TestUser &user, const QByteArray &raw, const QString &mailbox = QStringLiteral("INBOX"),
                    const QStringList &flags = {}) const;
    void createMailbox(const TestUser &user, const QString &mailbox) const;
    void deleteMailbox(const TestUser &user, const QString &mailbox) const;
    QStringList mailboxes(const TestUser &user) const;
    // UID to flags, for every message in the mailbox.
    QMap<quint32, QStringList> flags(const TestUser &user, const QString &mailbox) const;
    // Header "Subject" of every message, by UID.
    QMap<quint32, QString> subjects(const TestUser &user, const QString &mailbox) const;
    // The raw messages of the mailbox in UID order, once `count` have arrived or after 30 s
    // (whatever is there by then): what a delivery left, as Dovecot keeps it.
    QList<QByteArray> arrivedMessages(const TestUser &user, int count,
                                      const QString &mailbox = QStringLiteral("INBOX")) const;
    void expunge(const TestUser &user, const QString &mailbox, quint32 uid) const;
    quint32 uidValidity(const TestUser &user, const QString &mailbox) const;
    void setUidValidity(const TestUser &user, const QString &mailbox, quint32 value) const;
    // Fills the user's INBOX with `count` messages, message(1) to message(count), in one doveadm
    // import of a maildir without syncing each file: thousands in seconds, for benchmarks.
    void importIntoInbox(const TestUser &user, int count, const std::function<QByteArray(int)> &message) const;
    // The same into another mailbox of the user, which must exist, beside what it holds already.
    void importIntoMailbox(const TestUser &user, const QString &mailbox, int count,
                           const std::function<QByteArray(int)> &message) const;

    // Runs doveadm against the test Dovecot; throws with its output on failure.
    QByteArray doveadm(const QStringList &arguments, const QByteArray &input = {}) const;

private:
    static std::optional<TestMailServers> load();

    QString m_dovecotConfig;
    QString m_mailRoot;
    QString m_poolNext;
    int m_poolSize = 0;
};

} // namespace tavix::test
