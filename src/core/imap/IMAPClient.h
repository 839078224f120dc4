#pragma once

#include "core/imap/IMAPListReply.h"
#include "core/imap/IMAPResponseParsers.h"
#include "core/imap/IMAPSession.h"
#include "core/imap/PendingHeaderRecords.h"
#include "core/imap/IMAPWire.h"
#include "core/model/IdleUnsupportedError.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailFetchBatch.h"
#include "platform/MailConnection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <stop_token>

namespace tavix {

// A selected mailbox, judged against the UIDVALIDITY its caller holds for it.
struct SelectedMailbox {
    std::optional<quint32> validity;
    std::optional<qint64> uidNext;
    // Only for a SELECT made with CONDSTORE on a server that keeps mod-sequences.
    std::optional<qint64> highestModSeq{};
    // Both values are known and differ: the UIDs held for the mailbox name other messages, or none.
    bool validityChanged = false;
};

// What reading the first bytes of a message found: the complete message when it fitted, or that it
// is at least as large as the bytes asked for; neither when the server sent no such message.
struct BodyPrefix {
    std::optional<MailMessage> message;
    bool tooLarge = false;

    friend bool operator==(const BodyPrefix &, const BodyPrefix &) = default;
};

// The IMAP commands of one session, made fresh for one piece of incoming-mail work and dropped when
// it ends. It speaks IMAP only: which mailboxes to read, what to keep and what a failure leaves
// behind are decided by the operations above it. Every call blocks its worker thread and throws
// MailClientError with the user's sentence; only abandon() may be called from another thread.
class IMAPClient {
public:
    // The connection options matter to tests (trusted authorities, limits).
    explicit IMAPClient(MailConnection::Options options = {});
    ~IMAPClient();
    IMAPClient(const IMAPClient &) = delete;
    IMAPClient &operator=(const IMAPClient &) = delete;

    // Session (IMAPClient.cpp, IMAPClientSignIn.cpp).

    // connect() and login() for the account; any failure closes the connection and is thrown as the
    // user's sentence.
    void openSession(const MailAccount &account, const MailAuthSession &auth);
    // See IMAPSession::connect.
    void connect(const QString &host, quint16 port);
    // Signs in as the account's normalised address: LOGIN, then AUTHENTICATE PLAIN when LOGIN was
    // refused without a sign-in failure; XOAUTH2 alone for an access token.
    void login(const MailAccount &account, const MailAuthSession &auth);
    // Opens a session and the inbox, then closes: signing in is not enough for a working account.
    void testConnection(const MailAccount &account, const MailAuthSession &auth);
    // One tagged command, failure-checked; the whole reply as text (invalid UTF-8 replaced).
    QString command(const QString &text);
    QString command(const IMAPWire::Command &command);
    // The same with the reply's raw bytes, for replies whose literals carry message content.
    QByteArray commandBinary(const QString &text);
    QByteArray commandBinary(const IMAPWire::Command &command);
    // Several commands of one line each, sent at once (IMAPSession::pipeline). Each stretch of whole
    // untagged responses goes to `onResponses` as it arrives, with the index of the command whose
    // reply is being read; each tagged status is checked as commandBinary() checks it. A refusal
    // fails the call only once every reply is in, so the session stays in step.
    void commandsPipelined(const QList<QString> &commands,
                           const std::function<void(qsizetype, QByteArrayView)> &onResponses);
    // Closes the connection, if any; safe at any time and more than once.
    void tearDownConnection();
    // Whether the server named the capability (upper-case, such as "UIDPLUS") when the session
    // signed in; false when it named none there.
    bool hasCapability(QStringView name) const;
    bool knowsCapabilities() const { return m_capabilities.has_value(); }
    // From any thread: the pending or next wait of the session fails at once.
    void abandon();
    // Whether abandon() was called: loops of several commands stop between them.
    bool isAbandoned() const { return m_session.abandonedFlag().load(std::memory_order_relaxed); }

    // Throws when the tagged status of the reply is NO or BAD: authenticationFailed when that status
    // line carries the response code AUTHENTICATIONFAILED or AUTHORIZATIONFAILED, otherwise
    // protocolError with the line.
    void throwIfCommandFailed(QByteArrayView reply, const QString &tag) const;
    // Whether the status line of a refused LOGIN or AUTHENTICATE names a sign-in failure in its text.
    static bool isAuthenticationFailure(QStringView statusLine);
    // The first line with " NO " or " BAD ", trimmed, else the whole text trimmed.
    static QString sanitizeProtocolError(QStringView text);
    // The exchanges answer true when the server accepted, false when it refused without a reason
    // they recognise, and throw when they recognise one or the channel fails.
    bool tryLogin(const QString &email, const QString &password, MailProvider provider);
    bool authenticatePlain(const QString &user, const QString &password, MailProvider provider);
    bool authenticateXOAUTH2(const QString &user, const QString &accessToken, MailProvider provider);

    qint64 tagCounter() const { return m_session.tagCounter(); }
    bool implicitTLS() const { return m_session.implicitTLS(); }
    bool isConnected() const { return m_session.isOpen(); }
    // The provider and sign-in method named in failure sentences; set when a session opens.
    MailProvider activeProvider() const { return m_activeProvider; }
    MailAuthMethod activeAuthMethod() const { return m_activeAuthMethod; }
    void setActiveAccount(MailProvider provider, MailAuthMethod authMethod);

    // Mailboxes (IMAPClientMailboxes.cpp).

    // LIST "" "*": every mailbox of the account, in reply order.
    QList<ListedMailbox> listMailboxes();
    // The account's mailboxes, listed at most once per client while the listing finds any.
    QList<ListedMailbox> mailboxes(const MailAccount &account);
    // SELECT, the inbox by the unquoted word INBOX. With `condstore` (only where the server offers
    // CONDSTORE) the SELECT asks for the mailbox's HIGHESTMODSEQ.
    SelectedMailbox selectMailbox(const QString &name, std::optional<quint32> storedValidity = std::nullopt,
                                  bool condstore = false);
    // APPEND of a whole message; each flag must be a flag atom. Throws the draft upload's sentences,
    // or `refused` in place of its refusal sentence.
    void appendMessage(const QString &mailbox, const QByteArray &rawMessage, const QStringList &flags,
                       const std::optional<QString> &refused = std::nullopt);
    // On the selected mailbox.
    void storeFlag(qint64 uid, QStringView flag, bool set);
    // The same for several messages in one command; the UIDs are spelled out, never as a range,
    // so no message between them is touched.
    void storeFlags(const QList<qint64> &uids, QStringView flag, bool set);
    // The message's UID in the destination when the server reports one (COPYUID).
    std::optional<qint64> moveMessage(qint64 uid, const QString &mailbox);
    // Removes this one message for good.
    void deleteMessage(qint64 uid);

    // Reading the selected mailbox (IMAPClientFetch.cpp).

    // Every UID, or those of mail received since the date's day in the local time zone.
    QList<qint64> searchUIDs(std::optional<Date> since = std::nullopt);
    // Gmail's own search syntax (X-GM-RAW), so that a query means what it means in Gmail's web search.
    QList<qint64> searchGmail(const QString &query);
    // The UIDs whose subject, sender or body holds the text.
    QList<qint64> searchText(const QString &text);
    // The UIDs whose header field (an atom of ours) holds the text: a substring, case aside.
    QList<qint64> searchHeader(QStringView field, const QString &text);
    // The UIDs of the list the mailbox still holds, each once, asked about 80 at a time in
    // ascending order (a list of more than 1,000 goes 5,000 at a time, its runs as ranges). A
    // reply listing more numbers than one reply may hold fails the call.
    QList<qint64> existingUIDs(const QList<qint64> &uids);
    // Header records in the server's order, 50 UIDs per command, one for each UID answered and
    // none for UIDs the command did not ask about. Every command leaves at once: once abandoned,
    // the call fails with the wait it was in.
    QList<MailMessage> fetchMessageHeaders(const QList<qint64> &uids, const QUuid &accountId, MailFolder folder);
    // The same, with the records still being built off this thread when it returns, so that the
    // session can go on with its next command meanwhile.
    PendingHeaderRecords startMessageHeaders(const QList<qint64> &uids, const QUuid &accountId, MailFolder folder);
    // The header records of `headerUIDs`, as startMessageHeaders() asks for them, and the flags of
    // `flagUIDs`, as fetchFlags() does, every command sent at once: the server answers them back to
    // back, and the responses are read and built on the builders while the next ones arrive. The
    // records go into `headers` as they come, so a refusal of a later command keeps those that
    // came before it; the flags are returned.
    QHash<qint64, MessageFlags> startHeadersAndFlags(const QList<qint64> &headerUIDs, const QList<qint64> &flagUIDs,
                                                     const QUuid &accountId, MailFolder folder,
                                                     PendingHeaderRecords &headers);
    // One UID's header record, for servers whose batch answers name no UIDs: only a record naming
    // this UID, else one naming none, else the bare literals of a reply without records; nothing
    // when the reply describes only other messages, which `otherUIDsOnly` then tells.
    std::optional<MailMessage> fetchMessageHeader(qint64 uid, const QUuid &accountId, MailFolder folder,
                                                  bool *otherUIDsOnly = nullptr);
    // Flags by UID, 200 UIDs per command; UIDs the server does not answer for are absent. An
    // unsolicited update of a UID not asked about counts too.
    QHash<qint64, MessageFlags> fetchFlags(const QList<qint64> &uids);
    // The flags of many UIDs in few commands, their runs written as ranges; with `changedSince` (a
    // mailbox selected with CONDSTORE) only those whose flags changed after that mod-sequence.
    // Only UIDs of the list are answered for.
    QHash<qint64, MessageFlags> fetchFlagsOf(const QList<qint64> &uids, std::optional<qint64> changedSince = {});
    // The complete message when it holds fewer than maxBytes bytes.
    BodyPrefix fetchBodyPrefix(qint64 uid, const QUuid &accountId, MailFolder folder, qint64 maxBytes);
    // One message with its header fields and whole content.
    std::optional<MailMessage> fetchMessage(qint64 uid, const QUuid &accountId, MailFolder folder,
                                            bool persistAttachments);

    // Watching the inbox (IMAPClientIdle.cpp).

    // Holds the inbox open in IDLE cycles of up to 480 seconds and, after the DONE exchange of each
    // cycle that saw new, removed or changed mail, calls onChange on this thread. Returns once
    // `stop` is seen at the start of a cycle, between chunks of the wait for the go-ahead or of the
    // wait for DONE's completion, or while idling: that wait ends at once, DONE is sent and its
    // completion given half a second, so a quiet server never holds a stopping watch. Otherwise
    // throws: IdleUnsupportedError when the server cannot idle, else the session's errors. A DONE
    // left without its completion for 30 seconds ends the connection, so the next cycle fails.
    // onWatching runs once the inbox is selected, before the first cycle: mail that arrived before
    // the SELECT is never pushed, so a watcher uses it to catch up.
    void idleOnInbox(const MailAccount &account, const MailAuthSession &auth, const std::function<void()> &onChange,
                     std::stop_token stop, const std::function<void()> &onWatching = {});

private:
    // Tests reach the session through a seam of their own.
    friend class IMAPClientTestPeer;
    using Reply = IMAPSession::Reply;

    // Whether a refused sign-in reply names a sign-in failure on its tagged status line, by its
    // response code or its text.
    static bool signInFailed(const Reply &reply, const QString &tag);
    void refuseIfUnsendable(QStringView text, IMAPWire::Argument argument) const;
    // The bounds of every reply read here, tied to this session's abandon flag.
    IMAPWire::ReadLimits readLimits() const { return {.abandoned = &m_session.abandonedFlag()}; }
    // One IDLE cycle on the selected inbox; whether it saw a change.
    bool idleCycle(const std::stop_token &stop);

    IMAPSession m_session;
    MailProvider m_activeProvider = MailProvider::custom;
    MailAuthMethod m_activeAuthMethod = MailAuthMethod::appPassword;
    QHash<QUuid, QList<ListedMailbox>> m_mailboxCache; // by account id
    std::optional<QSet<QString>> m_capabilities;       // named at the session's sign-in
};

} // namespace tavix
