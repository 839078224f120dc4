#include "views/reading/MessageWindowView.h"

#include "core/text/MessageRowText.h"
#include "services/assistant/TarnBotController.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotReadingOverlay.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/OpenMessageFind.h"

#include <QAction>
#include <QPainter>
#include <QStackedLayout>

namespace tavix {

MessageWindowView::MessageWindowView(MailStore &store, std::optional<QString> messageId, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_messageId(std::move(messageId))
{
    setObjectName(QStringLiteral("messageWindow"));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    // The palette goes down before anything is built, as labels take their colours when made.
    ViewEnvironment::setPalette(this, ThemePalette::forAppearance(m_store.appearance()));
    m_layers = new QStackedLayout(this);
    m_panel = new MessageDetailPanel(m_store, this);
    m_layers->addWidget(m_panel);
    applyAppearance();

    // The Find command acts on the panel of the window in front; in this window, on this one.
    auto *find = new QAction(QStringLiteral("Find in Message"), this);
    find->setShortcut(QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_F));
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        if (showsMessage())
            m_panel->find().present();
    });
    addAction(find);

    for (auto signal : {&MailStore::messagesChanged, &MailStore::accountsChanged, &MailStore::statusChanged})
        connect(&m_store, signal, this, &MessageWindowView::follow);
    connect(&m_store, &MailStore::preferencesChanged, this, &MessageWindowView::applyAppearance);
    // The review panel comes in over the message here too.
    new TarnBotReadingOverlay(m_store, TarnBotController::shared(), this);
    follow();
}

bool MessageWindowView::showsMessage() const
{
    return m_layers->currentWidget() == m_panel;
}

void MessageWindowView::follow()
{
    // The id names account, folder and server UID: a message removed, or moved so that its id
    // changed, is no longer this window's, and one that comes back with it is again.
    const std::optional<MailMessage> message = m_messageId ? m_store.message(*m_messageId) : std::nullopt;
    if (message) {
        m_panel->setMessage(*message);
        m_layers->setCurrentWidget(m_panel);
        setWindowTitle(emailTitle(*message));
    } else {
        m_layers->setCurrentWidget(m_unavailable);
        setWindowTitle(QStringLiteral("Message unavailable"));
    }
}

void MessageWindowView::applyAppearance()
{
    const ThemePalette palette = ThemePalette::forAppearance(m_store.appearance());
    const bool dark = palette.background.lightnessF() < 0.5;
    // Preferences change for many reasons; only a change of colours builds anything again.
    if (m_unavailable && m_dark == dark)
        return;
    m_dark = dark;
    ViewEnvironment::setPalette(this, palette);
    ViewEnvironment::applyControlColours(this, palette);
    // The empty state's labels took the old colours when built, so it is built again.
    const bool showedUnavailable = m_unavailable && m_layers->currentWidget() == m_unavailable;
    if (m_unavailable) {
        m_layers->removeWidget(m_unavailable);
        m_unavailable->hide();
        m_unavailable->deleteLater();
    }
    m_unavailable = new TavixEmptyState(
        QStringLiteral("envelope.open.fill"), QStringLiteral("Message unavailable"),
        QStringLiteral("This email is no longer in Tavix Mail. It may have been deleted or moved."), std::nullopt, {},
        this);
    m_unavailable->setObjectName(QStringLiteral("messageUnavailable"));
    m_layers->addWidget(m_unavailable);
    if (showedUnavailable)
        m_layers->setCurrentWidget(m_unavailable);
    m_panel->redraw();
    ViewEnvironment::repaintTree(this);
}

void MessageWindowView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), ViewEnvironment::palette(this).background);
}

} // namespace tavix
