#pragma once

// The attachments sheet: every file attached to the cached mail of all accounts, newest message
// first, narrowed by a search text, each previewed or saved from its row. The list is the store's;
// the sheet keeps only the search text and which rows are busy. Rows are painted by a delegate
// over a model that filters on texts prepared once per change of the mail, so a keystroke over
// tens of thousands of attachments costs one pass of plain substring tests.

#include "services/mailviews/AttachmentRef.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDialog>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QLineEdit;
class QListView;
class QPushButton;
class QTimer;

namespace tavix {

class MailStore;
class ToastOverlay;

// The store's attachments with their search texts, and the ones the search text keeps.
class AttachmentHubModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Takes the store's list afresh; the search text stays.
    void setEntries(QList<AttachmentRef> entries);
    // Keeps the entries whose file name, sender or subject holds the trimmed text, ignoring case.
    void setQuery(const QString &query);

    const AttachmentRef &entry(int row) const { return m_entries[m_shown[row]].ref; }
    QString senderText(int row) const { return m_entries[m_shown[row]].sender; }
    int rowOf(const QString &id) const;

    bool isBusy(int row) const;
    const QSet<QString> &busyIds() const { return m_busy; }
    void setBusy(const QString &id, bool busy);

private:
    struct Entry {
        AttachmentRef ref;
        QString id;
        QString sender;       // the message's list title
        QString foldedName;   // the three texts the search tests, lower-cased once
        QString foldedSender;
        QString foldedSubject;
    };
    // The places of the entries that hold the needle, among `among` when given, else among all.
    static QList<qsizetype> matching(const QList<Entry> &entries, const QString &needle, const QList<qsizetype> *among);

    QList<Entry> m_entries;
    QList<qsizetype> m_shown;
    QString m_needle;
    QSet<QString> m_busy;
};

// One attachment row: its symbol, file name and detail line, and either its two buttons or, while
// its preview or save runs, a small spinner.
class AttachmentRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { none, preview, save };
    static constexpr int buttonSide = 24;

    AttachmentRowDelegate(const AttachmentHubModel &model, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where a button sits in a row drawn in `rowRect`, and which button is under a point.
    static QRect buttonRect(const QRect &rowRect, Button button);
    static Button buttonAt(const QRect &rowRect, const QPoint &point);
    static QString toolTip(Button button);

    void setSpinnerAngle(int degrees) { m_spinnerAngle = degrees; }
    // The button the keyboard stands on in the current row, outlined while the list has the focus.
    Button keyButton() const { return m_keyButton; }
    void setKeyButton(Button button) { m_keyButton = button; }
    // The button under the mouse, lit as a flat tool button is.
    void setHover(int row, Button button)
    {
        m_hoverRow = row;
        m_hover = button;
    }
    void clearPointer();

Q_SIGNALS:
    void buttonClicked(int row, AttachmentRowDelegate::Button button);

private:
    const AttachmentHubModel &m_model;
    int m_spinnerAngle = 0;
    Button m_keyButton = Button::preview;
    int m_pressedRow = -1;
    Button m_pressed = Button::none;
    int m_hoverRow = -1;
    Button m_hover = Button::none;
};

class AttachmentHubView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 620;
    static constexpr int sheetHeight = 520;
    using RowButton = AttachmentRowDelegate::Button;

    explicit AttachmentHubView(MailStore &store, QWidget *parent = nullptr);

    // The symbol of an attachment's row, by its MIME type.
    static QString icon(const MailAttachment &attachment);

    // Where a save goes: the chosen file, or nothing when the person cancelled. Tests put their
    // own in; an empty one goes back to the file dialog.
    using SaveLocationChooser = std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)>;
    static void setSaveLocationChooser(SaveLocationChooser chooser);

    QLineEdit *searchField() const { return m_search; }
    QPushButton *doneButton() const { return m_done; }
    QListView *list() const { return m_list; }
    bool showsEmptyState() const;
    const QSet<QString> &busyIds() const { return m_model.busyIds(); }
    // The sheet's own toast layer: the window's lies under the sheet, where nobody sees it.
    ToastOverlay *toastOverlay() const { return m_toasts; }

    // What the rows show, by their place in the list.
    QStringList shownIds() const;
    int rowOf(const QString &id) const { return m_model.rowOf(id); }
    QString filenameText(int row) const;
    QString detailText(int row) const;
    QString iconName(int row) const;
    bool showsBusy(int row) const { return m_model.isBusy(row); }
    // A row's button in the list's viewport, the row scrolled into view first; empty while the row
    // shows its spinner instead.
    QRect buttonRect(int row, RowButton button) const;
    // The tooltip of whatever lies under a point of the list's viewport.
    QString toolTipAt(const QPoint &point) const;

    // The detail line of a row: sender, size and date.
    static QString detailLine(const AttachmentRef &entry, const QString &sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reload();
    void showFiltered();
    QWidget *makeEmptyState();
    void press(int row, RowButton button);
    void preview(const AttachmentRef &entry);
    void save(const AttachmentRef &entry);
    void setBusy(const QString &id, bool busy);
    static QCoro::Task<void> runPreview(QPointer<AttachmentHubView> view, MailStore *store, AttachmentRef entry);
    static QCoro::Task<void> runSave(QPointer<AttachmentHubView> view, MailStore *store, AttachmentRef entry);
    // The attachment's bytes, fetched from the server first when they are not on disk.
    static QCoro::Task<std::optional<QByteArray>> loadData(QPointer<MailStore> store, AttachmentRef entry);

    MailStore &m_store;
    QLineEdit *m_search = nullptr;
    QPushButton *m_done = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_listHost = nullptr;
    QWidget *m_empty = nullptr;
    AttachmentHubModel m_model;
    AttachmentRowDelegate *m_delegate = nullptr;
    QTimer *m_spinner = nullptr;
    int m_spinnerAngle = 0;
    bool m_reloadPending = false;
    ToastOverlay *m_toasts = nullptr;
};

} // namespace tavix
