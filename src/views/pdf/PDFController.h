#pragma once

// The model of the PDF pane: the one document being viewed and marked up, its name, the message it
// came from, and the flags the pane shows (presented, markup mode, edited). The markup view edits
// this very document, so exporting or printing includes every mark made so far. Main thread only.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPrinter;
class QWidget;

namespace Poppler {
class Document;
}

namespace tavix {

class PDFController : public QObject {
    Q_OBJECT
public:
    // The process-wide controller, made on first use.
    static PDFController &shared();
    explicit PDFController(QObject *parent = nullptr);
    ~PDFController() override;

    bool isPresented() const { return m_isPresented; }
    bool isEditing() const { return m_isEditing; }
    const QString &filename() const { return m_filename; }
    bool isDirty() const { return m_isDirty; }
    // Shared with the markup view, which keeps the document alive while it still shows it.
    const std::shared_ptr<Poppler::Document> &document() const { return m_document; }
    const std::optional<QString> &sourceMessageId() const { return m_sourceMessageId; }

    // A downloaded attachment of a message; a toast when its bytes are not stored.
    void open(const QString &messageId, const MailAttachment &attachment);
    // Replaces what is shown, leaving markup mode and the edited state; a toast and no change
    // at all when the bytes are no PDF that can be read.
    void open(const QByteArray &data, const QString &filename, const std::optional<QString> &sourceMessageId);
    void close();
    void setEditing(bool editing);
    void markDirty();
    // The document with its markup as PDF bytes; every mark carries its appearance, so other
    // readers show it. Nothing without a document or when it cannot be written.
    std::optional<QByteArray> exportedData() const;

    // Asks for a printer over `parent`'s window and prints the document fitted to the page, under
    // the document's name; a toast without a document.
    void printDocument(QWidget *parent = nullptr);
    // How the print dialog is asked; tests put their own in. Returns whether to print.
    using PrintDialogRunner = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static void setPrintDialogRunner(PrintDialogRunner runner);

    // The name as shown: ".pdf" appended unless it already ends so, in any letter case.
    static QString normalizedFilename(const QString &filename);

Q_SIGNALS:
    // Any of the four shown fields changed.
    void changed();
    // Another document is shown (or none): a view showing the old one lets it go.
    void documentReplaced();

private:
    void setFields(bool presented, bool editing, bool dirty);

    bool m_isPresented = false;
    bool m_isEditing = false;
    QString m_filename = QStringLiteral("Document.pdf");
    bool m_isDirty = false;
    std::shared_ptr<Poppler::Document> m_document;
    std::optional<QString> m_sourceMessageId;
};

} // namespace tavix
