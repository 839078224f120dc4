/*
 * Finds the test mail servers through files on disk and arranges or checks mail on them from the
 * server's side. A pointer file names a folder whose servers.json is read into one object of
 * ports, users and paths. Mail operations go through doveadm(), which runs one process to its end
 * and throws on failure, so each step can build on the one before it. Deliveries and imports are
 * confirmed by comparing the mailbox's UIDs before and after. New users come from a numbered pool
 * whose counter file is shared between processes under a lock.
 */
#include "TestMailServers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace tavix::test {

namespace {

// The environment variable wins, then TMPDIR, then /tmp. An empty variable counts as unset, so it
// cannot yield an empty path.
QString pointerPath()
{
    const QByteArray configured = qgetenv("TAVIX_TEST_SERVERS_POINTER");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    const QByteArray tmp = qgetenv("TMPDIR");
    return (tmp.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(tmp))
        + QStringLiteral("/tavix-test-mail-servers");
}

} // namespace

// Follows two steps: the pointer file holds a folder's path, and that folder holds servers.json. A
// missing file, unreadable JSON or an empty object all give nullopt, leaving the callers to decide
// whether that is an error.
std::optional<TestMailServers> TestMailServers::load()
{
    QFile pointer(pointerPath());
    if (!pointer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Trimmed because a newline at the end of the pointer file would otherwise become part of the
    // folder's name.
    const QString folder = QString::fromLocal8Bit(pointer.readAll()).trimmed();
    QFile file(QDir(folder).filePath(QStringLiteral("servers.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (json.isEmpty())
        return std::nullopt;

    TestMailServers servers;
    servers.host = json.value(QStringLiteral("host")).toString();
    // A key that is absent reads as port 0, the same value the fields start with.
    auto port = [&](const char *key) { return quint16(json.value(QLatin1String(key)).toInt()); };
    servers.imaps = port("imaps");
    servers.imap = port("imap");
    servers.pop3s = port("pop3s");
    servers.pop3 = port("pop3");
    servers.smtps = port("smtps");
    servers.submission = port("submission");
    servers.lmtp = port("lmtp");
    servers.domain = json.value(QStringLiteral("domain")).toString();
    // fromPath gives an empty list when nothing can be read; the certificate then stays null,
    // which trustCertificateIfRunning() checks for.
    const auto certificates = QSslCertificate::fromPath(json.value(QStringLiteral("certificate")).toString());
    if (!certificates.isEmpty())
        servers.certificate = certificates.first();
    for (const QJsonValue &user : json.value(QStringLiteral("users")).toArray())
        servers.users.append({user[QStringLiteral("address")].toString(), user[QStringLiteral("password")].toString()});
    servers.m_dovecotConfig = json.value(QStringLiteral("dovecotConfig")).toString();
    servers.m_mailRoot = json.value(QStringLiteral("mailRoot")).toString();
    // Without a userPool entry the counter path is empty and the size 0, and createUser() throws.
    const QJsonObject pool = json.value(QStringLiteral("userPool")).toObject();
    servers.m_poolNext = pool.value(QStringLiteral("next")).toString();
    servers.m_poolSize = pool.value(QStringLiteral("size")).toInt();
    return servers;
}

// Judged from the files alone and read afresh on each call; no connection is tried.
bool TestMailServers::running()
{
    return load().has_value();
}

// Loaded once per process. A failed load is kept as well, so after a first throw the later calls
// throw too, even if the servers have been started meanwhile.
const TestMailServers &TestMailServers::instance()
{
    static const std::optional<TestMailServers> servers = load();
    if (!servers)
        throw std::runtime_error("The test mail servers are not running: start them with "
                                 "scripts/start-test-mail-servers (scripts/test does this).");
    return *servers;
}

// Uses load() rather than instance(), so a program whose servers are absent carries on without an
// exception. Call it before connections are made: the default configuration applies to new ones.
void TestMailServers::trustCertificateIfRunning()
{
    const auto servers = load();
    if (!servers || servers->certificate.isNull())
        return;
    // Works on a copy of the default, so the CA certificates already there are kept and this one
    // is added to them.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(servers->certificate);
    QSslConfiguration::setDefaultConfiguration(config);
}

// The counter file holds the last number handed out. With "7" in it, this call writes "8" and
// returns pool008 at the servers' domain; an empty file starts at 1.
TestUser TestMailServers::createUser() const
{
    // The pool counter is shared by every test program running at once: take a number under a lock.
    const int fd = ::open(QFile::encodeName(m_poolNext).constData(), O_RDWR);
    // LOCK_EX blocks until another process holding the lock lets go, so two programs cannot read
    // the same number.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("the test user pool cannot be opened");
    }
    // Zeroed, and one byte longer than what pread may fill, so atoi finds a terminator.
    char digits[32] = {};
    const ssize_t length = ::pread(fd, digits, sizeof digits - 1, 0);
    const int next = length > 0 ? std::atoi(digits) + 1 : 1;
    const QByteArray written = QByteArray::number(next) + '\n';
    // Read, truncate and write all happen under the one lock. Success is kept in a flag instead of
    // throwing here, so the unlock and close below run on both paths.
    const bool stored = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, written.constData(), size_t(written.size()), 0) == written.size();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!stored || next > m_poolSize)
        throw std::runtime_error("the test user pool is used up; raise its size in scripts/start-test-mail-servers");
    // Padded to three digits, so 8 gives pool008 while 1000 would give pool1000. The name also
    // determines the password.
    const QString name = QStringLiteral("pool%1").arg(next, 3, 10, QLatin1Char('0'));
    return {name + QLatin1Char('@') + domain, QStringLiteral("pw-") + name};
}

// Blocks until doveadm is done, with up to 10 s to start and 30 s to finish. A time-out, a crash
// and a non-zero exit code are all thrown as one error carrying its standard error output.
QByteArray TestMailServers::doveadm(const QStringList &arguments, const QByteArray &input) const
{
    QProcess process;
    process.start(QStringLiteral("doveadm"), QStringList{QStringLiteral("-c"), m_dovecotConfig} + arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error("doveadm did not start");
    if (!input.isEmpty())
        process.write(input);
    // Ends standard input once the pending bytes are written; a command that reads a message from
    // it, such as save, would otherwise wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(QString(QStringLiteral("doveadm ") + arguments.join(QLatin1Char(' '))
                                         + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError()))
                                     .toStdString());
    return process.readAllStandardOutput();
}

void TestMailServers::importIntoInbox(const TestUser &user, int count,
                                      const std::function<QByteArray(int)> &message) const
{
    importIntoMailbox(user, QStringLiteral("INBOX"), count, message);
}

// Builds a maildir in a temporary folder, has doveadm import it in one run, then checks the count.
// The temporary folder is removed on leaving, also by an exception.
void TestMailServers::importIntoMailbox(const TestUser &user, const QString &mailbox, int count,
                                        const std::function<QByteArray(int)> &message) const
{
    // Added to whatever the mailbox holds already.
    const qsizetype before = flags(user, mailbox).size();
    QTemporaryDir source;
    if (!source.isValid())
        throw std::runtime_error("no temporary folder for the messages");
    // A maildir whose root is INBOX and whose other mailboxes are ".Name" folders beside it.
    const QString folder = mailbox == QStringLiteral("INBOX") ? QString() : QLatin1Char('.') + mailbox;
    QDir dir(source.path());
    if (!folder.isEmpty() && !dir.mkdir(folder))
        throw std::runtime_error("cannot make the mailbox folder");
    // For INBOX both entries are empty and the root is prepared twice, which changes nothing. For
    // "Archive" the root and ".Archive" each get the three maildir folders.
    for (const QString &sub : {QString(), folder}) {
        for (const char *part : {"cur", "new", "tmp"})
            dir.mkpath(QDir(dir.filePath(sub)).filePath(QLatin1String(part)));
    }
    const QDir box(dir.filePath(folder));
    for (int i = 1; i <= count; ++i) {
        // Message 1 becomes "cur/000001.bench:2,". No letters follow "2,", so in maildir terms it
        // carries no flags. The file closes at the end of each turn, before doveadm reads it.
        QFile file(box.filePath(QStringLiteral("cur/%1.bench:2,").arg(i, 6, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(message(i)) < 0)
            throw std::runtime_error("cannot write the messages");
    }
    // doveadm reads (and indexes) the source as the mail user.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    for (const QString &sub : {QString(), folder}) {
        // The empty part stands for the folder itself, which needs opening as much as the three
        // inside it: a temporary folder starts out private to its owner.
        for (const char *part : {"", "cur", "new", "tmp"})
            QFile::setPermissions(QDir(dir.filePath(sub)).filePath(QLatin1String(part)), open);
    }
    doveadm({QStringLiteral("-o"), QStringLiteral("mail_fsync=never"), QStringLiteral("import"), QStringLiteral("-u"),
             user.address, QStringLiteral("maildir:") + source.path() + QStringLiteral(":INDEX=MEMORY"), QString(),
             QStringLiteral("mailbox"), mailbox});
    // With 5 messages before and a count of 100, exactly 105 must be there now.
    if (flags(user, mailbox).size() != before + count)
        throw std::runtime_error("the mailbox did not fill");
}

// The UID is found by difference: before {1, 2} and after {1, 2, 3} gives 3. The parameter hides
// the method of the same name, hence this->flags.
quint32 TestMailServers::deliver(const TestUser &user, const QByteArray &raw, const QString &mailbox,
                                 const QStringList &flags) const
{
    const auto before = this->flags(user, mailbox);
    doveadm({QStringLiteral("save"), QStringLiteral("-u"), user.address, QStringLiteral("-m"), mailbox}, raw);
    const auto after = this->flags(user, mailbox);
    quint32 uid = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            uid = std::max(uid, it.key());
    // 0 can mean "none found" because IMAP UIDs start at 1.
    if (uid == 0)
        throw std::runtime_error("the delivered message did not appear");
    // Flags are added in a second step, addressed by UID, so other messages in the mailbox keep
    // theirs. They travel as one argument, separated by spaces.
    if (!flags.isEmpty())
        doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address, flags.join(QLatin1Char(' ')),
                 QStringLiteral("mailbox"), mailbox, QStringLiteral("uid"), QString::number(uid)});
    return uid;
}

void TestMailServers::createMailbox(const TestUser &user, const QString &mailbox) const
{
    doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user.address, mailbox});
}

void TestMailServers::deleteMailbox(const TestUser &user, const QString &mailbox) const
{
    doveadm({QStringLiteral("mailbox"), QStringLiteral("delete"), QStringLiteral("-u"), user.address, mailbox});
}

QStringList TestMailServers::mailboxes(const TestUser &user) const
{
    const QString out = QString::fromUtf8(doveadm({QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"), user.address}));
    QStringList names = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &name : names)
        name = name.trimmed();
    return names;
}

// doveadm's flow format puts each message on one line: "uid=3 flags=\Seen \Flagged".
static QMap<quint32, QString> fetchField(const TestMailServers &servers, const TestUser &user, const QString &mailbox,
                                         const QString &field)
{
    const QString out = QString::fromUtf8(servers.doveadm(
        {QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("fetch"), QStringLiteral("-u"), user.address,
         QStringLiteral("uid ") + field, QStringLiteral("mailbox"), mailbox}));
    QMap<quint32, QString> result;
    // The leading space ties the match to a field's start. In "uid=3 hdr.subject=Hello" it is
    // found at 5, so the UID is the one character from 4 and the value is "Hello".
    const QString key = QLatin1Char(' ') + field + QLatin1Char('=');
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("uid=")))
            continue;
        // A line without the field still counts as a message: its UID is kept with an empty value.
        const qsizetype at = line.indexOf(key);
        const quint32 uid = line.mid(4, (at < 0 ? line.size() : at) - 4).trimmed().toUInt();
        result.insert(uid, at < 0 ? QString() : line.mid(at + key.size()).trimmed());
    }
    return result;
}

// A message without flags stays in the map with an empty list, so the map's size is the number of
// messages; deliver() and the import rely on that. \Recent is dropped because the server sets it
// by session, not by anything a client stored.
QMap<quint32, QStringList> TestMailServers::flags(const TestUser &user, const QString &mailbox) const
{
    QMap<quint32, QStringList> result;
    const auto raw = fetchField(*this, user, mailbox, QStringLiteral("flags"));
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        QStringList flags = it.value().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        flags.removeAll(QStringLiteral("\\Recent"));
        result.insert(it.key(), flags);
    }
    return result;
}

QMap<quint32, QString> TestMailServers::subjects(const TestUser &user, const QString &mailbox) const
{
    return fetchField(*this, user, mailbox, QStringLiteral("hdr.subject"));
}

QList<QByteArray> TestMailServers::arrivedMessages(const TestUser &user, int count, const QString &mailbox) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QMap<quint32, QString> present;
    // Looks about every 100 ms and keeps the last answer, so a time-out returns what was there
    // then. The caller has to check the size.
    while ((present = subjects(user, mailbox)).size() < count && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(100);
    QList<QByteArray> messages;
    // QMap keeps its keys sorted, which gives the UID order.
    for (const quint32 uid : present.keys()) {
        QByteArray raw = doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user.address, QStringLiteral("text"),
                                  QStringLiteral("mailbox"), mailbox, QStringLiteral("uid"), QString::number(uid)});
        // Takes off the six characters of doveadm's own field heading, which are not part of the
        // message.
        if (raw.startsWith("text:\n"))
            raw.remove(0, 6);
        messages.append(raw);
    }
    return messages;
}

void TestMailServers::expunge(const TestUser &user, const QString &mailbox, quint32 uid) const
{
    doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), user.address, QStringLiteral("mailbox"), mailbox,
             QStringLiteral("uid"), QString::number(uid)});
}

// Returns 0 when the answer has no such field. The 12 below is the length of "uidvalidity=".
quint32 TestMailServers::uidValidity(const TestUser &user, const QString &mailbox) const
{
    const QString out = QString::fromUtf8(doveadm({QStringLiteral("-f"), QStringLiteral("flow"), QStringLiteral("mailbox"),
                                                   QStringLiteral("status"), QStringLiteral("-u"), user.address,
                                                   QStringLiteral("uidvalidity"), mailbox}));
    const qsizetype at = out.indexOf(QLatin1String("uidvalidity="));
    return at < 0 ? 0 : out.mid(at + 12).trimmed().toUInt();
}

// Under IMAP a changed UIDVALIDITY makes the UIDs a client remembered for this mailbox
// meaningless, so this lets a test bring that about on purpose.
void TestMailServers::setUidValidity(const TestUser &user, const QString &mailbox, quint32 value) const
{
    doveadm({QStringLiteral("mailbox"), QStringLiteral("update"), QStringLiteral("-u"), user.address,
             QStringLiteral("--uid-validity"), QString::number(value), mailbox});
}

} // namespace tavix::test
