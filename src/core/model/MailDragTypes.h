#pragma once

// What the user drags inside the main window: a message, a bucket category or a sidebar section.
// A drag carries just the one string as plain text, so a drop target gets an id and looks it up
// in the store; text dropped from anywhere else becomes a payload too, and simply finds nothing.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

namespace tavix {

struct MailMessageDrag {
    QString messageId{};

    static MailMessageDrag message(QString messageId) { return MailMessageDrag{std::move(messageId)}; }

    // The plain text the drag exports, and the payload any dropped plain text imports as.
    QString transferText() const { return messageId; }
    static MailMessageDrag fromTransferText(QString text) { return MailMessageDrag{std::move(text)}; }

    QJsonObject toJson() const;
    // The key "messageId" is required; throws StoredFormError.
    static MailMessageDrag fromJson(const QJsonValue &value);

    friend bool operator==(const MailMessageDrag &a, const MailMessageDrag &b);
};

size_t qHash(const MailMessageDrag &drag, size_t seed = 0);

struct BucketCategoryDrag {
    QString categoryId{}; // the category's UUID, upper-case, as a drag from our own list carries it

    static BucketCategoryDrag category(const QUuid &categoryId);

    QString transferText() const { return categoryId; }
    static BucketCategoryDrag fromTransferText(QString text) { return BucketCategoryDrag{std::move(text)}; }

    QJsonObject toJson() const;
    static BucketCategoryDrag fromJson(const QJsonValue &value);

    friend bool operator==(const BucketCategoryDrag &a, const BucketCategoryDrag &b);
};

size_t qHash(const BucketCategoryDrag &drag, size_t seed = 0);

struct SidebarSectionDrag {
    QString section{}; // "folders", "tools" or "buckets"

    static SidebarSectionDrag named(QString section) { return SidebarSectionDrag{std::move(section)}; }

    QString transferText() const { return section; }
    static SidebarSectionDrag fromTransferText(QString text) { return SidebarSectionDrag{std::move(text)}; }

    QJsonObject toJson() const;
    static SidebarSectionDrag fromJson(const QJsonValue &value);

    friend bool operator==(const SidebarSectionDrag &a, const SidebarSectionDrag &b);
};

size_t qHash(const SidebarSectionDrag &drag, size_t seed = 0);

} // namespace tavix
