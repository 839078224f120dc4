#pragma once

// The Outbox: every message handed over for sending and not yet known to be sent (waiting out its
// undo-send window, scheduled, or failed and waiting for a retry), kept in "outbox.json" in the
// application folder. The file is the authority: every change re-reads it, edits the list and
// writes it back whole. A file that is present but unreadable is never replaced: writes are
// refused until a later load succeeds or finds no file. Any thread: each operation runs whole
// before the next begins.

#include "core/base/Date.h"
#include "core/base/RawValueEnum.h"
#include "core/model/MailModels.h"

#include <QByteArray>
#include <QException>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

enum class OutboxState {
    scheduled, // waiting for its send time, the undo-send window included
    failed,    // the last send failed; waits for a manual send
    sending,   // handed to the SMTP server; found so at start-up, it may have gone out
};

template <>
struct RawValues<OutboxState> {
    static constexpr bool listable = false;
    static constexpr std::array<std::pair<OutboxState, QStringView>, 3> cases{{
        {OutboxState::scheduled, u"scheduled"},
        {OutboxState::failed, u"failed"},
        {OutboxState::sending, u"sending"},
    }};
};

struct OutboxAttachment {
    QString filename{};
    QString mimeType{};
    QByteArray data{};

    // The compose attachment's id is not kept; turning it back makes a new one.
    static OutboxAttachment from(const ComposeAttachment &attachment);
    ComposeAttachment composeAttachment() const;

    QJsonObject toJson() const;
    static OutboxAttachment fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const OutboxAttachment &a, const OutboxAttachment &b);
};

size_t qHash(const OutboxAttachment &attachment, size_t seed = 0);

struct OutboxItem {
    QUuid id{};
    QUuid accountId{}; // the sending account
    QString to{};
    QString cc{};
    QString bcc{};
    QString subject{};
    QString plainBody{};
    std::optional<QString> htmlBody{};
    QList<OutboxAttachment> attachments{};
    Date sendAt{};
    Date createdAt{};
    OutboxState state = OutboxState::scheduled;
    std::optional<QString> lastError{}; // the sentence of the last failed send
    std::optional<QString> inReplyTo{};
    std::optional<QStringList> references{};
    std::optional<QString> fromOverride{}; // a sending address instead of the account's own

    QJsonObject toJson() const;
    // Throws StoredFormError: every field but the optional ones is required, nothing defaulted.
    static OutboxItem fromJson(const QJsonValue &value);

    friend bool operator==(const OutboxItem &a, const OutboxItem &b);
};

size_t qHash(const OutboxItem &item, size_t seed = 0);

// Thrown by the writes; callers report it in their own words.
class OutboxStoreError : public QException {
public:
    enum class Case {
        unreadable,  // the file could not be read at the last load, so writes are refused
        writeFailed, // encoding or writing failed; the file keeps its previous content
    };

    explicit OutboxStoreError(Case errorCase) : m_case(errorCase) {}
    Case errorCase() const { return m_case; }

    const char *what() const noexcept override;
    OutboxStoreError *clone() const override { return new OutboxStoreError(*this); }
    void raise() const override { throw *this; }

private:
    Case m_case;
};

namespace OutboxStore {

// The items sorted by send time, earliest first (ties keep their file order). A missing file is
// an empty Outbox; an unreadable one reads as empty and sets refusedOverwrite().
QList<OutboxItem> load();
// Writes the whole list in the order given. Throws OutboxStoreError.
void save(const QList<OutboxItem> &items);
// Appends the item to the file's list (no check for its id). Throws OutboxStoreError.
void add(const OutboxItem &item);
// Replaces the first item with the same id. False when the file holds no such item (it was sent,
// cancelled or removed meanwhile, and must not come back) or was not rewritten (refused, unreadable
// or a failed write); the caller decides what that means.
bool update(const OutboxItem &item);
// Records the item as being handed to the server, provided the file still holds it in the state
// the caller last saw (`expected`). False when it is gone (sent or cancelled meanwhile), its state
// has changed, or the file was not rewritten: the caller then must not send it.
bool markSending(const QUuid &id, OutboxState expected);
// Removes every item with that id. False when the file could not be rewritten: the item has been
// sent, so it is then remembered as sent for the rest of the run and never loaded again, and the
// caller reports the failure.
bool remove(const QUuid &id);

// True while the last load found the file present but unreadable.
bool refusedOverwrite();

} // namespace OutboxStore
} // namespace tavix
