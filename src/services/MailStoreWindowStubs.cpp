#include "services/MailStore.h"

// Members the window calls whose real bodies belong to other parts of the store. Each body here is
// the least that keeps the window usable until the real one replaces it.

namespace tavix {

void MailStore::selectAccount(std::optional<QUuid> accountId)
{
    setSelectedAccountId(accountId);
}

void MailStore::selectFolder(MailFolder folder)
{
    setSpecialView(std::nullopt);
    setSelectedBucketSubId(std::nullopt);
    setSelectedFolder(folder);
}

void MailStore::selectMessage(std::optional<QString> messageId)
{
    setSelectedMessageId(std::move(messageId));
}

void MailStore::selectNextMessage() {}
void MailStore::selectPreviousMessage() {}

void MailStore::showSnoozed()
{
    setSpecialView(TavixSpecialView::snoozed);
}

void MailStore::showAllMail()
{
    setSpecialView(TavixSpecialView::allMail);
}

void MailStore::showFocused()
{
    setSpecialView(TavixSpecialView::focused);
}

void MailStore::showFollowUps()
{
    setSpecialView(TavixSpecialView::followUps);
}

void MailStore::toggleLayoutMode()
{
    setLayoutMode(layoutMode() == AppLayoutMode::cluster ? AppLayoutMode::standard : AppLayoutMode::cluster);
}

void MailStore::moveSidebarSection(SidebarSection, SidebarSection) {}

bool MailStore::isAllInboxes() const
{
    return !selectedAccountId();
}

bool MailStore::showsAllMailFolder() const
{
    return false;
}

QStringList MailStore::selectionTargetIds() const
{
    if (!multiSelectedIds().isEmpty())
        return QStringList(multiSelectedIds().begin(), multiSelectedIds().end());
    return selectedMessageId() ? QStringList{*selectedMessageId()} : QStringList{};
}

QList<MailMessage> MailStore::multiSelectedMessages() const
{
    QList<MailMessage> result;
    for (const MailMessage &m : messages())
        if (multiSelectedIds().contains(m.id))
            result.append(m);
    return result;
}

void MailStore::openAppSettings()
{
    setShowAppSettings(true);
}

void MailStore::openAccountSettings(const QUuid &accountId)
{
    setAccountSettingsId(accountId);
}

void MailStore::openDigest() {}
void MailStore::openCompose(std::optional<MailMessage>) {}
void MailStore::openComposeReplyAll(const MailMessage &) {}
void MailStore::openComposeForward(const MailMessage &) {}
void MailStore::replyToSelected() {}
void MailStore::replyAllToSelected() {}
void MailStore::forwardSelected() {}
void MailStore::editDraft(const MailMessage &) {}
void MailStore::sendDraft(const MailMessage &) {}
void MailStore::openMessageInOwnWindow(const QString &) {}
void MailStore::openClusterMessage(const QString &) {}
void MailStore::userArchive(const QStringList &) {}
void MailStore::userDelete(const QStringList &) {}
void MailStore::userMoveToInbox(const QStringList &) {}
void MailStore::userMoveToFolder(const QStringList &, MailFolder) {}
void MailStore::userMoveToBucket(const QStringList &, std::optional<QUuid>) {}
void MailStore::moveMessageToFolder(const QString &, MailFolder) {}
void MailStore::duplicateToMindful(const QString &) {}
void MailStore::applySavedSearch(const SavedSearch &) {}
void MailStore::removeSavedSearch(const QUuid &) {}
void MailStore::setAccountColor(const QUuid &, qint64) {}
void MailStore::deleteAccount(const QUuid &) {}

QCoro::Task<void> MailStore::syncAccount(QUuid)
{
    co_return;
}

void MailStore::toggleVIP(const MailMessage &) {}
void MailStore::toggleMuteThread(const MailMessage &) {}

bool MailStore::hasFollowUp(const QString &) const
{
    return false;
}

void MailStore::removeFollowUp(const QString &) {}
void MailStore::unsnooze(const QString &) {}
void MailStore::unsubscribe(const MailMessage &) {}
void MailStore::snooze(const QString &, Date) {}
void MailStore::snoozeSelected(SnoozePreset) {}
void MailStore::addFollowUp(const MailMessage &, Date) {}
void MailStore::openInTarnBot(const MailMessage &, std::optional<QString>) {}
void MailStore::beginTarnBotDispatch(const MailMessage &, std::optional<QString>) {}
void MailStore::beginAddToCalendar(const MailMessage &, std::optional<QString>) {}

} // namespace tavix
