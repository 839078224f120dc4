/*
 * Serves the menu bar's message list and its short-lived note, and handles leaving demo mode.
 * Opening a message from the menu bar first resets the view to the plain inbox over all accounts,
 * then selects it. A note is set at once and cleared by a coroutine that holds the store only
 * weakly and can be cancelled.
 */
#include "services/state/MailState.h"

#include "core/store/DemoMailData.h"
#include "core/store/SettingsStore.h"
#include "platform/Clock.h"
#include "services/mailviews/MenuBarList.h"

#include <chrono>

namespace tavix {

QList<MailMessage> MailState::menuBarMessages() const
{
    return MenuBarList::rows(m_messages, m_vipSenders, currentTime());
}

void MailState::openFromMenuBar(const MailMessage &message)
{
    if (m_specialView)
        setSpecialView(std::nullopt);
    setSelectedAccountId(std::nullopt);
    if (m_selectedFolder != MailFolder::inbox)
        setSelectedFolder(MailFolder::inbox);
    setSelectedBucketSubId(std::nullopt);
    setSelectedPersonEmail(std::nullopt);
    setSelectedMessageId(message.id);
}

void MailState::flashMenuBarNote(const QString &note)
{
    setMenuBarRefreshNote(note);
    // Without this, a note shown at 0 ms would wipe one shown at 1000 ms after only 800 ms;
    // cancelled, it leaves the newer note its full 1800 ms.
    if (m_menuBarNoteTask)
        m_menuBarNoteTask->cancel();
    const TaskHandle task;
    m_menuBarNoteTask = task;
    clearMenuBarNoteLater(this, task);
}

QCoro::Task<void> MailState::clearMenuBarNoteLater(QPointer<MailState> store, TaskHandle task)
{
    co_await Clock::shared().sleep(std::chrono::milliseconds(1800));
    if (task.isCancelled() || !store)
        co_return;
    store->setMenuBarRefreshNote(std::nullopt);
}

void MailState::disableDemoMode()
{
    if (!m_usingDemo)
        return;
    SettingsStore::saveDemoOptIn(false);
    setUsingDemo(false);
    if (m_accounts.isEmpty()) {
        setMessages({});
    } else {
        // An account came in while demo mode was on: only the demo mail goes.
        QList<MailMessage> kept = DemoMailData::withoutDemoMail(m_messages);
        // An equal size is taken to mean nothing was dropped, which spares a write of the array.
        if (kept.size() != m_messages.size())
            setMessages(std::move(kept));
    }
    setSelectedMessageId(std::nullopt);
    setMultiSelectedIds({});
    updateDockBadge();
}

void MailState::setUsingDemo(bool on)
{
    // displayAccounts() picks its list by this flag, so flipping it changes the accounts shown as
    // well.
    if (write(m_usingDemo, on, &MailState::statusChanged))
        Q_EMIT accountsChanged();
}

const QList<MailAccount> &MailState::displayAccounts() const
{
    return m_usingDemo ? DemoMailData::accounts() : m_accounts;
}

QList<MailState::AttachmentRef> MailState::allAttachments() const
{
    return AttachmentRef::listAll(m_messages);
}

} // namespace tavix
