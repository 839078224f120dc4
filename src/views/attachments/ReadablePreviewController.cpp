#include "views/attachments/ReadablePreviewController.h"

#include "views/attachments/QuickLookCoordinator.h"
#include "views/attachments/ReadableDocument.h"
#include "views/kit/ViewEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>

namespace tavix {

namespace {

// Text of a larger file is not shown: nobody reads it in a preview, and it would hold the main
// thread while it is laid out.
constexpr qint64 largestReadableText = 16 * 1024 * 1024;

QString decodedText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace

ReadablePreviewController &ReadablePreviewController::shared()
{
    static ReadablePreviewController *instance = new ReadablePreviewController;
    return *instance;
}

std::unique_ptr<QTextDocument> ReadablePreviewController::attributedContents(const QUrl &url)
{
    const QString path = url.toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Word and RTF documents have no reader here: the preview panel converts them when it can.
    if (suffix != u"txt" && suffix != u"csv" && suffix != u"tsv")
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestReadableText)
        return nullptr;
    const QString text = decodedText(file.readAll());
    if (text.isEmpty())
        return nullptr;
    auto document = std::make_unique<QTextDocument>();
    document->setPlainText(text);
    return document;
}

QList<QWidget *> ReadablePreviewController::windows() const
{
    QList<QWidget *> open;
    for (const QPointer<QWidget> &window : m_windows) {
        if (window)
            open.append(window);
    }
    return open;
}

void ReadablePreviewController::show(const QUrl &url, QWidget *origin)
{
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    std::unique_ptr<QTextDocument> contents =
        ReadableDocument::canRead(name) ? attributedContents(url) : std::unique_ptr<QTextDocument>();
    if (!contents) {
        QuickLookCoordinator::shared().show(url, origin);
        return;
    }
    const ThemePalette &palette = ViewEnvironment::palette(origin);
    std::unique_ptr<QTextDocument> text = ReadableDocument::enlarged(*contents);

    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("readablePreview"));
    ViewEnvironment::setPalette(window, palette);
    ViewEnvironment::applyControlColours(window, palette);
    window->setWindowTitle(QFileInfo(name).completeBaseName());
    window->setMinimumSize(520, 420);
    window->resize(windowWidth, windowHeight);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *view = new QTextBrowser(window);
    view->setObjectName(QStringLiteral("readableText"));
    view->setOpenLinks(false);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette colours = view->palette();
    colours.setColor(QPalette::Base, palette.surface);
    colours.setColor(QPalette::Text, palette.text);
    view->setPalette(colours);
    view->viewport()->setAutoFillBackground(true);
    // The inset around the text is the document's own, so it scrolls with the text.
    text->setDocumentMargin(0);
    QTextFrameFormat frame = text->rootFrame()->frameFormat();
    frame.setLeftMargin(28);
    frame.setRightMargin(28);
    frame.setTopMargin(24);
    frame.setBottomMargin(24);
    text->rootFrame()->setFrameFormat(frame);
    QTextDocument *shown = text.release();
    shown->setParent(view);
    view->setDocument(shown);
    layout->addWidget(view);

    // Centred on the screen of the window it was asked from.
    QScreen *screen = origin && origin->window()->screen() ? origin->window()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->raise();
    window->activateWindow();

    // Windows the user closed are only hidden; they go now.
    for (qsizetype i = m_windows.size() - 1; i >= 0; --i) {
        QWidget *old = m_windows.at(i);
        if (!old || !old->isVisible()) {
            if (old)
                old->deleteLater();
            m_windows.removeAt(i);
        }
    }
    m_windows.append(window);
}

} // namespace tavix
