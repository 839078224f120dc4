#pragma once

// The edits the sidebar makes to the bucket categories, as changes to a list the caller owns and
// then saves. Each edit returns whether it changed anything: an id that matches nothing, an empty
// sub-bucket name or a move that leaves the order as it was changes nothing, and nothing is saved.
// Items are found by id, first match. Pure; any thread.

#include "core/model/BucketModels.h"
#include "core/model/MailModels.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::BucketEdits {

// "Life" for the first Life category, "Life 2" while one exists, and so on. Only templates are
// counted, never names, so a renamed Life still counts and a custom category counts as Other.
BucketCategory fromTemplate(const QList<BucketCategory> &categories, BucketTemplate bucketTemplate);
// An empty Other category; a name that is blank once trimmed becomes "New Category".
BucketCategory custom(const QString &name);

bool addSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QString &name);
// Puts the dragged category directly above the target, or last when the target is gone.
bool moveAbove(QList<BucketCategory> &categories, const QUuid &draggedId, const QUuid &targetId);
bool moveToTop(QList<BucketCategory> &categories, const QUuid &categoryId);
bool toggleCollapsed(QList<BucketCategory> &categories, const QUuid &categoryId);
// Names are stored exactly as given.
bool renameCategory(QList<BucketCategory> &categories, const QUuid &categoryId, const QString &name);
bool renameSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QUuid &subId, const QString &name);
// Removes every category with the id; the sub-bucket ids of the first one, which messages lose
// their filing to. Nothing when no category has the id.
std::optional<QSet<QUuid>> removeCategory(QList<BucketCategory> &categories, const QUuid &categoryId);
// Removes every sub-bucket with the id from the first category with `categoryId`; false only when
// there is no such category.
bool removeSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QUuid &subId);

bool holdsSub(const QList<BucketCategory> &categories, const QUuid &subId);
// Every folder and account alike, Trash and Davivov copies included.
qint64 filedCount(const QList<MailMessage> &messages, const QUuid &subId);
// Positions of the messages filed into any of the sub-buckets.
QList<qsizetype> filedPositions(const QList<MailMessage> &messages, const QSet<QUuid> &subIds);

} // namespace tavix::BucketEdits
