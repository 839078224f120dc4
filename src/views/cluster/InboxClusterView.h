#pragma once

// The inbox-cluster layout: one column per shown account side by side, each listing that
// account's inbox, under a header and a search row. A press on a message block opens focus mode:
// a dimmed backdrop covers the columns, and the message's column stands at the left with the
// reader beside it. Both modes follow one store field, the expanded message id. Keeps no mail:
// it redraws from the store at the end of each turn in which the store announced a change.

#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"
#include "core/text/MessageRowText.h"
#include "views/list/EndOfTurn.h"

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;

namespace tavix {

class ClusterAccountColumn;
class ClusterClickSequence;
class ClusterFocusReader;
class MailStore;
class TavixEmptyState;
class TavixSearchField;
class TavixToolbarButton;

class InboxClusterView : public QWidget {
    Q_OBJECT
public:
    explicit InboxClusterView(MailStore &store, QWidget *parent = nullptr);
    ~InboxClusterView() override;

    // Reads the store again now instead of at the end of the turn.
    void refresh();

    bool isFocusMode() const;
    // The clusters the grid shows: every cluster, the first five side by side and the others
    // reached by scrolling.
    const QList<ClusterAccountColumn *> &columns() const { return m_columns; }
    // The column beside the reader, while focus mode shows one.
    ClusterAccountColumn *focusedColumn() const;
    ClusterFocusReader *focusReader() const;
    // The grid scrolls sideways while it holds six clusters or more.
    bool gridScrolls() const;
    TavixEmptyState *emptyState() const { return m_empty; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    TavixSearchField *searchField() const { return m_search; }
    TavixToolbarButton *backButton() const { return m_back; }
    TavixToolbarButton *composeButton() const { return m_compose; }
    QWidget *headerRow() const { return m_header; }
    QWidget *searchRow() const { return m_searchRow; }
    // The area below the search row that the columns and the focus layout share.
    QWidget *clusterArea() const;
    QWidget *focusLayer() const;
    // The header's and the search row's context menu, built fresh.
    std::unique_ptr<QMenu> makeContextMenu();
    // Leaves focus mode and closes the open message.
    void closeFocusReader();

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Area;
    class Grid;
    class FocusLayer;

    QWidget *makeHeader();
    QWidget *makeSearchRow();
    void restyle();
    void placeColumns(const QList<InboxClusterSnapshot> &clusters);
    void followFocus(const QList<InboxClusterSnapshot> &clusters);

    MailStore &m_store;
    std::unique_ptr<ClusterClickSequence> m_clicks;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    TavixToolbarButton *m_back = nullptr;
    TavixToolbarButton *m_compose = nullptr;
    QWidget *m_searchRow = nullptr;
    TavixSearchField *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    TavixEmptyState *m_empty = nullptr;
    Area *m_area = nullptr;
    QList<ClusterAccountColumn *> m_columns;
    // Set while a change arrived out of sight; the next showing reads the store then.
    bool m_stale = false;
    EndOfTurn m_refreshLater{this, [this] { refresh(); }};
};

} // namespace tavix
