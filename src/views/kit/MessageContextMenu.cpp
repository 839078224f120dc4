#include "views/kit/MessageContextMenu.h"

#include "core/mail/MailThreadKey.h"
#include "core/model/SnoozePreset.h"
#include "core/model/UnsubscribeInfo.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "services/actions/ActionEngine.h"
#include "services/calendar/AgendaController.h"
#include "services/features/FeatureEngine.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "views/kit/SnoozeMenuButtons.h"
#include "views/kit/SymbolGlyph.h"

#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace tavix {

namespace {

const QList<MailFolder> destinations{MailFolder::inbox, MailFolder::sent, MailFolder::drafts, MailFolder::archive,
                                     MailFolder::trash};

// A menu's icons take the colour of its text.
QIcon menuIcon(const QMenu &menu, const QString &symbol)
{
    return symbolIcon(symbol, menu.palette().color(QPalette::Text));
}

// A note made from the message, through the notes controller, which shows it in the notes pane.
void saveToNotes(const MailMessage &m)
{
    const QString body = MessagePreview::plainTextForReply(m.bodyText, m.bodyHTML, m.preview);
    const QString sender = m.fromName + QStringLiteral(" <") + m.fromEmail + u'>';
    const QLocale locale;
    const QDateTime at = m.date.toDateTime().toLocalTime();
    const QString dateText =
        locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) + u' ' + locale.toString(at.time(), locale.timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss")));
    NotesController::shared().createNoteFromEmail(m.id, emailTitle(m), sender, dateText, body);
}

// The times are the store's present moment, read as the menu is built.
void addPresetItems(QMenu &menu, MailStore &store, std::function<void(SnoozePreset)> chosen)
{
    SnoozeMenuButtons::add(menu, &store, store.timeNow(), store.userCalendar(), std::move(chosen));
}

void addBucketMenu(QMenu &parent, MailStore &store, QStringList ids, bool withRemove, const QString &title)
{
    QMenu *menu = parent.addMenu(title);
    if (withRemove)
        menu->addAction(QStringLiteral("Remove from Bucket"), &store,
                        [&store, ids] { store.actionEngine().userMoveToBucket(ids, std::nullopt); });
    for (const BucketCategory &category : store.bucketCategories()) {
        QMenu *sub = menu->addMenu(category.name);
        for (const BucketSubItem &bucket : category.subBuckets) {
            const QUuid id = bucket.id;
            sub->addAction(bucket.name, &store, [&store, ids, id] { store.actionEngine().userMoveToBucket(ids, id); });
        }
    }
}

void openStep(MailStore &store, const MailMessage &m, bool opensInCluster)
{
    if (opensInCluster)
        store.openClusterMessage(m.id);
    else
        store.selectMessage(m.id);
}

void buildBulk(QMenu &menu, MailStore &store)
{
    const QList<MailMessage> selected = store.multiSelectedMessages();
    const QString n = QString::number(store.multiSelectedIds().size());
    const bool anyUnread = std::any_of(selected.begin(), selected.end(), [](const MailMessage &m) { return m.unread; });
    const bool anyRead = std::any_of(selected.begin(), selected.end(), [](const MailMessage &m) { return !m.unread; });
    if (anyUnread)
        menu.addAction(QStringLiteral("Mark %1 as Read").arg(n), &store,
                       [&store] { store.actionEngine().bulkMarkRead(false); });
    if (anyRead)
        menu.addAction(QStringLiteral("Mark %1 as Unread").arg(n), &store,
                       [&store] { store.actionEngine().bulkMarkRead(true); });
    menu.addAction(QStringLiteral("Star %1").arg(n), &store, [&store] { store.actionEngine().bulkStar(true); });
    menu.addAction(QStringLiteral("Unstar %1").arg(n), &store, [&store] { store.actionEngine().bulkStar(false); });
    addPresetItems(*menu.addMenu(QStringLiteral("Snooze %1").arg(n)), store,
                   [&store](SnoozePreset preset) { store.featureEngine().snoozeSelected(preset); });
    menu.addSeparator();
    const QStringList multi(store.multiSelectedIds().begin(), store.multiSelectedIds().end());
    MessageContextMenu::addSendToFolderMenu(menu, store, multi, std::nullopt, QStringLiteral("Send %1 to").arg(n));
    addBucketMenu(menu, store, store.selectionTargetIds(), true, QStringLiteral("Move %1 to Bucket").arg(n));
    menu.addAction(QStringLiteral("Archive %1").arg(n), &store,
                   [&store] { store.actionEngine().userArchive(store.selectionTargetIds()); });
    QList<MailFolder> folders;
    for (const MailMessage &m : selected)
        folders.append(m.folder);
    menu.addAction(MessageContextMenu::bulkDeleteTitle(folders), &store,
                   [&store] { MessageContextMenu::deleteAsking(store, store.selectionTargetIds()); });
}

void buildSingle(QMenu &menu, MailStore &store, const MailMessage &m, bool opensInCluster)
{
    const bool draft = m.folder == MailFolder::drafts;
    const bool mindful = m.folder == MailFolder::mindful;
    menu.addAction(QStringLiteral("Open"), &store, [&store, m, opensInCluster] {
        if (m.folder == MailFolder::drafts)
            store.sendEngine().editDraft(m);
        else
            openStep(store, m, opensInCluster);
    });
    if (!draft)
        menu.addAction(QStringLiteral("Open in New Window"), &store, [&store, id = m.id] { store.openMessageInOwnWindow(id); });
    menu.addAction(QStringLiteral("Open in Tarn Bot"), &store, [&store, m] { store.openInTarnBot(m, std::nullopt); });
    menu.addAction(QStringLiteral("Send to Tarn Bot Agent Email…"), &store,
                   [&store, m] { store.beginTarnBotDispatch(m, std::nullopt); });
    menu.addAction(m.unread ? QStringLiteral("Mark Read") : QStringLiteral("Mark Unread"), &store,
                   [&store, id = m.id] { store.actionEngine().toggleRead(id); });
    menu.addAction(m.starred ? QStringLiteral("Unstar") : QStringLiteral("Star"), &store,
                   [&store, id = m.id] { store.actionEngine().toggleStar(id); });
    if (m.snoozeUntil && *m.snoozeUntil > store.timeNow())
        menu.addAction(QStringLiteral("Unsnooze"), &store, [&store, id = m.id] { store.featureEngine().unsnooze(id); });
    else
        addPresetItems(*menu.addMenu(QStringLiteral("Snooze")), store,
                       [&store, id = m.id](SnoozePreset preset) { store.featureEngine().snooze(id, preset); });
    menu.addAction(store.vipSenders().contains(m.fromEmail.toLower()) ? QStringLiteral("Remove VIP")
                                                                       : QStringLiteral("Mark sender as VIP"),
                   &store, [&store, m] { store.featureEngine().toggleVIP(m); });
    menu.addAction(store.mutedThreads().contains(MailThreadKey::conversationKey(m)) ? QStringLiteral("Unmute thread")
                                                                                    : QStringLiteral("Mute thread"),
                   &store, [&store, m] { store.featureEngine().toggleMuteThread(m); });
    if (store.featureEngine().hasFollowUp(m.id))
        menu.addAction(QStringLiteral("Clear follow-up"), &store,
                       [&store, id = m.id] { store.featureEngine().removeFollowUp(id); });
    else
        addPresetItems(*menu.addMenu(QStringLiteral("Remind me to follow up")), store,
                       [&store, m](SnoozePreset preset) { store.featureEngine().addFollowUp(m, preset); });
    if (UnsubscribeInfo::parse(m.listUnsubscribe))
        menu.addAction(QStringLiteral("Unsubscribe"), &store, [&store, m] { store.unsubscribe(m); });
    menu.addSeparator();
    if (draft) {
        menu.addAction(QStringLiteral("Send"), &store, [&store, m] { store.sendEngine().sendDraft(m); });
    } else {
        menu.addAction(QStringLiteral("Reply"), &store, [&store, m, opensInCluster] {
            openStep(store, m, opensInCluster);
            store.sendEngine().openCompose(m);
        });
        if (m.canReplyAll())
            menu.addAction(QStringLiteral("Reply All"), &store, [&store, m, opensInCluster] {
                openStep(store, m, opensInCluster);
                store.sendEngine().openComposeReplyAll(m);
            });
        menu.addAction(QStringLiteral("Forward"), &store, [&store, m, opensInCluster] {
            openStep(store, m, opensInCluster);
            store.sendEngine().openComposeForward(m);
        });
    }
    if (!mindful)
        menu.addAction(QStringLiteral("Save to Davivov"), &store,
                       [&store, id = m.id] { store.actionEngine().duplicateToMindful(id); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Save to Notes"), &store, [m] { saveToNotes(m); });
    menu.addAction(QStringLiteral("Turn into Task"), &store, [m] {
        const QString subject = emailTitle(m);
        AgendaController::shared().addTask(subject.isEmpty() ? QStringLiteral("Follow up") : subject, std::nullopt, m.id,
                                           subject);
        ToastCenter::shared().show(QStringLiteral("Added to Tasks"), QStringLiteral("checklist"));
    });
    menu.addAction(QStringLiteral("Add to Calendar…"), &store, [&store, m] { store.beginAddToCalendar(m, std::nullopt); });
    menu.addSeparator();
    addBucketMenu(menu, store, {m.id}, m.bucketSubId.has_value(), QStringLiteral("Move to Bucket"));
    if (!mindful)
        MessageContextMenu::addSendToFolderMenu(menu, store, {m.id}, m.folder, QStringLiteral("Send to"));
    if (m.folder == MailFolder::archive)
        menu.addAction(QStringLiteral("Move to Inbox"), &store,
                       [&store, id = m.id] { store.actionEngine().userMoveToInbox({id}); });
    else
        menu.addAction(QStringLiteral("Archive"), &store,
                       [&store, id = m.id] { store.actionEngine().userArchive({id}); });
    menu.addAction(MessageContextMenu::singleDeleteTitle(m.folder), &store,
                   [&store, id = m.id] { MessageContextMenu::deleteAsking(store, {id}); });
}

} // namespace

QString MessageContextMenu::singleDeleteTitle(MailFolder folder)
{
    switch (folder) {
    case MailFolder::mindful:
        return QStringLiteral("Remove from Davivov");
    case MailFolder::drafts:
        return QStringLiteral("Discard Draft");
    case MailFolder::trash:
        return QStringLiteral("Delete Permanently");
    default:
        return QStringLiteral("Move to Trash");
    }
}

QString MessageContextMenu::bulkDeleteTitle(const QList<MailFolder> &targetFolders)
{
    qsizetype toTrash = 0;
    qsizetype permanent = 0;
    qsizetype mindful = 0;
    for (MailFolder folder : targetFolders) {
        if (folder == MailFolder::trash)
            ++permanent;
        else if (folder == MailFolder::mindful)
            ++mindful;
        else
            ++toTrash;
    }
    QStringList parts;
    if (toTrash > 0)
        parts.append(QStringLiteral("Move %1 to Trash").arg(toTrash));
    if (permanent > 0)
        parts.append(QStringLiteral("Delete %1 Permanently").arg(permanent));
    if (mindful > 0)
        parts.append(QStringLiteral("Remove %1 from Davivov").arg(mindful));
    if (parts.isEmpty())
        return QStringLiteral("Move 0 to Trash");
    return parts.join(QStringLiteral(", "));
}

bool MessageContextMenu::isBulk(const MailStore &store, const MailMessage &message)
{
    return store.multiSelectedIds().size() >= 2 && store.multiSelectedIds().contains(message.id);
}

std::unique_ptr<QMenu> MessageContextMenu::build(MailStore &store, const MailMessage &message, bool opensInCluster,
                                                 QWidget *parent)
{
    auto menu = std::make_unique<QMenu>(parent);
    if (isBulk(store, message))
        buildBulk(*menu, store);
    else
        buildSingle(*menu, store, message, opensInCluster);
    return menu;
}

void MessageContextMenu::addSendToFolderMenu(QMenu &parent, MailStore &store, QStringList ids,
                                             std::optional<MailFolder> excluding, const QString &title)
{
    QMenu *menu = parent.addMenu(title);
    for (MailFolder folder : destinations) {
        if (excluding == folder)
            continue;
        menu->addAction(menuIcon(*menu, icon(folder)), label(folder), &store,
                        [&store, ids, folder] { store.actionEngine().userMoveToFolder(ids, folder); });
    }
}

void MessageContextMenu::deleteAsking(MailStore &store, const QStringList &ids)
{
    qsizetype permanent = 0;
    for (const QString &id : ids)
        if (const auto m = store.message(id); m && m->folder == MailFolder::trash)
            ++permanent;
    if (permanent > 0 && !confirmPermanentDeletion()(permanent))
        return;
    store.actionEngine().userDelete(ids);
}

std::function<bool(qsizetype)> &MessageContextMenu::confirmPermanentDeletion()
{
    static std::function<bool(qsizetype)> ask = [](qsizetype count) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete Permanently"),
                        count == 1 ? QStringLiteral("Delete this message permanently?")
                                   : QStringLiteral("Delete %1 messages permanently?").arg(count),
                        QMessageBox::Cancel);
        box.setInformativeText(QStringLiteral("This can't be undone."));
        QAbstractButton *remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == remove;
    };
    return ask;
}

} // namespace tavix
