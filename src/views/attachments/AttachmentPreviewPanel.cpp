/*
 * Shows one file at a time in a window whose stacked pages hold a picture, a PDF, plain text or a
 * status sentence. showFile() picks the route: pictures and text are shown before it returns, a
 * PDF has its pages counted on a worker thread and is then loaded, and an office document goes
 * through an external converter whose output joins the PDF route. m_path keeps the file that was
 * asked for throughout, and together with m_conversion and m_pdfCheck it tells whether a late
 * answer still matters.
 */
#include "views/attachments/AttachmentPreviewPanel.h"

#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <poppler-qt6.h>

#include <memory>

namespace tavix {

namespace {

// Only the start of a long text file is shown: a preview is for a glance.
constexpr qint64 shownTextBytes = 2 * 1024 * 1024;

QString &converterOverride()
{
    static QString program;
    return program;
}

// The picture, as large as fits the window without being enlarged past its own size.
class ImageCanvas : public QWidget {
public:
    using QWidget::QWidget;
    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    const QImage &image() const { return m_image; }

protected:
    // Works in logical pixels, and scales only a picture wider or taller than the area inside the
    // 16 pixel margins. In a widget of 432 by 432 that area is 400 by 400, so a picture of 1000 by
    // 500 is drawn 400 by 200, while one of 100 by 50 keeps its size; both are centred.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ViewEnvironment::palette(this).background);
        if (m_image.isNull())
            return;
        const QRectF area = QRectF(rect()).adjusted(16, 16, -16, -16);
        QSizeF size = QSizeF(m_image.size()) / m_image.devicePixelRatio();
        if (size.width() > area.width() || size.height() > area.height())
            size.scale(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(area.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// poppler reports every flaw of a malformed file on the standard error; a stranger's attachment is
// no reason to fill the log.
void quietPoppler(const QString &, const QVariant &) {}

// The pages of the file as its page tree declares them, read without laying out a page; -1 when
// it is no PDF that can be read. Runs on a worker.
int declaredPages(const QString &path)
{
    // A null document did not load, and a locked one needs a password, which this window does not
    // ask for. Both give -1, which loadCheckedPdf() turns down as fewer than one page.
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return -1;
    return document->numPages();
}

bool isPdf(const QString &path, const QMimeType &type)
{
    return QFileInfo(path).suffix().compare(u"pdf", Qt::CaseInsensitive) == 0
           || type.inherits(QStringLiteral("application/pdf"));
}

} // namespace

// Builds the pages once; showFile() later fills and switches them. Until the first file the canvas
// is the current page, being the first added to the stack, and m_content is none.
AttachmentPreviewPanel::AttachmentPreviewPanel(const ThemePalette &palette)
    : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("attachmentPreviewPanel"));
    ViewEnvironment::setPalette(this, palette);
    setMinimumSize(420, 360);
    resize(760, 820);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    m_imagePage = new ImageCanvas(m_pages);
    m_pages->addWidget(m_imagePage);

    m_pdf = new QPdfDocument(this);
    m_pdfView = new QPdfView(m_pages);
    m_pdfView->setDocument(m_pdf);
    m_pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_pdfView->setPageSpacing(12);
    m_pdfView->setFrameShape(QFrame::NoFrame);
    m_pages->addWidget(m_pdfView);

    m_text = new QPlainTextEdit(m_pages);
    m_text->setObjectName(QStringLiteral("previewText"));
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12);
    m_text->setFont(mono);
    m_text->document()->setDocumentMargin(16);
    m_pages->addWidget(m_text);

    m_statusPage = new QWidget(m_pages);
    auto *column = new QVBoxLayout(m_statusPage);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("doc"), 40, palette.muted, m_statusPage), 0, Qt::AlignHCenter);
    m_statusName = textLabel(QString(), systemFont(15, QFont::DemiBold), palette.text, m_statusPage);
    m_statusName->setAlignment(Qt::AlignHCenter);
    m_statusName->setWordWrap(true);
    column->addWidget(m_statusName);
    m_status = textLabel(QString(), systemFont(13, QFont::Normal), palette.subtext, m_statusPage);
    m_status->setObjectName(QStringLiteral("previewStatus"));
    m_status->setAlignment(Qt::AlignHCenter);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    auto *openWith = new QPushButton(QStringLiteral("Open With…"), m_statusPage);
    openWith->setObjectName(QStringLiteral("previewOpenWith"));
    m_openWith = openWith;
    column->addWidget(m_openWith, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_pages->addWidget(m_statusPage);
    // m_path is read when the button is pressed, so the signal names the file then shown, and for
    // a converted document the original rather than its PDF.
    connect(m_openWith, &QAbstractButton::clicked, this, [this] { Q_EMIT openWithRequested(m_path); });

    ViewEnvironment::applyControlColours(this, palette);
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::Base, palette.surface);
    colours.setColor(QPalette::Text, palette.text);
    m_text->setPalette(colours);
    colours = m_pdfView->palette();
    colours.setColor(QPalette::Dark, palette.background);
    colours.setColor(QPalette::Window, palette.background);
    m_pdfView->setPalette(colours);
    setAutoFillBackground(true);
    colours = this->palette();
    colours.setColor(QPalette::Window, palette.background);
    setPalette(colours);

    m_conversionTimeout = new QTimer(this);
    m_conversionTimeout->setSingleShot(true);
    connect(m_conversionTimeout, &QTimer::timeout, this, [this] {
        stopConversion();
        showStatus(Content::unavailable, QStringLiteral("This document could not be converted for a preview."), true);
    });
}

AttachmentPreviewPanel::~AttachmentPreviewPanel()
{
    stopConversion();
}

QImage AttachmentPreviewPanel::image() const
{
    if (m_content != Content::image)
        return {};
    return static_cast<ImageCanvas *>(m_imagePage)->image();
}

QString AttachmentPreviewPanel::converterProgram()
{
    if (!converterOverride().isEmpty())
        return converterOverride();
    for (const char *name : {"soffice", "libreoffice"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

void AttachmentPreviewPanel::setConverterProgram(const QString &program)
{
    converterOverride() = program;
}

// The name decides, first by the list and then by the type the MIME database gives its extension;
// the bytes are not read. "Report.DOCX" is listed as "docx", while "plan.fodt" is not listed and
// passes because its type contains "opendocument".
bool AttachmentPreviewPanel::isOfficeDocument(const QString &path)
{
    static const QStringList suffixes{
        QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("docm"), QStringLiteral("dot"),
        QStringLiteral("dotx"), QStringLiteral("rtf"),  QStringLiteral("odt"),  QStringLiteral("ott"),
        QStringLiteral("ods"),  QStringLiteral("ots"),  QStringLiteral("odp"),  QStringLiteral("otp"),
        QStringLiteral("odg"),  QStringLiteral("xls"),  QStringLiteral("xlsx"), QStringLiteral("xlsm"),
        QStringLiteral("xlt"),  QStringLiteral("xltx"), QStringLiteral("ppt"),  QStringLiteral("pptx"),
        QStringLiteral("pptm"), QStringLiteral("pps"),  QStringLiteral("ppsx"), QStringLiteral("pages"),
        QStringLiteral("numbers"), QStringLiteral("key")};
    if (suffixes.contains(QFileInfo(path).suffix().toLower()))
        return true;
    const QString type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    for (const char *fragment : {"opendocument", "officedocument", "msword", "ms-excel", "ms-powerpoint", "rtf"}) {
        if (type.contains(QLatin1String(fragment)))
            return true;
    }
    return false;
}

// Tries the kinds in an order that matters. PDF comes before pictures because Qt can have an image
// plugin for PDF, which would yield a single page as a picture. Office documents come before text
// because RTF counts as a kind of text/plain and would be shown as raw markup. Whatever matches no
// kind ends on the status page.
void AttachmentPreviewPanel::showFile(const QString &path)
{
    stopConversion();
    m_path = path;
    const QFileInfo info(path);
    setWindowTitle(info.fileName());
    m_statusName->setText(info.fileName());
    if (!info.isFile() || !info.isReadable()) {
        showStatus(Content::unavailable, QStringLiteral("No preview is available for this file."), false);
        return;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);

    if (isPdf(path, type)) {
        showPdf(path);
        return;
    }

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        const QImage picture = reader.read();
        if (!picture.isNull()) {
            static_cast<ImageCanvas *>(m_imagePage)->setImage(picture);
            m_pages->setCurrentWidget(m_imagePage);
            setContent(Content::image);
            return;
        }
    }

    if (isOfficeDocument(path)) {
        if (converterProgram().isEmpty())
            showStatus(Content::unavailable, QStringLiteral("No preview is available for this file."), true);
        else
            convert(path);
        return;
    }

    if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(shownTextBytes);
            QStringDecoder utf8(QStringDecoder::Utf8);
            // Latin-1 gives every byte a character, so the second reading cannot fail. A single
            // byte E9 before a space is an error in UTF-8 and becomes "é".
            QString text = utf8.decode(bytes);
            if (utf8.hasError())
                text = QString::fromLatin1(bytes);
            m_text->setPlainText(text);
            m_pages->setCurrentWidget(m_text);
            setContent(Content::text);
            return;
        }
    }

    showStatus(Content::unavailable, QStringLiteral("No preview is available for this file."), true);
}

QString AttachmentPreviewPanel::tooManyPagesSentence()
{
    return QStringLiteral("This PDF has more than ") + QLocale().toString(pdfPageLimit)
           + QStringLiteral(" pages, too many to preview here.");
}

// Starts the count and returns; loadCheckedPdf() goes on when the answer comes. convert() also
// calls this, with the converted file, so pdfPath is what gets loaded and m_path what the user
// asked for, and the two can differ.
void AttachmentPreviewPanel::showPdf(const QString &pdfPath)
{
    m_pdf->close();
    // A static's initialiser runs once, so poppler has its quiet handler before the first worker
    // starts, and it is not set again while another one reads.
    static const bool quiet = (Poppler::setDebugErrorFunction(&quietPoppler, QVariant()), true);
    Q_UNUSED(quiet);
    // The number drops an older count when another PDF has followed: the counts are 1, then 2, and
    // the answer carrying 1 is ignored. A picture or text shown meanwhile does not raise the
    // number, so there the path comparison drops the answer.
    const quint64 check = ++m_pdfCheck;
    showStatus(Content::checking, QStringLiteral("Preparing a preview…"), false);
    auto *watcher = new QFutureWatcher<int>(this);
    const QString shownPath = m_path;
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, check, shownPath, pdfPath] {
        watcher->deleteLater();
        if (check != m_pdfCheck || shownPath != m_path)
            return;
        loadCheckedPdf(pdfPath, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&declaredPages, pdfPath));
}

// Exactly 1000 pages pass and 1001 are refused. load() runs only for a count of at least one, and
// QPdfDocument's own count is held to the same bounds, since it and poppler are separate readers
// and may disagree on a malformed file.
void AttachmentPreviewPanel::loadCheckedPdf(const QString &pdfPath, int pages)
{
    if (pages > pdfPageLimit) {
        showStatus(Content::unavailable, tooManyPagesSentence(), true);
        return;
    }
    if (pages < 1 || m_pdf->load(pdfPath) != QPdfDocument::Error::None || m_pdf->pageCount() < 1
        || m_pdf->pageCount() > pdfPageLimit) {
        m_pdf->close();
        showStatus(Content::unavailable, QStringLiteral("No preview is available for this file."), true);
        return;
    }
    m_pages->setCurrentWidget(m_pdfView);
    setContent(Content::pdf);
}

// Starts the converter without waiting for it. The run ends by finishing, by failing to start or
// by the timeout, and each way clears m_conversion, so the others find nothing left to do.
void AttachmentPreviewPanel::convert(const QString &path)
{
    showStatus(Content::converting, QStringLiteral("Preparing a preview…"), false);
    // The converted file and the converter's own profile lie beside the private copy, so a
    // running office suite of the user's is neither used nor disturbed.
    const QFileInfo source(path);
    const QString outFolder = source.dir().filePath(QStringLiteral(".converted"));
    const QString profile = source.dir().filePath(QStringLiteral(".converter-profile"));
    QDir().mkpath(outFolder);
    QDir().mkpath(profile);
    QFile::setPermissions(outFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(profile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The converter replaces the last suffix of the source: "report.final.docx" gives
    // "report.final.pdf", as completeBaseName() does here. An older file of that name is removed,
    // since it could pass for the result of a run that wrote nothing.
    const QString pdfPath = QDir(outFolder).filePath(source.completeBaseName() + QStringLiteral(".pdf"));
    QFile::remove(pdfPath);

    auto *process = new QProcess(this);
    m_conversion = process;
    process->setProgram(converterProgram());
    // As a list, the arguments need no quoting for spaces, and the absolute path keeps a name
    // beginning with a dash from being read as an option. The profile is passed as an encoded URL:
    // a folder "a b" becomes "a%20b".
    process->setArguments({QStringLiteral("--headless"), QStringLiteral("--norestore"),
                           QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
                           QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), outFolder,
                           source.absoluteFilePath()});
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QString shownPath = path;
    connect(process, &QProcess::finished, this, [this, process, pdfPath, shownPath](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (process != m_conversion || shownPath != m_path)
            return;
        m_conversion = nullptr;
        m_conversionTimeout->stop();
        // The converter can exit with 0 and yet write nothing, so the file itself is looked at; a
        // missing one has size 0.
        if (status == QProcess::NormalExit && code == 0 && QFileInfo(pdfPath).size() > 0)
            showPdf(pdfPath);
        else
            showStatus(Content::unavailable, QStringLiteral("This document could not be converted for a preview."), true);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, shownPath](QProcess::ProcessError error) {
        // Only a failed start is handled here, because QProcess does not emit finished for it; a
        // crash arrives through finished with CrashExit.
        if (error != QProcess::FailedToStart || process != m_conversion || shownPath != m_path)
            return;
        m_conversion = nullptr;
        m_conversionTimeout->stop();
        process->deleteLater();
        showStatus(Content::unavailable, QStringLiteral("No preview is available for this file."), true);
    });
    // Started before the process, as start() may report a failure before it returns and the
    // handler must find the timer running to stop it. Otherwise it would fire a minute later over
    // whatever is shown by then.
    m_conversionTimeout->start(conversionTimeoutMs);
    process->start();
}

// With no conversion running this only stops the timer. Otherwise m_conversion is cleared and the
// signals are cut before kill(), because waitForFinished() can emit finished from inside the call.
// The wait, two seconds at most, lets the process end before its object is deleted.
void AttachmentPreviewPanel::stopConversion()
{
    m_conversionTimeout->stop();
    if (QProcess *process = m_conversion) {
        m_conversion = nullptr;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(2000);
        process->deleteLater();
    }
}

void AttachmentPreviewPanel::showStatus(Content content, const QString &sentence, bool offerOpenWith)
{
    m_status->setText(sentence);
    m_openWith->setVisible(offerOpenWith);
    m_pages->setCurrentWidget(m_statusPage);
    setContent(content);
}

// The state is stored before the signal, so a slot that asks content() gets the new value; callers
// switch the page first for the same reason. The signal also comes when the kind stays the same.
void AttachmentPreviewPanel::setContent(Content content)
{
    m_content = content;
    Q_EMIT contentChanged(content);
}

} // namespace tavix
