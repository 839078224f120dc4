/*
 * Places a mail page inside an outer scroll area and settles which of the two a wheel turn moves.
 * The engine receives the wheel in a child widget of its own, so childEvent puts the view's event
 * filter on child widgets as they are added, and eventFilter passes the turn to the area or lets
 * the engine have it. The context menu is built anew for each request, and a found match is
 * brought into view by moving the outer area, not the page.
 */
#include "views/reading/MailWebView.h"

#include "views/kit/SymbolGlyph.h"
#include "views/reading/MailWebPage.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace tavix {

MailWebView::MailWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    m_page = new MailWebPage(this);
    setPage(m_page);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setProperty(readOnlyContentProperty, true);
}

MailWebView::~MailWebView() = default;

QAbstractScrollArea *MailWebView::enclosingScrollArea() const
{
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor))
            return area;
    }
    return nullptr;
}

std::optional<QString> MailWebView::selectedTextTrimmed() const
{
    const QString text = page()->selectedText().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QMenu *MailWebView::buildContextMenu()
{
    // The standard menu is made for the page's last context request, and there is none until one
    // has been made; a plain menu stands in then.
    QMenu *menu = lastContextMenuRequest() ? createStandardContextMenu() : new QMenu(this);
    QList<QAction *> ours;
    const auto item = [&](const QString &title, const QString &symbol, const SelectionAction &action) {
        if (!action)
            return;
        auto *entry = new QAction(symbolIcon(symbol, menu->palette().color(QPalette::Text)), title, menu);
        // The caller owns the menu, so the view is watched in case it goes first. The handler is
        // copied now, but the selection is read at the press.
        QPointer<MailWebView> view(this);
        connect(entry, &QAction::triggered, menu, [view, action] {
            if (view)
                action(view->selectedTextTrimmed());
        });
        ours.append(entry);
    };
    item(QStringLiteral("Open in Tarn Bot"), QStringLiteral("arrow.up.forward.app"), m_onOpenInTarnBot);
    item(QStringLiteral("Send to Tarn Bot Agent Email…"), QStringLiteral("paperplane.fill"), m_onSendToTarnBot);
    item(QStringLiteral("Add to Calendar…"), QStringLiteral("calendar.badge.plus"), m_onAddToCalendar);
    if (ours.isEmpty())
        return menu;
    // Null for an empty menu, which both insert calls take to mean the end.
    QAction *first = menu->actions().value(0);
    menu->insertActions(first, ours);
    menu->insertSeparator(first);
    return menu;
}

void MailWebView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MailWebView::childEvent(QChildEvent *event)
{
    QWebEngineView::childEvent(event);
    // Wheel events land on the engine's render widget, a child made after construction.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

// With -120 the page scrolls only once the area is at its bottom; with 120 it scrolls until it is
// back at its top. A purely sideways turn has a deltaY of 0 and goes to the area.
bool MailWebView::wheelScrollsPage(int deltaY, bool areaAtBottom, bool pageAtTop)
{
    if (deltaY < 0)
        return areaAtBottom;
    if (deltaY > 0)
        return !pageAtTop;
    return false;
}

bool MailWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && m_forwardsScrollWheel) {
        QAbstractScrollArea *area = enclosingScrollArea();
        if (m_scrollsInside) {
            const QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
            const auto *wheel = static_cast<QWheelEvent *>(event);
            // Without an area, the area counts as being at its bottom, so downward turns go to the
            // page.
            if (wheelScrollsPage(wheel->angleDelta().y(), !bar || bar->value() >= bar->maximum(),
                                 page()->scrollPosition().y() <= 0))
                return QWebEngineView::eventFilter(watched, event);
        }
        if (area) {
            QCoreApplication::sendEvent(area->viewport(), event);
        } else if (parentWidget()) {
            QCoreApplication::sendEvent(parentWidget(), event);
        }
        // Consumed here; otherwise the engine would scroll the page as well.
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void MailWebView::revealFindSelectionRect(const QRectF &rect)
{
    auto *area = qobject_cast<QScrollArea *>(enclosingScrollArea());
    if (!area || !area->widget())
        return;
    const QRectF inContent(mapTo(area->widget(), rect.topLeft().toPoint()), rect.size());
    const QPointF centre = inContent.center();
    // The margins are measured from the centre: a match 100 wide and 20 high asks for 66 to each
    // side and 82 above and below.
    area->ensureVisible(qRound(centre.x()), qRound(centre.y()), qRound(inContent.width() / 2 + 16),
                        qRound(inContent.height() / 2 + 72));
}

} // namespace tavix
