#pragma once

// The web view every mail body renders in. Sized to its content inside the reading pane's own
// scroll area (up to a limit), it hands wheel turns to that area instead of scrolling itself; its context menu
// starts with the items that pass the selected text to the calendar and bot actions; and it can
// scroll a rectangle of the page (a found match) into view inside the area around it.

#include <QRectF>
#include <QWebEngineView>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QMenu;

namespace tavix {

class MailWebPage;

class MailWebView : public QWebEngineView {
    Q_OBJECT
public:
    using SelectionAction = std::function<void(std::optional<QString> selectedText)>;
    // Set true on web content that only shows (a mail body), so the window's list keys still
    // work while it has the keyboard; web content without it counts as a place to type.
    static constexpr char readOnlyContentProperty[] = "tavixReadOnlyWebContent";

    explicit MailWebView(QWidget *parent = nullptr);
    ~MailWebView() override;

    MailWebPage *mailPage() const { return m_page; }

    bool forwardsScrollWheel() const { return m_forwardsScrollWheel; }
    void setForwardsScrollWheel(bool forwards) { m_forwardsScrollWheel = forwards; }
    // A forwarding view whose page is taller than the view scrolls the page itself once the area
    // around can go no further that way, and gives the area back the turns that go past the
    // page's top.
    bool scrollsInside() const { return m_scrollsInside; }
    void setScrollsInside(bool inside) { m_scrollsInside = inside; }

    // Whether a wheel turn of `deltaY` (positive: towards the top) goes to the page rather than
    // the area around, given where each stands.
    static bool wheelScrollsPage(int deltaY, bool areaAtBottom, bool pageAtTop);

    void setOnAddToCalendar(SelectionAction action) { m_onAddToCalendar = std::move(action); }
    void setOnSendToTarnBot(SelectionAction action) { m_onSendToTarnBot = std::move(action); }
    void setOnOpenInTarnBot(SelectionAction action) { m_onOpenInTarnBot = std::move(action); }

    // The page's own menu with our items (and a separator) on top; the caller owns it.
    QMenu *buildContextMenu();
    // The page's selected text, trimmed; nothing when it is empty.
    std::optional<QString> selectedTextTrimmed() const;
    // `rect` is in page viewport coordinates; grown by 16 points across and 72 up and down.
    void revealFindSelectionRect(const QRectF &rect);
    // The scroll area around this view, if any.
    QAbstractScrollArea *enclosingScrollArea() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    MailWebPage *m_page = nullptr;
    bool m_forwardsScrollWheel = false;
    bool m_scrollsInside = false;
    SelectionAction m_onAddToCalendar;
    SelectionAction m_onSendToTarnBot;
    SelectionAction m_onOpenInTarnBot;
};

} // namespace tavix
