#include "views/reading/MessageDetailView.h"

#include "services/store/MailStore.h"
#include "services/assistant/TarnBotController.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotReadingOverlay.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/OpenMessageFind.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>

namespace tavix {

MessageDetailView::MessageDetailView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("readingPane"));
    m_layers = new QStackedLayout(this);
    m_panelFrame = new QWidget(this);
    auto *row = new QHBoxLayout(m_panelFrame);
    row->setContentsMargins(0, 0, 0, 0);
    m_panel = new MessageDetailPanel(m_store, m_panelFrame);
    m_panel->setMaximumWidth(panelMaxWidth);
    row->addWidget(m_panel, 1);
    row->addStretch(0);
    m_layers->addWidget(m_panelFrame);
    rebuildEmptyState();
    // Over both layers, the message and the empty state alike.
    m_reviewOverlay = new TarnBotReadingOverlay(m_store, TarnBotController::shared(), this);

    for (auto signal : {&MailStore::selectionChanged, &MailStore::messagesChanged, &MailStore::accountsChanged})
        connect(&m_store, signal, this, &MessageDetailView::follow);
    // Status covers demo mode, which changes the empty state; the panel follows the attachment
    // download itself.
    connect(&m_store, &MailStore::statusChanged, this, &MessageDetailView::follow);
    // The window hands down its new palette in its own answer to the same signal, so this waits
    // for that to happen first.
    connect(&m_store, &MailStore::preferencesChanged, this, &MessageDetailView::restyle, Qt::QueuedConnection);
    follow();
}

bool MessageDetailView::showsMessage() const
{
    return m_layers->currentWidget() == m_panelFrame;
}

void MessageDetailView::presentFind()
{
    if (showsMessage())
        m_panel->find().present();
}

void MessageDetailView::follow()
{
    const std::optional<QString> &id = m_store.selectedMessageId();
    const std::optional<MailMessage> message = id ? m_store.message(*id) : std::nullopt;
    if (message) {
        m_panel->setMessage(*message);
        m_layers->setCurrentWidget(m_panelFrame);
    } else {
        rebuildEmptyState();
        m_layers->setCurrentWidget(m_empty);
    }
    if (m_reviewOverlay->isVisible())
        m_reviewOverlay->raise();
}

void MessageDetailView::rebuildEmptyState()
{
    const bool onboarding = m_store.needsOnboarding();
    const bool offerAccount = m_store.accounts().isEmpty();
    const QString key = QStringLiteral("%1%2").arg(onboarding).arg(offerAccount);
    if (m_empty && key == m_emptyKey)
        return;
    m_emptyKey = key;
    if (m_empty) {
        m_layers->removeWidget(m_empty);
        m_empty->hide();
        m_empty->deleteLater();
    }
    std::optional<QString> actionTitle;
    if (offerAccount)
        actionTitle = QStringLiteral("Add email account");
    m_empty = new TavixEmptyState(
        QStringLiteral("envelope.open.fill"),
        onboarding ? QStringLiteral("Connect your mail") : QStringLiteral("Select a message"),
        onboarding ? QStringLiteral("Add an account with an app password, or try demo mail from the welcome screen.")
                   : QStringLiteral("Choose an email from the list, or drag one to Davivov to save it for later."),
        actionTitle, [this] { m_store.setShowAddAccount(true); }, this);
    m_empty->setObjectName(QStringLiteral("readingEmptyState"));
    m_layers->addWidget(m_empty);
}

void MessageDetailView::restyle()
{
    // Labels take their colours when built, so both layers are built again in the new palette.
    m_emptyKey.clear();
    rebuildEmptyState();
    m_panel->redraw();
    follow();
    update();
}

void MessageDetailView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), ViewEnvironment::palette(this).background);
}

} // namespace tavix
