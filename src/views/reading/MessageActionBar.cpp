/*
 * Builds the row of buttons for one open message and carries out their presses.
 * messageActionButtons decides from the message's state which buttons there are and in what order,
 * without touching a widget; setMessage replaces the whole row from that list on each call; run
 * sends a press to the store's engines, the printer or the find bar. The vault menu is the one
 * widget kept from row to row, and its place hangs on the archive button.
 */
#include "views/reading/MessageActionBar.h"

#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/MessageContextMenu.h"
#include "views/reading/EmailPrinter.h"
#include "views/reading/OpenMessageFind.h"
#include "views/reading/TavixVaultMessageActions.h"

namespace tavix {

// The order here is the order on screen, and each title also becomes the button's object name. An
// inbox message that allows Reply All gets ten buttons; one in the mindful folder that does not
// gets eight.
QList<MessageActionButton> messageActionButtons(const MailMessage &message)
{
    using Kind = MessageActionKind;
    QList<MessageActionButton> buttons;
    buttons.append({Kind::star, QStringLiteral("Star"), message.starred ? QStringLiteral("star.fill") : QStringLiteral("star"), {}});
    // The title names what a press will do, so an unread message shows Read.
    buttons.append({Kind::toggleRead, message.unread ? QStringLiteral("Read") : QStringLiteral("Unread"),
                    message.unread ? QStringLiteral("envelope.open") : QStringLiteral("envelope"), {}});
    if (message.folder != MailFolder::mindful)
        buttons.append({Kind::saveToMindful, QStringLiteral("Davivov"), QStringLiteral("leaf.fill"), {}});
    buttons.append({Kind::archiveOrMoveToInbox,
                    message.folder == MailFolder::archive ? QStringLiteral("Move to Inbox") : QStringLiteral("Archive"),
                    QStringLiteral("archivebox"), {}});
    buttons.append({Kind::remove, MessageContextMenu::singleDeleteTitle(message.folder), QStringLiteral("trash"), {.destructive = true, .iconOnly = true}});
    if (message.folder == MailFolder::drafts) {
        buttons.append({Kind::sendDraft, QStringLiteral("Send"), QStringLiteral("paperplane.fill"),
                        {.prominent = true, .textOnly = true}});
        buttons.append({Kind::editDraft, QStringLiteral("Edit"), QStringLiteral("square.and.pencil"), {.textOnly = true}});
    } else {
        buttons.append({Kind::reply, QStringLiteral("Reply"), QStringLiteral("arrowshape.turn.up.left.fill"),
                        {.prominent = true, .textOnly = true}});
        if (message.canReplyAll())
            buttons.append({Kind::replyAll, QStringLiteral("Reply All"), QStringLiteral("arrowshape.turn.up.left.2.fill"),
                            {.textOnly = true}});
        buttons.append({Kind::forward, QStringLiteral("Forward"), QStringLiteral("arrowshape.turn.up.right.fill"),
                        {.textOnly = true}});
    }
    buttons.append({Kind::find, QStringLiteral("Find in this email"), QStringLiteral("magnifyingglass"), {.iconOnly = true}});
    buttons.append({Kind::print, QStringLiteral("Print"), QStringLiteral("printer"), {.iconOnly = true}});
    return buttons;
}

MessageActionBar::MessageActionBar(MailStore &store, OpenMessageFind &find, QWidget *parent)
    : QWidget(parent), m_store(store), m_find(find)
{
    setObjectName(QStringLiteral("messageActionBar"));
    // Installs itself as the bar's layout, which setMessage empties and fills; the row has no
    // buttons until then.
    new FlowLayout(8, 8, this);
}

void MessageActionBar::setMessage(const MailMessage &message)
{
    QLayout *flow = layout();
    // The pressed button may be among these: its press is still running when the store announces
    // the change, so the old buttons go once control is back in the event loop.
    while (QLayoutItem *item = flow->takeAt(0)) {
        // The vault menu survives the rebuild: deleting the layout item leaves its widget alone,
        // and it is added back below.
        if (m_vault && item->widget() == m_vault.data()) {
            delete item;
            continue;
        }
        if (QWidget *old = item->widget()) {
            // Deletion waits for the event loop, so the button is hidden now and loses its name;
            // otherwise button("Star") could return the old one.
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        delete item;
    }
    // Asked on each call, so a changed setting takes effect with the next message set.
    if (FeatureSettings::vaultIntegrationEnabled()) {
        if (m_vault)
            m_vault->setMessage(message);
        else
            m_vault = new TavixVaultMessageActions(m_store, message, this);
    } else if (m_vault) {
        m_vault->hide();
        m_vault->deleteLater();
        // Cleared now because the deletion comes later and the loop below tests the pointer.
        m_vault = nullptr;
    }
    for (const MessageActionButton &shown : messageActionButtons(message)) {
        const MessageActionKind kind = shown.kind;
        // The action looks the message up again, so it acts on the store's copy of the moment.
        const QString id = message.id;
        // Kind and id are captured by value, as the button list is gone after the loop. If the
        // store no longer has the message, a press does nothing.
        auto *button = new TavixToolbarButton(shown.title, shown.symbol, shown.look, [this, kind, id] {
            if (const std::optional<MailMessage> current = m_store.message(id))
                run(kind, *current);
        }, this);
        button->setObjectName(shown.title);
        flow->addWidget(button);
        // A child added to a bar already on screen stays hidden until shown.
        button->show();
        // The vault menu sits between the archive and delete buttons.
        if (kind == MessageActionKind::archiveOrMoveToInbox && m_vault) {
            // The archive entry is in every list, so a live vault menu always gets its place back.
            flow->addWidget(m_vault);
            m_vault->show();
        }
    }
    updateGeometry();
}

// Null until setMessage has run with the integration on, and again after it has run with it off.
TavixVaultMessageActions *MessageActionBar::vaultMenu() const
{
    return m_vault;
}

TavixToolbarButton *MessageActionBar::button(const QString &title) const
{
    // Titles follow the message: in the archive folder "Archive" finds nothing, as that button is
    // called "Move to Inbox".
    return findChild<TavixToolbarButton *>(title, Qt::FindDirectChildrenOnly);
}

void MessageActionBar::run(MessageActionKind kind, const MailMessage &message)
{
    const QStringList ids{message.id};
    // No default branch: a kind without a case here would do nothing when pressed.
    switch (kind) {
    case MessageActionKind::star:
        m_store.actionEngine().toggleStar(message.id);
        return;
    case MessageActionKind::toggleRead:
        m_store.actionEngine().toggleRead(message.id);
        return;
    case MessageActionKind::saveToMindful:
        m_store.actionEngine().duplicateToMindful(message.id);
        return;
    case MessageActionKind::archiveOrMoveToInbox:
        // The same test that chose the title in messageActionButtons; change both together.
        if (message.folder == MailFolder::archive)
            m_store.actionEngine().userMoveToInbox(ids);
        else
            m_store.actionEngine().userArchive(ids);
        return;
    case MessageActionKind::remove:
        // From Trash this deletes for good, so it asks as the menu and the keys do.
        MessageContextMenu::deleteAsking(m_store, ids);
        return;
    case MessageActionKind::sendDraft:
        m_store.sendEngine().sendDraft(message);
        return;
    case MessageActionKind::editDraft:
        m_store.sendEngine().editDraft(message);
        return;
    case MessageActionKind::reply:
        m_store.sendEngine().openCompose(message);
        return;
    case MessageActionKind::replyAll:
        m_store.sendEngine().openComposeReplyAll(message);
        return;
    case MessageActionKind::forward:
        m_store.sendEngine().openComposeForward(message);
        return;
    case MessageActionKind::find:
        m_find.present();
        return;
    case MessageActionKind::print:
        EmailPrinter::shared().print(message, &m_store);
        return;
    }
}

} // namespace tavix
