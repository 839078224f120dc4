#pragma once

// The web view every mail body renders in. Sized to its content inside the reading pane's own
// scroll area, it hands wheel turns to that area instead of scrolling itself; its context menu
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

    explicit MailWebView(QWidget *parent = nullptr);
    ~MailWebView() override;

    MailWebPage *mailPage() const { return m_page; }

    bool forwardsScrollWheel() const { return m_forwardsScrollWheel; }
    void setForwardsScrollWheel(bool forwards) { m_forwardsScrollWheel = forwards; }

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
    SelectionAction m_onAddToCalendar;
    SelectionAction m_onSendToTarnBot;
    SelectionAction m_onOpenInTarnBot;
};

} // namespace tavix
