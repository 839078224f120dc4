#include "views/reading/EmailPrinter.h"

#include "core/model/OperationCancelledError.h"
#include "core/store/AttachmentStore.h"
#include "core/text/HTMLText.h"
#include "core/text/MailMarkupSanitizer.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/reading/MailWebProfile.h"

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
    "body { font-family: -apple-system, Helvetica, Arial, sans-serif; font-size: 12pt; color: #111; }\n"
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
    const QDateTime local = message.date.toDateTime().toLocalTime();
    const QLocale locale;
    const QString date = escape(locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ')
                                + locale.toString(local.time(), QLocale::ShortFormat));
    // Inline images come from the saved attachment files, as data the policy lets through.
    const QString messageId = message.id;
    QString body = HTMLText::displayHTMLBody(message, true,
                                             [messageId](const MailAttachment &attachment) {
                                                 return AttachmentStore::load(messageId, attachment.id)
                                                     .value_or(QByteArray());
                                             })
                       .value_or(QString());
    if (body.isEmpty())
        body = HTMLText::htmlFromPlainText(MessagePreview::displayPlainBody(message, true));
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
    // A newer job replaces the one still loading or printing.
    clear(false);
    m_published = MailWebProfile::publishDocument(document(message), MailWebProfile::Delivery::whole);
    m_webView = std::make_unique<QWebEngineView>();
    // Never on screen: it only gives the page a size to lay the document out in and a renderer
    // to print from.
    m_webView->setAttribute(Qt::WA_DontShowOnScreen);
    m_webView->resize(800, 1100);
    m_webView->show();
    auto *page = new PrintPage(m_published, m_webView.get());
    m_webView->setPage(page);
    QWebEngineView *view = m_webView.get();
    const QUrl published = m_published;
    // Only the document's own load counts, once: a refresh or link in the mail that the page
    // refuses finishes a load of its own, and must not end a job whose panel is up or printing.
    auto loaded = std::make_shared<bool>(false);
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, view, published, loaded](const QWebEngineLoadingInfo &info) {
                if (view != m_webView.get() || *loaded || info.status() == QWebEngineLoadingInfo::LoadStartedStatus
                    || info.url().adjusted(QUrl::RemoveFragment) != published)
                    return;
                *loaded = true;
                if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) {
                    clear(false);
                    return;
                }
                // On the next turn, so the load's own handlers have all run.
                QPointer<EmailPrinter> self(this);
                QTimer::singleShot(0, this, [self, view] {
                    if (self && view == self->m_webView.get())
                        self->runPrintPanel(view);
                });
            });
    page->load(m_published);
}

void EmailPrinter::runPrintPanel(QWebEngineView *view)
{
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QPrinter &shared = sharedPrintSettings();
    if (!shared.printerName().isEmpty())
        m_printer->setPrinterName(shared.printerName());
    m_printer->setPageSize(shared.pageLayout().pageSize());
    m_printer->setPageOrientation(shared.pageLayout().orientation());
    m_printer->setPageMargins(QMarginsF(pageMargin, pageMargin, pageMargin, pageMargin), QPageLayout::Point);
    const QString title = view->page()->title();
    m_printer->setDocName(title.isEmpty() ? QStringLiteral("Email") : title);

    const PrintPanel &panel = printPanel() ? printPanel() : PrintPanel(systemPrintPanel);
    if (!panel(*m_printer, printWindow()) || view != m_webView.get()) {
        if (view == m_webView.get())
            clear(false);
        return;
    }
    connect(view, &QWebEngineView::printFinished, this, [this, view](bool success) {
        if (view != m_webView.get())
            return;
        m_printing = false;
        clear(success);
    });
    m_printing = true;
    view->print(m_printer.get());
}

void EmailPrinter::clear(bool printed)
{
    if (!m_webView)
        return;
    // The view may be the sender of the signal that ended the job; it goes once that returns.
    QWebEngineView *view = m_webView.release();
    if (m_printer) {
        // A print under way uses the printer until its view is gone.
        QPrinter *printer = m_printer.release();
        connect(view, &QObject::destroyed, [printer] { delete printer; });
    }
    // The engine cannot have a view go while it prints from it: a job given up mid-print (a newer
    // one replaced it) keeps its view until that print has finished.
    if (m_printing)
        connect(view, &QWebEngineView::printFinished, view, &QObject::deleteLater);
    else
        view->deleteLater();
    m_printing = false;
    MailWebProfile::releaseDocument(m_published);
    m_published = QUrl();
    Q_EMIT jobEnded(printed);
}

} // namespace tavix
