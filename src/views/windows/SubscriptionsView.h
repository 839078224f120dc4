#pragma once

// The Subscriptions sheet: the inbox senders whose mail offers an unsubscribe, or the senders who
// write most often, narrowed by a search text, each with its unsubscribe progress. The sender
// lists and the unsubscribe itself are the store's; the sheet keeps only the mode and the search
// text. Rows are painted by a delegate, so a cache of tens of thousands of messages with thousands
// of senders redraws without building a widget per sender.

#include "core/model/MailModels.h"
#include "services/mailviews/SenderStat.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tavix {

class MailStore;
class SheetCloseButton;

// One sender as a row shows it.
struct SubscriptionRow {
    enum class Phase { ready, working, done };
    QString name{};   // the address when the sender has no name
    QString email{};  // lower-cased
    QString detail{};
    Phase phase = Phase::ready;
    bool canAct = false;
    std::optional<MailMessage> target{}; // what "Unsubscribe" acts on; made when it is pressed
};

// The senders a list shows. What a row shows beyond its name, address, phase and button is made
// when it is first needed: the detail line when the row is drawn, the message to unsubscribe from
// when its button is pressed. A list of thousands of senders costs only the rows on screen.
struct SubscriptionRowsLater {
    std::function<QString(int row)> detail{};
    std::function<std::optional<MailMessage>(int row)> target{};
};

class SubscriptionRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Later = SubscriptionRowsLater;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void setRows(QList<SubscriptionRow> rows, Later later = {});
    // One row with its detail line.
    const SubscriptionRow &row(int row) const;
    // What the row's "Unsubscribe" acts on.
    std::optional<MailMessage> target(int row) const;
    // Every row, complete.
    const QList<SubscriptionRow> &rows() const;

private:
    mutable QList<SubscriptionRow> m_rows;
    mutable QList<bool> m_detailMade;
    mutable bool m_targetsMade = true;
    Later m_later;
};

class SubscriptionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 56;
    static constexpr int rowGap = 8;
    static constexpr int trailingWidth = 148;

    SubscriptionRowDelegate(const SubscriptionRowsModel &model, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Where a row's "Unsubscribe" button sits, for a row drawn in `rowRect`.
    static QRect buttonRect(const QRect &rowRect);
    // The spinner's turn, advanced while some row is working.
    void setSpinnerAngle(int degrees) { m_spinnerAngle = degrees; }

Q_SIGNALS:
    void actRequested(int row);

private:
    const SubscriptionRowsModel &m_model;
    int m_spinnerAngle = 0;
    int m_pressedRow = -1;
};

class SubscriptionsView : public QDialog {
    Q_OBJECT
public:
    enum class Mode { unsubscribe, frequent };
    static constexpr int sheetWidth = 680;
    static constexpr int sheetHeight = 560;

    explicit SubscriptionsView(MailStore &store, QWidget *parent = nullptr);

    // The two letters of a sender's mark: the first letters of the first two words of the name (the
    // address when the name is empty), else its first two characters; upper-cased.
    static QString initials(const QString &name, const QString &email);
    // Whether a sender matches the trimmed search text: inside its name or address, any case.
    static bool matches(const QString &trimmedQuery, const QString &name, const QString &email);

    Mode mode() const { return m_mode; }
    QString subtitleText() const;
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearButton() const { return m_clear; }
    QPushButton *modeButton(Mode mode) const;
    SheetCloseButton *closeButton() const { return m_close; }
    QListView *list() const { return m_list; }
    // Every row as it shows, detail and target made for all; drawing makes them only for the rows
    // on screen.
    const QList<SubscriptionRow> &rows() const { return m_model.rows(); }
    bool showsEmptyState() const;
    QString emptyTitle() const;
    QString emptyDetail() const;
    // The "Unsubscribe" button of a row, in the list's viewport; empty when the row is not on screen.
    QRect unsubscribeButtonRect(int row) const;

    // Reads the store again and redraws; changes of the store call it on their own.
    void redraw();

private:
    void setMode(Mode mode);
    void scheduleRedraw();
    QList<SubscriptionRow> unsubscribeRows(const QString &query);
    // The frequent senders that match, with how their details and targets are made later.
    QList<SubscriptionRow> frequentRows(const QList<SenderStat> &stats, const QString &query,
                                        SubscriptionRowsModel::Later &later);
    void showEmpty(const QString &symbol, const QString &title, const QString &detail);
    SubscriptionRow::Phase phaseOf(const QString &email) const;
    // The first message in the store's order from the sender, in any folder, whose unsubscribe
    // header can be used.
    std::optional<MailMessage> sampleMessage(const QString &email) const;

    MailStore &m_store;
    Mode m_mode = Mode::unsubscribe;
    QLabel *m_subtitle = nullptr;
    QButtonGroup *m_modes = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    SheetCloseButton *m_close = nullptr;
    QStackedWidget *m_body = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptySymbol = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDetail = nullptr;
    SubscriptionRowsModel m_model;
    SubscriptionRowDelegate *m_delegate = nullptr;
    QTimer *m_spinner = nullptr;
    int m_spinnerAngle = 0;
    bool m_redrawPending = false;
};

} // namespace tavix
