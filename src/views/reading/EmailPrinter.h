#pragma once

// Printing one message: a plain document of its own (subject, sender, recipients and date over a
// rule, then the body), loaded into a web view that is never shown and printed from there; the
// reading pane on screen is never what prints. One printer serves the whole application; it runs
// one job at a time and queues the others, so a second print never cuts short one still loading.

#include "core/model/MailModels.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <deque>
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

    // A job is loading or printing, or waits for its turn.
    bool busy() const { return m_job != nullptr || !m_waiting.empty(); }

Q_SIGNALS:
    // A job ended: printed, or given up (load failed, panel cancelled, printing failed).
    void jobEnded(bool printed);

private:
    struct Job;

    explicit EmailPrinter(QObject *parent = nullptr);
    void present(const MailMessage &message);
    void start(const MailMessage &message);
    void runPrintPanel(Job *job);
    // Ends `job` when it is still the current one; a later job's state is never touched.
    void clear(Job *job, bool printed);
    void startNextSoon();

    std::unique_ptr<Job> m_job;
    // Messages whose print was asked for while another job ran, oldest first.
    std::deque<MailMessage> m_waiting;
};

} // namespace tavix
