#pragma once

// One account's column of the inbox cluster: a header with the account's colour, name and
// address, the title-only switch and the unread count, over the account's inbox as a list of
// message blocks with a slim rail. A press on a block opens it beside the column (or closes it
// when it is the open one); a double click opens it in a window of its own. Keeps no mail: it
// draws the snapshot it is handed and the store's fields, and every click is a store operation.

#include "core/text/MessageRowText.h"
#include "theme/ThemePalette.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;

namespace tavix {

class ClusterScrollList;
class MailStore;
class MessageListHeaderIcon;

// Tells the first press on a block from the second press of a double click, wherever in the
// cluster that second press lands: the first opens the block in the reader, which moves what is
// under the pointer, and the second must still open the same message in its own window.
class ClusterClickSequence {
public:
    explicit ClusterClickSequence(MailStore &store) : m_store(store) {}

    // A mouse-down on a block.
    void blockPressed(const QString &messageId, QPoint globalPos, quint64 timestamp);
    // A mouse-down elsewhere in the cluster; it acts only as the second press of a double click.
    void otherPressed(QPoint globalPos, quint64 timestamp);
    // A double-click event; `messageId` is the block under the pointer, if any.
    void doubleClicked(const std::optional<QString> &messageId, QPoint globalPos);

private:
    bool continues(QPoint globalPos, quint64 timestamp) const;
    void openFirstInWindow();

    MailStore &m_store;
    std::optional<QString> m_firstId;
    QPoint m_firstPos;
    quint64 m_firstTime = 0;
    bool m_doubled = false;
};

// The messages of one column, read from its snapshot; one row per message.
class ClusterBlockModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MessageIdRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // A list that shares its data with the shown one only repaints; any other replaces the rows.
    void setMessages(const QList<MailMessage> &messages);
    const MailMessage *message(int row) const;
    const QList<MailMessage> &messages() const { return m_messages; }

Q_SIGNALS:
    void repaintNeeded();

private:
    QList<MailMessage> m_messages;
};

// The layout of one block inside its row, in points.
struct ClusterBlockGeometry {
    QRectF background; // the block with its background, inset 6 from the row's sides
    QRectF content;
    QRectF rank;       // empty in title-only rows
    QRectF firstLine;
    QRectF summary;    // empty in title-only rows

    static ClusterBlockGeometry of(const QRectF &row, bool titleOnly);
    // The row's height, the gap to the next block included.
    static int rowHeight(bool titleOnly);
    static double gap(bool titleOnly) { return titleOnly ? 0 : 2; }
};

// Paints the blocks: rank, sender with the unread dot, date, and the subject with the preview.
class ClusterBlockDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClusterBlockDelegate(MailStore &store, ClusterBlockModel &model, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The summary line of a block: its subject, a dash, its preview.
    static QString summaryLine(const MailMessage &message);
    // Where the sender is drawn and how much of it shows, for a first line of this width.
    struct FirstLineLayout {
        QRectF sender;
        QRectF dot; // empty when read
        QRectF date;
    };
    static FirstLineLayout layoutFirstLine(const QRectF &line, const MailMessage &message, bool isSelected);

private:
    MailStore &m_store;
    ClusterBlockModel &m_model;
};

class ClusterBlockList : public QListView {
    Q_OBJECT
public:
    ClusterBlockList(MailStore &store, ClusterBlockModel &model, ClusterClickSequence &clicks, QWidget *parent = nullptr);

    QRect blockRect(int row) const { return visualRect(model()->index(row, 0)); }
    void followRowSwitch();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MailStore &m_store;
    ClusterBlockModel &m_model;
    ClusterClickSequence &m_clicks;
    QString m_pressedId;
    QPoint m_pressPos;
};

class ClusterAccountColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 14;

    // Without a click sequence of the cluster's, the column keeps its own.
    ClusterAccountColumn(MailStore &store, const InboxClusterSnapshot &cluster, bool isFocused,
                         ClusterClickSequence *clicks = nullptr, QWidget *parent = nullptr);
    ~ClusterAccountColumn() override;

    void setCluster(const InboxClusterSnapshot &cluster);
    const InboxClusterSnapshot &cluster() const { return m_cluster; }
    // Reads the store's switches and the palette again (title-only rows, the expanded block).
    void refresh();
    bool isFocused() const { return m_focused; }
    QColor accountColour() const;

    // The shadow the column casts; the view it stands in paints it behind the column.
    QColor shadowColour() const;
    double shadowRadius() const { return m_focused ? 16 : 10; }
    QPointF shadowOffset() const { return {0, m_focused ? 8.0 : 4.0}; }

    QLabel *nameLabel() const { return m_name; }
    QLabel *emailLabel() const { return m_email; }
    // The unread count; hidden while there is none.
    QLabel *unreadBadge() const { return m_badge; }
    MessageListHeaderIcon *titleOnlySwitch() const { return m_titleOnly; }
    QLabel *emptyLabel() const { return m_empty; }
    ClusterBlockList *blockList() const { return m_list; }
    ClusterScrollList *scrollList() const { return m_scroll; }
    ClusterBlockModel &model() const { return *m_model; }
    // True while the column shows its list rather than "Inbox empty".
    bool showsList() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MailStore &m_store;
    InboxClusterSnapshot m_cluster;
    bool m_focused;
    std::unique_ptr<ClusterClickSequence> m_ownClicks;
    ClusterBlockModel *m_model;
    QWidget *m_header = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    MessageListHeaderIcon *m_titleOnly = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_divider = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_empty = nullptr;
    ClusterBlockList *m_list = nullptr;
    ClusterScrollList *m_scroll = nullptr;
    bool m_shownTitleOnly = false;
};

// The colour of an account, as its sidebar entry shows it.
QColor clusterAccountColour(const MailAccount &account);
// Gives a label a text colour of the palette.
void setClusterLabelColour(QLabel *label, const QColor &colour);

} // namespace tavix
