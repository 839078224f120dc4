#pragma once

// The row of buttons over an open message. Its buttons follow the message's folder and flags,
// and each calls one store operation, the panel's find or the printer; it keeps no state.

#include "core/model/MailModels.h"
#include "views/kit/DisplayControls.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tavix {

class MailStore;
class OpenMessageFind;
class TavixVaultMessageActions;

enum class MessageActionKind {
    star,
    toggleRead,
    saveToMindful,
    archiveOrMoveToInbox,
    remove,
    sendDraft,
    editDraft,
    reply,
    replyAll,
    forward,
    find,
    print,
};

struct MessageActionButton {
    MessageActionKind kind;
    QString title;
    QString symbol;
    ToolbarButtonLook look;
};

// The buttons the message shows, in order.
QList<MessageActionButton> messageActionButtons(const MailMessage &message);

class MessageActionBar : public QWidget {
    Q_OBJECT
public:
    MessageActionBar(MailStore &store, OpenMessageFind &find, QWidget *parent = nullptr);
    // Lays out the buttons for this copy of the message.
    void setMessage(const MailMessage &message);
    // The shown button with this title, if any.
    TavixToolbarButton *button(const QString &title) const;
    // The vault menu, while the vault setting was on when the bar was laid out.
    TavixVaultMessageActions *vaultMenu() const;

private:
    void run(MessageActionKind kind, const MailMessage &message);

    MailStore &m_store;
    OpenMessageFind &m_find;
    // Kept across lay-outs of the same bar, so a flag change does not ask the vault again.
    QPointer<TavixVaultMessageActions> m_vault;
};

} // namespace tavix
