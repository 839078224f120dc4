#pragma once

// The attachments sheet: every file attached to the cached mail of all accounts, newest message
// first, narrowed by a search text, each previewed or saved from its row. The list is the store's;
// the sheet keeps only the search text and which rows are busy.

#include "services/mailviews/AttachmentRef.h"

#include <QCoroTask>
#include <QDialog>
#include <QSet>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class MailStore;

class AttachmentHubRow : public QWidget {
    Q_OBJECT
public:
    AttachmentHubRow(const AttachmentRef &entry, bool busy, QWidget *parent = nullptr);

    const QString &entryId() const { return m_entryId; }
    QString filenameText() const;
    QString detailText() const;
    QString iconName() const { return m_icon; }
    bool showsBusy() const;
    QToolButton *previewButton() const { return m_preview; }
    QToolButton *saveButton() const { return m_save; }
    void setBusy(bool busy);

Q_SIGNALS:
    void previewRequested();
    void saveRequested();

private:
    QString m_entryId;
    QString m_icon;
    QLabel *m_filename = nullptr;
    QLabel *m_detail = nullptr;
    QWidget *m_spinner = nullptr;
    QToolButton *m_preview = nullptr;
    QToolButton *m_save = nullptr;
};

class AttachmentHubView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 620;
    static constexpr int sheetHeight = 520;

    explicit AttachmentHubView(MailStore &store, QWidget *parent = nullptr);

    // The symbol of an attachment's row, by its MIME type.
    static QString icon(const MailAttachment &attachment);
    // The store's attachments whose file name, sender or subject holds the trimmed search text,
    // ignoring case; all of them for an empty text.
    static QList<AttachmentRef> filter(const QList<AttachmentRef> &all, const QString &query);

    // Where a save goes: the chosen file, or nothing when the person cancelled. Tests put their
    // own in; an empty one goes back to the file dialog.
    using SaveLocationChooser = std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)>;
    static void setSaveLocationChooser(SaveLocationChooser chooser);

    QLineEdit *searchField() const { return m_search; }
    QPushButton *doneButton() const { return m_done; }
    QList<AttachmentHubRow *> rows() const;
    bool showsEmptyState() const;
    const QSet<QString> &busyIds() const { return m_busy; }

private:
    void rebuild();
    QWidget *makeEmptyState();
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
    QScrollArea *m_scroll = nullptr;
    QWidget *m_empty = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    // One entry per row whose preview or save runs; each row shows its own progress.
    QSet<QString> m_busy;
};

} // namespace tavix
