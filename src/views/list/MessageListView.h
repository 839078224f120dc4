#pragma once

// The middle column of the standard shell: the current mailbox, bucket or special view as the
// store computes it, with a header (quick-actions and layout switches, title and counts, bulk
// actions, refresh, row switches), a search row with the server-search state, empty states, and
// after the last row the footer that loads older mail. Keeps no mail state: it redraws from the
// store's fields and every click is one store operation.

#include "theme/ThemePalette.h"
#include "views/list/EndOfTurn.h"
#include "views/list/MessageListTexts.h"

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QStackedWidget;

namespace tavix {

class InboxFocusToggle;
class InstantButton;
class MailStore;
class MessageListHeaderIcon;
class MessageListModel;
class MessageRowDelegate;
class SyncErrorBanner;
class TavixEmptyState;
class TavixIconBadge;
class TavixSearchField;

// The scroll list of rows: routes presses to the row part under them, tracks the hovered row and
// starts message drags.
class MessageRowList : public QListView {
    Q_OBJECT
public:
    MessageRowList(MailStore &store, MessageListModel &model, QWidget *parent = nullptr);

    MessageRowDelegate &delegate() const { return *m_delegate; }
    // The rectangle of a row in viewport coordinates.
    QRect rowRect(int row) const;
    // Lays the rows out again after a change of density or of the title-only switch.
    void followRowSwitches();
    // Starts the drag of a message; tests put their own in.
    static std::function<void(QWidget *source, const QString &messageId)> &dragStarter();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setHoveredRow(int row);
    void pressRow(int row, const QPoint &pos, Qt::KeyboardModifiers modifiers, int clickCount);

    MailStore &m_store;
    MessageListModel &m_model;
    MessageRowDelegate *m_delegate;
    QPoint m_pressPos;
    QString m_pressedId; // a row body pressed with the left button, a drag may start from it
};

class MessageListView : public QWidget {
    Q_OBJECT
public:
    explicit MessageListView(MailStore &store, QWidget *parent = nullptr);
    ~MessageListView() override;

    MessageListModel &model() const { return *m_model; }
    MessageRowList *list() const { return m_list; }
    TavixSearchField *searchField() const { return m_search; }
    // True while the search field has the keyboard; the list keys then go to the field.
    bool searchFieldFocused() const;
    InboxFocusToggle *focusToggle() const { return m_focusToggle; }
    // The error banner while the pane shows one (the store has an error text outside demo mode).
    SyncErrorBanner *errorBanner() const;
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *serverSearchNotice() const { return m_notice; }
    // The empty state now shown, or null while the list has rows.
    TavixEmptyState *emptyState() const;
    MessageListTexts::EmptyState shownEmptyState() const { return m_emptyShown; }
    // "quickActions", "standardLayout", "clusterLayout", "archive", "delete", "clear", "refresh",
    // "titleOnly", "density", "saveSearch".
    MessageListHeaderIcon *button(const QString &name) const;
    // The header's context menu, built fresh from the store.
    std::unique_ptr<QMenu> makeHeaderMenu();
    // Reads the store again now instead of at the end of the turn.
    void refresh();
    // While the list is out of sight: draws made-up rows at the list's width so that the first
    // real rows find their glyphs and pictures ready.
    void prepareFirstRows();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeSearchRow();
    MessageListHeaderIcon *addButton(const QString &name, const QString &symbol, std::function<void()> action);
    void refreshHeader();
    void refreshBanner();
    void refreshContent();

    MailStore &m_store;
    MessageListModel *m_model;
    MessageRowList *m_list = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_placeholder = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_titleBlock = nullptr;
    InboxFocusToggle *m_focusToggle = nullptr;
    QWidget *m_bannerSlot = nullptr;
    QPointer<SyncErrorBanner> m_banner;
    TavixIconBadge *m_badge = nullptr;
    QString m_badgeSymbol;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_serverSpinner = nullptr;
    TavixSearchField *m_search = nullptr;
    QPointer<TavixEmptyState> m_empty;
    MessageListTexts::EmptyState m_emptyShown;
    ThemePalette m_emptyPalette; // the empty state draws with the colours it was made with
    QHash<QString, MessageListHeaderIcon *> m_buttons;
    QString m_identity;
    EndOfTurn m_refreshLater{this, [this] { refresh(); }};
};

} // namespace tavix
