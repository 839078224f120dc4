#pragma once

// The one preview window of the application: it shows a picture, a PDF or a text file inside the
// program, an office document once a headless office suite installed on the machine has turned it
// into a PDF, and otherwise says there is no preview and offers "Open With…". Showing another file
// replaces what it shows.

#include "theme/ThemePalette.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QProcess;
class QStackedWidget;
class QTimer;

namespace tavix {

class AttachmentPreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Content { none, image, pdf, text, converting, checking, unavailable };

    // Drawn in `palette` for its whole life; a change of appearance makes a new panel.
    explicit AttachmentPreviewPanel(const ThemePalette &palette);
    ~AttachmentPreviewPanel() override;

    // Decides how to show the file and shows it; an office document is converted first.
    void showFile(const QString &path);

    const QString &path() const { return m_path; }
    Content content() const { return m_content; }
    QAbstractButton *openWithButton() const { return m_openWith; }
    QLabel *statusLabel() const { return m_status; }
    QPdfDocument *pdfDocument() const { return m_pdf; }
    QPlainTextEdit *textView() const { return m_text; }
    // The picture shown; null unless one is.
    QImage image() const;

    // The program that converts office documents to PDF, run with arguments and never through a
    // shell; by default soffice or libreoffice from the search path. Empty: none installed.
    static QString converterProgram();
    // Tests put their own converter in; an empty string goes back to the default.
    static void setConverterProgram(const QString &program);
    // A conversion that has not finished by then is given up.
    static constexpr int conversionTimeoutMs = 60000;

    static bool isOfficeDocument(const QString &path);

    // A PDF of more pages than this is not previewed: its pages are counted on a worker first, so
    // that no file (a page tree that names one page a million times, a book of 200,000 pages) holds
    // the window while it loads.
    static constexpr int pdfPageLimit = 1000;
    static QString tooManyPagesSentence();

Q_SIGNALS:
    // "Open With…" was pressed for `path`.
    void openWithRequested(const QString &path);
    // The content changed (a conversion ended, say).
    void contentChanged(Content content);

private:
    void showStatus(Content content, const QString &sentence, bool offerOpenWith);
    void showPdf(const QString &pdfPath);
    void loadCheckedPdf(const QString &pdfPath, int pages);
    void convert(const QString &path);
    void stopConversion();
    void setContent(Content content);

    QString m_path;
    Content m_content = Content::none;
    QStackedWidget *m_pages;
    QWidget *m_imagePage;
    QPdfView *m_pdfView;
    QPdfDocument *m_pdf;
    QPlainTextEdit *m_text;
    QWidget *m_statusPage;
    QLabel *m_statusName;
    QLabel *m_status;
    QAbstractButton *m_openWith;
    QPointer<QProcess> m_conversion;
    QTimer *m_conversionTimeout;
    quint64 m_pdfCheck = 0; // the page count in flight; a late answer for an earlier file is ignored
};

} // namespace tavix
