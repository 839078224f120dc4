#include "views/pdf/PDFController.h"

#include "core/store/AttachmentStore.h"
#include "services/state/ToastCenter.h"
#include "views/pdf/PDFAppearance.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <poppler-qt6.h>

namespace tavix {

namespace {

PDFController::PrintDialogRunner &printDialogRunner()
{
    static PDFController::PrintDialogRunner runner;
    return runner;
}

bool askForPrinter(QPrinter &printer, QWidget *parent)
{
    if (const auto &runner = printDialogRunner())
        return runner(printer, parent);
    QPrintDialog dialog(&printer, parent ? parent->window() : nullptr);
    return dialog.exec() == QDialog::Accepted;
}

void controllerToast(const QString &message, const QString &symbol)
{
    ToastCenter::shared().show(message, symbol);
}

} // namespace

// poppler reports every flaw of a malformed file on the standard error; a mail attachment from a
// stranger is no reason to fill the log.
static void quietPoppler(const QString &, const QVariant &) {}

PDFController &PDFController::shared()
{
    static PDFController *instance = new PDFController;
    return *instance;
}

PDFController::PDFController(QObject *parent) : QObject(parent) {}

PDFController::~PDFController() = default;

void PDFController::setPrintDialogRunner(PrintDialogRunner runner)
{
    printDialogRunner() = std::move(runner);
}

QString PDFController::normalizedFilename(const QString &filename)
{
    if (filename.toLower().endsWith(QStringLiteral(".pdf")))
        return filename;
    return filename + QStringLiteral(".pdf");
}

void PDFController::open(const QString &messageId, const MailAttachment &attachment)
{
    const std::optional<QByteArray> bytes = AttachmentStore::load(messageId, attachment.id);
    if (!bytes) {
        controllerToast(QStringLiteral("Attachment isn't downloaded yet"), QStringLiteral("exclamationmark.triangle"));
        return;
    }
    open(*bytes, attachment.filename, messageId);
}

void PDFController::open(const QByteArray &data, const QString &filename, const std::optional<QString> &sourceMessageId)
{
    static const bool quiet = (Poppler::setDebugErrorFunction(&quietPoppler, QVariant()), true);
    Q_UNUSED(quiet);
    std::unique_ptr<Poppler::Document> loaded = data.isEmpty() ? nullptr : Poppler::Document::loadFromData(data);
    if (!loaded || loaded->isLocked()) {
        controllerToast(QStringLiteral("Couldn't open this PDF"), QStringLiteral("exclamationmark.triangle"));
        return;
    }
    loaded->setRenderHint(Poppler::Document::Antialiasing);
    loaded->setRenderHint(Poppler::Document::TextAntialiasing);
    m_document = std::shared_ptr<Poppler::Document>(std::move(loaded));
    m_filename = normalizedFilename(filename);
    m_sourceMessageId = sourceMessageId;
    m_isEditing = false;
    m_isDirty = false;
    m_isPresented = true;
    Q_EMIT documentReplaced();
    Q_EMIT changed();
}

void PDFController::close()
{
    const bool hadDocument = m_document != nullptr;
    m_isPresented = false;
    m_isEditing = false;
    m_isDirty = false;
    m_document.reset();
    m_sourceMessageId.reset();
    if (hadDocument)
        Q_EMIT documentReplaced();
    Q_EMIT changed();
}

void PDFController::setEditing(bool editing)
{
    // Markup mode belongs to a shown document.
    if (editing && !m_isPresented)
        return;
    if (m_isEditing == editing)
        return;
    m_isEditing = editing;
    Q_EMIT changed();
}

void PDFController::markDirty()
{
    if (m_isDirty)
        return;
    m_isDirty = true;
    Q_EMIT changed();
}

std::optional<QByteArray> PDFController::exportedData() const
{
    if (!m_document)
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::unique_ptr<Poppler::PDFConverter> converter = m_document->pdfConverter();
    converter->setOutputDevice(&buffer);
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    if (!converter->convert() || bytes.isEmpty())
        return std::nullopt;
    return PDFAppearance::withAppearances(bytes);
}

void PDFController::printDocument(QWidget *parent)
{
    if (!m_document) {
        controllerToast(QStringLiteral("Couldn't print this document"), QStringLiteral("printer"));
        return;
    }
    // The document is kept alive for the whole job, whatever the pane does meanwhile.
    const std::shared_ptr<Poppler::Document> document = m_document;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_filename);
    printer.setFromTo(1, document->numPages());
    if (!askForPrinter(printer, parent))
        return; // a cancelled print is not reported
    QPainter painter;
    if (document->numPages() == 0 || !painter.begin(&printer)) {
        controllerToast(QStringLiteral("Couldn't print this document"), QStringLiteral("printer"));
        return;
    }
    const int first = printer.fromPage() > 0 ? printer.fromPage() : 1;
    const int last = printer.toPage() > 0 ? std::min(printer.toPage(), document->numPages()) : document->numPages();
    const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    for (int number = first; number <= last; ++number) {
        std::unique_ptr<Poppler::Page> page = document->page(number - 1);
        if (!page)
            continue;
        // Fitted and centred: a page larger than the printable area is scaled down, never up.
        const QSizeF points = page->pageSizeF();
        const double pixelsPerPoint = printer.resolution() / 72.0;
        const double scale = std::min({1.0, area.width() / (points.width() * pixelsPerPoint),
                                       area.height() / (points.height() * pixelsPerPoint)});
        const double dpi = printer.resolution() * scale;
        const QImage image = page->renderToImage(dpi, dpi);
        const QRectF target(QPointF(0, 0), QSizeF(image.size()));
        const QPointF offset((area.width() - target.width()) / 2, (area.height() - target.height()) / 2);
        if (number > first)
            printer.newPage();
        painter.drawImage(target.translated(offset), image);
    }
    painter.end();
}

} // namespace tavix
