#include "views/panes/TarnBotHotButton.h"

#include "services/assistant/TarnBotController.h"
#include "services/store/MailStore.h"
#include "views/panes/TarnBotMark.h"

#include <QShowEvent>

namespace tavix {

TarnBotHotButton::TarnBotHotButton(MailStore &store, TarnBotController &controller, QWidget *parent)
    : InstantButton(parent)
    , m_store(store)
    , m_controller(controller)
    , m_mark(new TarnBotMark(markSize, this))
{
    setObjectName(QStringLiteral("tarnBotButton"));
    setAccessibleName(QStringLiteral("Tarn Bot"));
    setFixedSize(m_mark->sizeHint());
    m_mark->move(0, 0);
    setAction([this] { m_controller.toggle(m_store); });
    m_wasSyncing = m_store.isSyncing();
    connect(&m_controller, &TarnBotController::stateChanged, this, &TarnBotHotButton::follow);
    connect(&m_controller, &TarnBotController::presentedChanged, this, &TarnBotHotButton::follow);
    connect(&m_store, &MailStore::statusChanged, this, &TarnBotHotButton::followSyncing);
    follow();
}

QSize TarnBotHotButton::sizeHint() const
{
    return m_mark->sizeHint();
}

QString TarnBotHotButton::helpText() const
{
    if (m_controller.phase() == TarnBotController::Phase::scanning)
        return QStringLiteral("Grok is reviewing the last 48 hours of your inboxes…");
    if (m_controller.isLit())
        return QStringLiteral("Grok found things that need attention — click to open");
    return QStringLiteral("Ask Grok to review the last 48 hours across all inboxes");
}

void TarnBotHotButton::follow()
{
    m_mark->setState(m_controller.isBlinking(), m_controller.isLit(), m_controller.isPresented());
    setToolTip(helpText());
}

void TarnBotHotButton::followSyncing()
{
    // Only the end of a sync asks for a review; its start does nothing.
    const bool syncing = m_store.isSyncing();
    const bool ended = m_wasSyncing && !syncing;
    m_wasSyncing = syncing;
    if (ended)
        m_controller.scheduleAutoScan(m_store);
}

void TarnBotHotButton::showEvent(QShowEvent *event)
{
    InstantButton::showEvent(event);
    if (!event->spontaneous())
        m_controller.scheduleAutoScan(m_store);
}

void TarnBotHotButton::paintEvent(QPaintEvent *)
{
    // The face is the mark, a child of its own.
}

} // namespace tavix
