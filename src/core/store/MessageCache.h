#pragma once

// The mail of every server account kept on disk between runs, so the app opens on the last known
// mailbox and shows saved mail while servers are unreachable: messages.json in the application
// folder, every message but the Davivov copies (they have their own file). Nothing is kept in
// memory; the file and one user default are the only state.

#include "core/model/MailModels.h"
#include "core/base/SerialQueue.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

// What reading messages.json found.
struct MessageCacheLoad {
    enum class Kind { messages, empty, unreadable };

    Kind kind = Kind::empty;
    QList<MailMessage> messages{}; // only for `messages`; may be empty

    static MessageCacheLoad loaded(QList<MailMessage> messages) { return {Kind::messages, std::move(messages)}; }
    static MessageCacheLoad empty() { return {Kind::empty, {}}; }
    static MessageCacheLoad unreadable() { return {Kind::unreadable, {}}; }

    friend bool operator==(const MessageCacheLoad &, const MessageCacheLoad &) = default;
};

// What stays in the cache. Pure except for the attachment purge; the store runs these on its own
// thread before it hands a snapshot to the save queue.
namespace MessageCachePolicy {

inline constexpr qsizetype messagesPerAccount = 500;

// Davivov copies first (all of them, in input order), then per account its pinned messages in
// input order and the newest of the rest, up to 500 in all unless more than 500 are pinned. No
// message is changed.
QList<MailMessage> trim(const QList<MailMessage> &messages, const QSet<QString> &pinnedIds);
// Whether trim() would drop anything: some account holds more than 500 messages outside Davivov.
// A count only, so the common case costs no copy of the list.
bool needsTrim(const QList<MailMessage> &messages);
QSet<QString> evictedIds(const QList<MailMessage> &before, const QList<MailMessage> &after);
// The trim of these messages worked out ahead, on any thread, by whoever already holds a copy of
// them: written later only while the messages and the pinned ids are still these.
struct TrimPlan {
    QSet<QString> pinnedIds{};
    bool needed = false;         // false: nothing to drop, kept and evicted are empty
    QList<MailMessage> kept{};   // what trim() keeps
    QList<MailMessage> evicted{}; // the messages it drops, whose attachment files go too
};
TrimPlan planTrim(const QList<MailMessage> &messages, QSet<QString> pinnedIds);
// Deletes the attachment files of a message the trim removed. Failures are ignored.
void purgeAttachments(const MailMessage &message);

} // namespace MessageCachePolicy

namespace MessageCache {

// The text the store shows when the load found the file unreadable; it then saves no snapshot for
// the rest of the run, so the file stays for the user to repair.
inline const QString unreadableSentence = QStringLiteral("Couldn't read saved mail. The mailbox file was left unchanged.");
// The version of the stored-text cleaning; a load from an older version rewrites the file once.
inline constexpr qint64 textNormalizationVersion = 6;

// Writes every message but the Davivov copies, with cleaned texts. Always writes (refusing is the
// caller's duty); an encoding or write failure leaves the previous file and is not reported.
void save(const QList<MailMessage> &messages);
// The same write for the store's own saves, which tell the user and try again: a failure throws
// FileError, and the previous file stays whole.
void write(const QList<MailMessage> &messages);
// Never throws; may rewrite the file once when the stored texts predate the current cleaning.
MessageCacheLoad loadState();
// Rewrites the file without the account's messages, and only after a good load, so a missing or
// unreadable file is left alone.
void remove(const QUuid &accountId);

// Subject and sender name replaced by their cleaned form unless that is empty; the preview always.
MailMessage normalizeStoredTextFields(MailMessage message);

// A JSON array of message records, or nothing when the bytes or any one record do not decode.
std::optional<QList<MailMessage>> decodeMessages(const QByteArray &bytes);
QByteArray encodeMessages(const QList<MailMessage> &messages);

} // namespace MessageCache

// The store's one serial queue for messages.json. Removing an account runs on it too, behind any
// snapshot queued earlier, so an older snapshot can never bring the removed account's mail back.
class MessageCacheSaveQueue {
public:
    MessageCacheSaveQueue() = default;

    // Takes its own copy of the list; the caller never waits for the disk.
    void save(QList<MailMessage> messages);
    void remove(const QUuid &accountId);
    void waitUntilIdle() { m_queue.waitUntilIdle(); }

private:
    SerialQueue m_queue{QStringLiteral("com.hollowfen.mail.cache-save")};
};

} // namespace tavix
