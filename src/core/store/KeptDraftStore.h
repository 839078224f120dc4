#pragma once

// Drafts that could be neither saved to the server nor handed back to a busy compose window, kept
// on this computer in "unsaved-drafts.json" (oldest first) until compose is free to reopen them.
// Every operation reads the whole file and writes it back whole under one process-wide lock, so
// any thread may call. A file that is present but unreadable is never written: operations then
// act as if it were empty and change nothing, until a later read succeeds.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::KeptDraftStore {

// The stored copy of a ComposeDraft, every field kept; attachments lose their ids.
struct Snapshot {
    struct Attachment {
        QString filename{};
        QString mimeType{};
        QByteArray data{};

        friend bool operator==(const Attachment &a, const Attachment &b);
    };

    QUuid accountId{};
    std::optional<QString> fromAddressOverride{};
    QString to{};
    QString cc{};
    QString bcc{};
    QString subject{};
    QString body{};
    QString richBodyHTML{};
    ComposeKind kind = ComposeKind::newMessage;
    bool plainTextOnly = false;
    std::optional<QString> sourceDraftMessageId{};
    QList<Attachment> attachments{};
    std::optional<QByteArray> signatureImageData{};
    std::optional<MailMessage> referenceMessage{};
    QSet<QString> offeredForwardFiles{}; // stored only when not empty, so older files still read

    static Snapshot capture(const ComposeDraft &draft);
    // Each attachment gets a new id.
    ComposeDraft composeDraft() const;

    QJsonObject toJson() const;
    static Snapshot fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const Snapshot &a, const Snapshot &b);
};

struct Record {
    QUuid id{};
    Snapshot draft{};

    QJsonObject toJson() const;
    static Record fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const Record &a, const Record &b) = default;
};

struct KeptDraft {
    QUuid id{};
    ComposeDraft draft{};
};

// Keeps the draft at the end of the list; its new id, or nothing when it could not be kept.
std::optional<QUuid> append(const ComposeDraft &draft);
// The oldest kept draft, left in place; nothing when there is none or the file is unreadable.
std::optional<KeptDraft> first();
// Removes every record with that id (rewriting the file even when none matched); nothing while
// the last read found the file unreadable.
void remove(const QUuid &id);

} // namespace tavix::KeptDraftStore
