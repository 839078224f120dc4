#pragma once

#include "core/imap/IMAPListReply.h"
#include "core/imap/IMAPResponseParsers.h"
#include "core/imap/IMAPWire.h"
#include "core/model/IdleUnsupportedError.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailFetch.h"
#include "core/model/MailMutation.h"
#include "platform/Clock.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <stop_token>

namespace tavix {

// Header records of a fetch whose replies have all arrived, still being built on worker threads.
class PendingHeaderRecords {
public:
    // How many records the replies held: the number of messages results() gives.
    qsizetype size() const { return m_count; }
    // Waits for the building to end; the messages in the server's order.
    QList<MailMessage> results();

private:
    friend class IMAPClient;
    QList<QFuture<MailMessage>> m_batches;
    qsizetype m_count = 0;
};

// One IMAP session over one connection, made fresh for one piece of incoming-mail work and dropped
// when it ends. Every operation blocks its worker thread and throws MailClientError with the user's
// sentence; only abandon() may be called from another thread.
//
// TLS always: implicit on port 993, STARTTLS on any other port, certificates verified. Nothing is
// sent before TLS but the STARTTLS command itself.
class IMAPClient {
public:
    // The connection options matter to tests (trusted authorities, limits); the session keeps its
    // own limits per wait.
    explicit IMAPClient(MailConnection::Options options = {});
    ~IMAPClient();
    IMAPClient(const IMAPClient &) = delete;
    IMAPClient &operator=(const IMAPClient &) = delete;

    // Session.

    // Connects to the trimmed host, reads the greeting and, off port 993, upgrades with STARTTLS.
    // Restarts the tags at A001. On any failure the connection is torn down.
    void connect(const QString &host, quint16 port);
    // Signs in as the account's normalised address: LOGIN, then AUTHENTICATE PLAIN when LOGIN was
    // refused without a sign-in failure; XOAUTH2 alone for an access token.
    void login(const MailAccount &account, const MailAuthSession &auth);
    // One tagged command, failure-checked; the whole reply as text (invalid UTF-8 replaced).
    QString command(const QString &text);
    QString command(const IMAPWire::Command &command);
    // The same with the reply's raw bytes, for replies whose literals carry message content.
    QByteArray commandBinary(const QString &text);
    QByteArray commandBinary(const IMAPWire::Command &command);
    // Reads up to the greeting's status line, unjudged ("* BYE" is returned like any greeting).
    QString readGreeting();

    QString nextTag();
    // Closes the connection, if any; safe at any time and more than once.
    void tearDownConnection();
    // From any thread: the pending or next wait of the session fails at once.
    void abandon();

    // Channel.

    // Sends one line, CR LF included, within 20 seconds.
    void send(const QString &line);
    // Sends bytes as they are (a literal's contents), without a limit of its own.
    void sendData(QByteArrayView bytes);
    // At least one and at most 262,144 bytes, within the given limit.
    QByteArray receiveChunk(Clock::Duration limit);
    // One whole reply, up to the status line of the tag (of the greeting without a tag) as a
    // complete line outside literals; unjudged.
    QByteArray readUntilTagComplete(const std::optional<QString> &tag);
    // Reads until the server asks for the rest of a synchronising literal (after APPEND).
    void waitForContinuation();
    // Turns TLS on over the plain connection once the server has accepted STARTTLS.
    void startTLS(const QString &serverName);

    // Replies and sign-in.

    // Throws when the tagged status of the reply is NO or BAD: authenticationFailed when that status
    // line names a sign-in failure, otherwise protocolError with the line.
    void throwIfCommandFailed(QByteArrayView reply, const QString &tag) const;
    // Whether a tagged status line names a sign-in failure, by its response code or its text.
    static bool isAuthenticationFailure(QStringView statusLine);
    // The first line with " NO " or " BAD ", trimmed, else the whole text trimmed.
    static QString sanitizeProtocolError(QStringView text);
    // The inside of an IMAP quoted string.
    static QString escape(QStringView text) { return IMAPWire::escape(text); }

    // The exchanges answer true when the server accepted, false when it refused without a reason
    // they recognise, and throw when they recognise one or the channel fails.
    bool tryLogin(const QString &email, const QString &password, MailProvider provider);
    bool authenticatePlain(const QString &user, const QString &password, MailProvider provider);
    bool authenticateXOAUTH2(const QString &user, const QString &accessToken, MailProvider provider);
    // The sentence for the Base64 JSON error report an XOAUTH2 server sends as a continuation.
    std::optional<QString> decodeXOAUTH2Challenge(QStringView replyText) const;

    // State.

    qint64 tagCounter() const { return m_tagCounter; }
    bool implicitTLS() const { return m_implicitTLS; }
    bool isConnected() const { return m_hasConnection; }
    // The provider and sign-in method named in failure sentences; set by login(), and by operations
    // that report failures before they sign in.
    MailProvider activeProvider() const { return m_activeProvider; }
    MailAuthMethod activeAuthMethod() const { return m_activeAuthMethod; }
    void setActiveAccount(MailProvider provider, MailAuthMethod authMethod);

    // Mailboxes (IMAPClientMailboxes.cpp).

    // LIST "" "*": every mailbox of the account, in reply order.
    QList<ListedMailbox> listMailboxes();
    // The account's mailboxes, listed at most once per client while the listing finds any.
    QList<ListedMailbox> mailboxes(const MailAccount &account);
    // SELECT, the inbox by the unquoted word INBOX; the reply text (it carries UIDVALIDITY).
    QString selectMailbox(const QString &name);
    // Connects, signs in and opens the inbox, then closes; every failure as the user's sentence.
    void testConnection(const MailAccount &account, const MailAuthSession &auth);

    // Fetching mail (IMAPClientAccountFetch.cpp, IMAPClientPrefetch.cpp, IMAPClientFetch.cpp).

    // One sync of the folders the scope covers, over one connection: new messages as header
    // records, held ones (`cached`) with fresh flags, each folder's UIDVALIDITY and UID window. A
    // folder other than the inbox that fails keeps its saved mail and is named in the warning.
    // `historySince` widens a folder's listing to the mail received since its date.
    MailFetchBatch fetchAccountMail(const MailAccount &account, const MailAuthSession &auth, qint64 limitPerFolder,
                                    const MailFetchScope &scope, const QList<MailMessage> &cached,
                                    const QMap<MailFolder, Date> &historySince);
    // Complete messages of the given UIDs that fit in maxBytesPerMessage, ids as cached; only a
    // failure to connect, sign in or list throws.
    QList<MailMessage> prefetchBodies(const MailAccount &account, const MailAuthSession &auth,
                                      const QMap<MailFolder, QList<qint64>> &uidsByFolder, qint64 maxBytesPerMessage);
    // The inbox lists at least its 100 newest UIDs.
    static qint64 limitForFolder(MailFolder folder, qint64 defaultLimit);

    // On the selected mailbox. The newest `limit` UIDs, and those since the date when one is given.
    ServerUIDWindow listMessageUIDs(MailFolder folder, MailProvider provider, qint64 limit, std::optional<Date> since);
    // The newest archived UIDs of a Gmail account (not inbox, spam, trash or drafts), ascending.
    QList<qint64> searchGmailArchive(qint64 limit);
    // Header records in the server's order, 50 UIDs per command.
    QList<MailMessage> fetchMessageHeaders(const QList<qint64> &uids, const QUuid &accountId, MailFolder folder);
    // The same, with the records still being built off this thread when it returns, so that the
    // session can go on with its next command meanwhile.
    PendingHeaderRecords startMessageHeaders(const QList<qint64> &uids, const QUuid &accountId, MailFolder folder);
    std::optional<MailMessage> fetchMessageHeader(qint64 uid, const QUuid &accountId, MailFolder folder);
    // Flags by UID, 200 UIDs per command; UIDs the server does not answer for are absent.
    QHash<qint64, MessageFlags> fetchFlags(const QList<qint64> &uids);
    // The complete message when it holds fewer than maxBytes bytes; nothing otherwise.
    std::optional<MailMessage> fetchBodyPrefix(qint64 uid, const QUuid &accountId, MailFolder folder, qint64 maxBytes);

    // Mail the server no longer has (IMAPClientExpunge.cpp).

    // Per folder, the cached UIDs the server no longer holds; folders with none are left out.
    QMap<MailFolder, QSet<qint64>> expungedCachedUIDs(const MailAccount &account, const MailAuthSession &auth,
                                                      const QMap<MailFolder, QList<qint64>> &cachedUIDs);

    // Watching the inbox (IMAPClientIdle.cpp).

    // Holds the inbox open in IDLE cycles of up to 480 seconds and, after the DONE exchange of each
    // cycle that saw new, removed or changed mail, calls onChange on this thread. Returns once
    // `stop` is seen at the start of a cycle or while idling (a read in progress runs to its end);
    // otherwise throws: IdleUnsupportedError when the server cannot idle, else the session's errors.
    void idleOnInbox(const MailAccount &account, const MailAuthSession &auth, const std::function<void()> &onChange,
                     std::stop_token stop);

    // Whole messages (IMAPClientDownload.cpp).

    // The message a stored id names, downloaded whole; nothing when the id names no message of this
    // account, its mailbox is gone or was reset, or the server has no such UID.
    std::optional<MailMessage> fetchStoredMessage(const MailAccount &account, const MailAuthSession &auth,
                                                  const QString &messageId, bool persistAttachments);
    // On the selected mailbox: one message with its header fields and whole content.
    std::optional<MailMessage> fetchMessage(qint64 uid, const QUuid &accountId, MailFolder folder,
                                            bool persistAttachments);

    // Server search (IMAPClientSearch.cpp).

    // Messages matching the query in the account's role mailboxes, newest first, at most `limit`.
    QList<MailMessage> searchAccountMail(const MailAccount &account, const MailAuthSession &auth, const QString &query,
                                         qint64 limit);

    // Replaying local changes (IMAPClientReplay.cpp).

    MutationFlushResult applyMutations(const MailAccount &account, const MailAuthSession &auth,
                                       const QList<MailMutation> &mutations);

    // Draft upload (IMAPClientAppend.cpp).

    // Stores the raw message in the folder's mailbox with the given flags.
    void appendMessage(const MailAccount &account, const MailAuthSession &auth, MailFolder folder,
                       const QByteArray &rawMessage, const QStringList &flags);

private:
    struct Reply {
        QByteArray bytes;
        IMAPWire::ReplyReader::State end;
        std::optional<IMAPWire::Status> status;
        qsizetype endOfEndingLine = 0;
    };

    void sendBytes(QByteArrayView bytes, std::optional<Clock::Duration> limit);
    Reply readReply(const std::optional<QString> &tag, bool stopAtContinuation);
    // Sends a command under the tag, waiting for the server's go-ahead before each literal; the
    // reply to the whole command, or the refusal that came instead of a go-ahead.
    Reply exchange(const QString &tag, const IMAPWire::Command &command);
    void startTLSExchange(const QString &serverName);
    void refuseIfUnsendable(QStringView text, IMAPWire::Argument argument) const;
    // Whether a refused sign-in reply names a sign-in failure on its tagged status line.
    static bool signInFailed(QByteArrayView reply, const QString &tag);

    MailConnection m_connection;
    bool m_hasConnection = false;
    qint64 m_tagCounter = 0;
    MailProvider m_activeProvider = MailProvider::custom;
    MailAuthMethod m_activeAuthMethod = MailAuthMethod::appPassword;
    bool m_implicitTLS = true;
    QHash<QUuid, QList<ListedMailbox>> m_mailboxCache; // by account id
};

} // namespace tavix
