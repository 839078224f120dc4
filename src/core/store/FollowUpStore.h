#pragma once

// Follow-up reminders, kept as JSON data under "tavixmail.followups". An unset or undecodable
// value reads as no reminders and is replaced by the next save. Main thread only; nothing throws.

#include "core/base/Date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tavix {

struct FollowUpItem {
    QUuid id{};
    QString messageId{}; // "sent:" and the Outbox item's id for a reminder on sent mail
    QUuid accountId{};
    QString subject{};
    QString sender{};
    std::optional<QString> threadMessageId{}; // the message's Message-ID, when it has one
    Date dueDate{};
    Date createdAt{};
    std::optional<bool> isSentNudge{};        // true on reminders set on sent mail
    std::optional<QStringList> recipients{};  // where such mail went

    bool isDue(Date now = Date::now()) const { return dueDate <= now; }
    // Lower-cased, trimmed of spaces and tabs, every leading "re:", "fwd:" and "fw:" removed, so
    // "Re: FW: re:Hello" gives "hello": how answers to a reminded message are recognised.
    static QString normalizedSubject(const QString &subject);

    QJsonObject toJson() const;
    static FollowUpItem fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const FollowUpItem &a, const FollowUpItem &b);
};

size_t qHash(const FollowUpItem &item, size_t seed = 0);

namespace FollowUpStore {
QList<FollowUpItem> load();
void save(const QList<FollowUpItem> &items);
} // namespace FollowUpStore

} // namespace tavix
