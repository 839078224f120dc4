#pragma once

// The context menu of a message row, in its single form or, on a message of a multi-selection of
// two or more, its bulk form; and the move-to-folder submenu. Built fresh from the store each
// time it opens; every entry calls a store operation.

#include "core/model/MailModels.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace tavix {

class MailStore;

namespace MessageContextMenu {

QString singleDeleteTitle(MailFolder folder);
// Named from every target: what goes to Trash, what is deleted for good and what leaves Davivov.
QString bulkDeleteTitle(const QList<MailFolder> &targetFolders);
// True when the menu shows its bulk form for this message.
bool isBulk(const MailStore &store, const MailMessage &message);
std::unique_ptr<QMenu> build(MailStore &store, const MailMessage &message, bool opensInCluster, QWidget *parent);
// The five move targets, leaving out `excluding`.
void addSendToFolderMenu(QMenu &parent, MailStore &store, QStringList ids, std::optional<MailFolder> excluding,
                         const QString &title);
// Deletes the messages, first asking when any of them would be deleted for good.
void deleteAsking(MailStore &store, const QStringList &ids);
// Asks before messages are deleted for good; tests answer for the user.
std::function<bool(qsizetype count)> &confirmPermanentDeletion();

} // namespace MessageContextMenu

} // namespace tavix
