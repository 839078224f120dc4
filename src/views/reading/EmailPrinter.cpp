#include "views/reading/EmailPrinter.h"

#include "core/text/MomentText.h"
#include "core/model/OperationCancelledError.h"
#include "core/store/AttachmentStore.h"
#include "core/text/HTMLText.h"
#include "core/text/MailMarkupSanitizer.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/MessageBodyPreparation.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMainWindow>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tavix {

namespace {

const QString printPolicy = QStringLiteral(
    "default-src 'none'; img-src data: blob: cid: http: https:; style-src 'unsafe-inline'; font-src data:; "
    "media-src data:; script-src 'none'; connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none';");

const QString printStyle = QStringLiteral(
    "body { font-family: -apple-system, system-ui, Cantarell, \"Noto Sans\", Ubuntu, \"DejaVu Sans\", Helvetica, Arial, "
    "sans-serif; font-size: 12pt; color: #111; }\n"
    "h1 { font-size: 16pt; margin: 0 0 8pt; font-weight: 650; }\n"
    ".meta { color: #444; font-size: 10pt; margin-bottom: 14pt; }\n"
    ".meta div { margin: 2pt 0; }\n"
    "hr { border: none; border-top: 1px solid #ddd; margin: 12pt 0; }\n"
    "img { max-width: 100%; }\n"
    "img:not([height]) { height: auto; }\n"
    "a { color: #1144aa; }\n");

// The page of a print job: it loads its own document and goes nowhere else, so a refresh, a
// frame or a link in the mail cannot take the printout elsewhere.
class PrintPage : public QWebEnginePage {
public:
    PrintPage(QUrl document, QObject *parent)
        : QWebEnginePage(&MailWebProfile::shared(), parent)
        , m_document(std::move(document))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return isMainFrame && url.adjusted(QUrl::RemoveFragment) == m_document;
    }

private:
    QUrl m_document;
};

EmailPrinter::PrintPanel &printPanel()
{
    static EmailPrinter::PrintPanel panel;
    return panel;
}

// The printer settings the user chose last; each job starts from a copy, so the choice of
// printer, paper and orientation carries over.
QPrinter &sharedPrintSettings()
{
    static QPrinter settings(QPrinter::HighResolution);
    return settings;
}

bool systemPrintPanel(QPrinter &printer, QWidget *window)
{
    QPrintDialog dialog(&printer, window);
    if (window)
        dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QPrinter &shared = sharedPrintSettings();
    shared.setPrinterName(printer.printerName());
    shared.setPageSize(printer.pageLayout().pageSize());
    shared.setPageOrientation(printer.pageLayout().orientation());
    return true;
}

QWidget *printWindow()
{
    if (QWidget *key = QApplication::activeWindow())
        return key;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow *>(top) && top->isVisible())
            return top;
    }
    return nullptr;
}

QCoro::Task<void> fetchThenPresent(QPointer<EmailPrinter> printer, MailMessage message, QPointer<MailStore> store,
                                   std::function<void(const MailMessage &)> present)
{
    if (!message.bodyLoaded && store) {
        const QString id = message.id;
        try {
            co_await store->syncEngine().ensureMessageAttachments(id);
        } catch (const OperationCancelledError &) {
            // The store went away meanwhile; the message passed in is printed.
        }
        if (store) {
            // The store's copy, now with its body; the one passed in when it left meanwhile.
            for (const MailMessage &current : store->messages()) {
                if (current.id == id) {
                    message = current;
                    break;
                }
            }
        }
    }
    if (printer)
        present(message);
}

} // namespace

// One print job: its document, the hidden view it loads in and the printer it prints to.
struct EmailPrinter::Job {
    quint64 serial = 0;
    QUrl published;
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<QPrinter> printer;
};

namespace {

quint64 nextJobSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

} // namespace

EmailPrinter::EmailPrinter(QObject *parent)
    : QObject(parent)
{
}

EmailPrinter::~EmailPrinter() = default;

EmailPrinter &EmailPrinter::shared()
{
    static EmailPrinter *instance = new EmailPrinter;
    return *instance;
}

void EmailPrinter::setPrintPanel(PrintPanel panel)
{
    printPanel() = std::move(panel);
}

QString EmailPrinter::escape(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    escaped.replace(u'"', QStringLiteral("&quot;"));
    return escaped;
}

QString EmailPrinter::document(const MailMessage &message)
{
    const QString title = escape(emailTitle(message));
    QString sender = escape(listTitle(message));
    const QString address = escape(message.fromEmail);
    if (!address.isEmpty())
        sender += QStringLiteral(" &lt;") + address + QStringLiteral("&gt;");
    const QString date = escape(MomentText::completeDateShortTime(message.date));
    // Inline images come from the saved attachment files, as data the policy lets through.
    const QString messageId = message.id;
    QString body = HTMLText::displayHTMLBody(message, true,
                                             [messageId](const MailAttachment &attachment) {
                                                 return AttachmentStore::load(messageId, attachment.id)
                                                     .value_or(QByteArray());
                                             })
                       .value_or(QString());
    // A text body prints as the reading pane shows it, line for line; the cleaned plain text is
    // for a body that is not there yet.
    if (body.isEmpty()) {
        const std::optional<QString> shown =
            message.bodyLoaded ? MessageBodyPreparation::readingPlainText(message, true) : std::nullopt;
        body = HTMLText::htmlFromPlainText(shown.value_or(MessagePreview::displayPlainBody(message, true)));
    }
    // Sanitised as the reading pane shows it: the print page's policy and its navigation check are
    // a second line, not the only one.
    body = MailMarkupSanitizer::sanitized(body, MailMarkupSanitizer::BareAddresses::linked);

    QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>") + title
                   + QStringLiteral("</title>\n<meta http-equiv=\"Content-Security-Policy\" content=\"") + printPolicy
                   + QStringLiteral("\">\n<style>\n") + printStyle + QStringLiteral("</style>\n</head>\n<body>\n<h1>")
                   + title + QStringLiteral("</h1>\n<div class=\"meta\">\n<div><strong>From:</strong> ") + sender
                   + QStringLiteral("</div>\n");
    if (!message.to.isEmpty())
        html += QStringLiteral("<div><strong>To:</strong> ") + escape(message.to) + QStringLiteral("</div>\n");
    html += QStringLiteral("<div><strong>Date:</strong> ") + date + QStringLiteral("</div>\n</div>\n<hr>\n") + body
            + QStringLiteral("\n</body>\n</html>\n");
    return html;
}

void EmailPrinter::printSelected(MailStore &store)
{
    const std::optional<QString> &id = store.selectedMessageId();
    if (!id)
        return;
    if (const std::optional<MailMessage> message = store.message(*id))
        print(*message, &store);
}

void EmailPrinter::print(const MailMessage &message, MailStore *store)
{
    QPointer<EmailPrinter> self(this);
    fetchThenPresent(self, message, QPointer<MailStore>(store), [self](const MailMessage &chosen) {
        if (self)
            self->present(chosen);
    });
}

void EmailPrinter::present(const MailMessage &message)
{
    // One job at a time, in the order they were asked for: a job still loading or waiting on its
    // panel is never dropped for a newer one.
    if (m_job || !m_waiting.empty()) {
        m_waiting.push_back(message);
        return;
    }
    start(message);
}

void EmailPrinter::start(const MailMessage &message)
{
    auto job = std::make_unique<Job>();
    job->serial = nextJobSerial();
    job->published = MailWebProfile::publishDocument(document(message), MailWebProfile::Delivery::whole);
    job->view = std::make_unique<QWebEngineView>();
    QWebEngineView *view = job->view.get();
    // Never on screen: it only gives the page a size to lay the document out in and a renderer
    // to print from.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(800, 1100);
    view->show();
    auto *page = new PrintPage(job->published, view);
    view->setPage(page);
    const QUrl published = job->published;
    const quint64 serial = job->serial;
    m_job = std::move(job);
    // Only the document's own load counts, once: a refresh or link in the mail that the page
    // refuses finishes a load of its own, and must not end a job whose panel is up or printing.
    auto loaded = std::make_shared<bool>(false);
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, serial, published, loaded](const QWebEngineLoadingInfo &info) {
                if (!m_job || m_job->serial != serial || *loaded
                    || info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                    || info.url().adjusted(QUrl::RemoveFragment) != published)
                    return;
                *loaded = true;
                if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
                    clear(m_job.get(), false);
                    return;
                }
                // On the next turn, so the load's own handlers have all run.
                QPointer<EmailPrinter> self(this);
                QTimer::singleShot(0, this, [self, serial] {
                    if (self && self->m_job && self->m_job->serial == serial)
                        self->runPrintPanel(self->m_job.get());
                });
            });
    page->load(published);
}

void EmailPrinter::runPrintPanel(Job *job)
{
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter &printer = *job->printer;
    const QPrinter &shared = sharedPrintSettings();
    if (!shared.printerName().isEmpty())
        printer.setPrinterName(shared.printerName());
    printer.setPageSize(shared.pageLayout().pageSize());
    printer.setPageOrientation(shared.pageLayout().orientation());
    printer.setPageMargins(QMarginsF(pageMargin, pageMargin, pageMargin, pageMargin), QPageLayout::Point);
    QWebEngineView *view = job->view.get();
    const QString title = view->page()->title();
    printer.setDocName(title.isEmpty() ? QStringLiteral("Email") : title);

    const quint64 serial = job->serial;
    const PrintPanel &panel = printPanel() ? printPanel() : PrintPanel(systemPrintPanel);
    const bool accepted = panel(printer, printWindow());
    // The panel is modal: nothing else ends this job meanwhile, but it is checked all the same.
    if (!m_job || m_job->serial != serial)
        return;
    if (!accepted) {
        clear(m_job.get(), false);
        return;
    }
    const auto finished = [this, serial](bool success) {
        if (m_job && m_job->serial == serial)
            clear(m_job.get(), success);
    };
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // Printed to a file: the engine writes the PDF itself, with its text as text that can be
        // searched and copied, where a printer would get the pages as pictures.
        connect(view->page(), &QWebEnginePage::pdfPrintingFinished, this,
                [finished](const QString &, bool success) { finished(success); });
        view->page()->printToPdf(printer.outputFileName(), printer.pageLayout(), printer.pageRanges());
        return;
    }
    connect(view, &QWebEngineView::printFinished, this, finished);
    view->print(&printer);
}

void EmailPrinter::clear(Job *job, bool printed)
{
    if (!job || job != m_job.get())
        return;
    std::unique_ptr<Job> ended = std::move(m_job);
    // The view may be the sender of the signal that ended the job; it goes once that returns, and
    // the printer it printed to with it.
    QWebEngineView *view = ended->view.release();
    if (QPrinter *printer = ended->printer.release())
        connect(view, &QObject::destroyed, [printer] { delete printer; });
    view->deleteLater();
    MailWebProfile::releaseDocument(ended->published);
    Q_EMIT jobEnded(printed);
    startNextSoon();
}

void EmailPrinter::startNextSoon()
{
    QPointer<EmailPrinter> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || self->m_job || self->m_waiting.empty())
            return;
        const MailMessage next = std::move(self->m_waiting.front());
        self->m_waiting.pop_front();
        self->start(next);
    });
}

} // namespace tavix
