#pragma once

// Printing one message: a plain document of its own (subject, sender, recipients and date over a
// rule, then the body), loaded into a web view that is never shown and printed from there; the
// reading pane on screen is never what prints. One printer serves the whole application and keeps
// only its newest job.

#include "core/model/MailModels.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QPrinter;
class QWebEngineView;
class QWidget;

namespace tavix {

class MailStore;

class EmailPrinter : public QObject {
    Q_OBJECT
public:
    // Shows the print panel for `printer` over `window` (none: application-modal); true to print.
    using PrintPanel = std::function<bool(QPrinter &printer, QWidget *window)>;

    static EmailPrinter &shared();
    ~EmailPrinter() override;

    // The store's selected message; nothing when none is selected or it is gone.
    void printSelected(MailStore &store);
    // Returns at once; a body not yet downloaded is fetched first when a store is given.
    void print(const MailMessage &message, MailStore *store);

    static QString document(const MailMessage &message);
    // "&", "<", ">" and the double quote, in that order; the apostrophe stays.
    static QString escape(const QString &text);

    // The panel the jobs show; the default is the system print dialog. Tests put their own in.
    static void setPrintPanel(PrintPanel panel);
    // The margins on every side of a printed page, in points.
    static constexpr double pageMargin = 42;

    // A job is loading or printing.
    bool busy() const { return m_webView != nullptr; }

Q_SIGNALS:
    // A job ended: printed, or given up (load failed, panel cancelled, printing failed).
    void jobEnded(bool printed);

private:
    explicit EmailPrinter(QObject *parent = nullptr);
    void present(const MailMessage &message);
    void runPrintPanel(QWebEngineView *view);
    void clear(bool printed);

    std::unique_ptr<QWebEngineView> m_webView;
    std::unique_ptr<QPrinter> m_printer;
    // The current job's view is printing (its panel was accepted and it has not finished).
    bool m_printing = false;
    QUrl m_published;
};

} // namespace tavix
