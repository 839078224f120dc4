#include "views/panes/NoteRichTextEditor.h"

#include "core/richtext/NoteRichText.h"
#include "core/richtext/RTFReader.h"
#include "platform/Clock.h"
#include "services/workspace/NotesController.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

// The page is always the light appearance's paper and ink, whatever the window shows.
const ThemePalette &notePagePalette()
{
    static const ThemePalette light = ThemePalette::forAppearance(AppAppearance::light);
    return light;
}

QTextCharFormat notePageFormat()
{
    QTextCharFormat format;
    format.setFont(systemFont(NoteEditorProxy::baseSize, QFont::Normal));
    format.setForeground(notePagePalette().text);
    return format;
}

bool isNoteImageFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QByteArray suffix = QFileInfo(url.toLocalFile()).suffix().toLower().toLatin1();
    return QImageReader::supportedImageFormats().contains(suffix);
}

bool noteUnderlined(const QTextCharFormat &f)
{
    return f.fontUnderline();
}

void setNoteUnderlined(QTextCharFormat &f, bool on)
{
    f.setFontUnderline(on);
}

bool noteStruckThrough(const QTextCharFormat &f)
{
    return f.fontStrikeOut();
}

void setNoteStruckThrough(QTextCharFormat &f, bool on)
{
    f.setFontStrikeOut(on);
}

double noteRunSize(const QTextCharFormat &run)
{
    return run.hasProperty(QTextFormat::FontPointSize) ? run.fontPointSize() : NoteEditorProxy::baseSize;
}

bool noteRunBold(const QTextCharFormat &run)
{
    return run.fontWeight() >= QFont::DemiBold;
}

} // namespace

// ---- NoteTextView ----

NoteTextView::NoteTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    document()->setDocumentMargin(18);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, notePagePalette().surface);
    colours.setColor(QPalette::Text, notePagePalette().text);
    colours.setColor(QPalette::Window, notePagePalette().surface);
    setPalette(colours);
    setAutoFillBackground(true);
    document()->setDefaultFont(systemFont(NoteEditorProxy::baseSize, QFont::Normal));
    setCurrentCharFormat(notePageFormat());
}

bool NoteTextView::canInsertFromMimeData(const QMimeData *source) const
{
    if (source->hasImage() || source->hasFormat(QStringLiteral("image/png")) || source->hasFormat(QStringLiteral("image/tiff")))
        return true;
    if (source->hasUrls()) {
        const QList<QUrl> urls = source->urls();
        if (std::any_of(urls.cbegin(), urls.cend(), isNoteImageFile))
            return true;
    }
    return QTextEdit::canInsertFromMimeData(source);
}

void NoteTextView::insertFromMimeData(const QMimeData *source)
{
    if (source->hasFormat(QStringLiteral("image/png"))) {
        const QByteArray png = source->data(QStringLiteral("image/png"));
        const QImage image = QImage::fromData(png, "PNG");
        if (!image.isNull())
            return insertPicture(image, png);
    }
    if (source->hasImage() || source->hasFormat(QStringLiteral("image/tiff"))) {
        QImage image = qvariant_cast<QImage>(source->imageData());
        if (image.isNull())
            image = QImage::fromData(source->data(QStringLiteral("image/tiff")), "TIFF");
        if (!image.isNull())
            return insertPicture(image, {});
    }
    if (source->hasUrls()) {
        bool inserted = false;
        for (const QUrl &url : source->urls()) {
            if (!isNoteImageFile(url))
                continue;
            QImageReader reader(url.toLocalFile());
            const QImage image = reader.read();
            if (image.isNull())
                continue;
            insertPicture(image, {});
            inserted = true;
        }
        if (inserted)
            return;
    }
    QTextEdit::insertFromMimeData(source);
}

void NoteTextView::insertPicture(const QImage &image, const QByteArray &encoded)
{
    QByteArray png = encoded;
    if (png.isEmpty()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const QString name = QStringLiteral("picture-%1.png").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    // The writer stores these bytes as they are rather than encoding the pixels again.
    QVariantHash stored = document()->property(RTFReader::encodedImagesProperty).toHash();
    stored.insert(name, png);
    document()->setProperty(RTFReader::encodedImagesProperty, stored);
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(image.width());
    format.setHeight(image.height());
    textCursor().insertImage(format);
}

// ---- NoteEditorProxy ----

bool NoteEditorProxy::usable() const
{
    return m_textView && !m_textView->isReadOnly();
}

void NoteEditorProxy::modifyRuns(const std::function<void(const QTextCharFormat &run, QTextCharFormat &change)> &change)
{
    if (!usable())
        return;
    QTextCursor selection = m_textView->textCursor();
    if (!selection.hasSelection()) {
        // Only the caret: what is typed next takes the change.
        QTextCharFormat changed;
        change(m_textView->currentCharFormat(), changed);
        m_textView->mergeCurrentCharFormat(changed);
        return;
    }
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    struct Run {
        int from;
        int to;
        QTextCharFormat format;
    };
    QList<Run> runs;
    QTextDocument *document = m_textView->document();
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from < to)
                runs.append({from, to, fragment.charFormat()});
        }
    }
    QTextCursor edit(document);
    edit.beginEditBlock();
    for (const Run &run : std::as_const(runs)) {
        QTextCharFormat changed;
        change(run.format, changed);
        edit.setPosition(run.from);
        edit.setPosition(run.to, QTextCursor::KeepAnchor);
        edit.mergeCharFormat(changed);
    }
    edit.endEditBlock();
}

void NoteEditorProxy::toggleBold()
{
    modifyRuns([](const QTextCharFormat &run, QTextCharFormat &change) {
        change.setFontWeight(noteRunBold(run) ? QFont::Normal : QFont::Bold);
    });
}

void NoteEditorProxy::toggleItalic()
{
    modifyRuns([](const QTextCharFormat &run, QTextCharFormat &change) { change.setFontItalic(!run.fontItalic()); });
}

void NoteEditorProxy::setFontSize(double points)
{
    modifyRuns([points](const QTextCharFormat &, QTextCharFormat &change) { change.setFontPointSize(points); });
}

void NoteEditorProxy::bumpFontSize(double step)
{
    modifyRuns([step](const QTextCharFormat &run, QTextCharFormat &change) {
        change.setFontPointSize(std::clamp(noteRunSize(run) + step, minimumSize, maximumSize));
    });
}

void NoteEditorProxy::applyStyle(double points, bool bold)
{
    modifyRuns([points, bold](const QTextCharFormat &, QTextCharFormat &change) {
        change.setFontPointSize(points);
        change.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    });
}

void NoteEditorProxy::setTextColor(const QColor &colour)
{
    modifyRuns([colour](const QTextCharFormat &, QTextCharFormat &change) { change.setForeground(colour); });
}

void NoteEditorProxy::toggleLine(bool (*isOn)(const QTextCharFormat &), void (*set)(QTextCharFormat &, bool on))
{
    if (!usable())
        return;
    QTextCursor selection = m_textView->textCursor();
    if (!selection.hasSelection()) {
        QTextCharFormat changed;
        set(changed, !isOn(m_textView->currentCharFormat()));
        m_textView->mergeCurrentCharFormat(changed);
        return;
    }
    // On only when every run of the selection has it: a partly noteUnderlined range becomes noteUnderlined.
    bool allOn = true;
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QTextDocument *document = m_textView->document();
    for (QTextBlock block = document->findBlock(start); allOn && block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end)
                continue;
            if (!isOn(fragment.charFormat())) {
                allOn = false;
                break;
            }
        }
    }
    QTextCharFormat changed;
    set(changed, !allOn);
    selection.mergeCharFormat(changed);
}

void NoteEditorProxy::toggleUnderline()
{
    toggleLine(&noteUnderlined, &setNoteUnderlined);
}

void NoteEditorProxy::toggleStrikethrough()
{
    toggleLine(&noteStruckThrough, &setNoteStruckThrough);
}

void NoteEditorProxy::insertBullet()
{
    if (!usable())
        return;
    m_textView->textCursor().insertText(QStringLiteral("\u2022 "));
}

// ---- NoteRichTextEditor ----

NoteRichTextEditor::NoteRichTextEditor(NotesController &controller, const QUuid &noteID, NoteEditorProxy *proxy,
                                       Commit onCommit, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_noteID(noteID)
    , m_onCommit(std::move(onCommit))
{
    // The page is white with black text whatever the appearance: its colours are not followed.
    ViewEnvironment::keepOwnColours(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("noteNotice"));
    auto *noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(18, 10, 18, 10);
    m_noticeText = new TextLabel(m_notice);
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setWordWrap(true);
    m_noticeText->setFont(systemFont(12, QFont::Medium));
    QPalette noticeColours = m_noticeText->palette();
    noticeColours.setColor(QPalette::WindowText, notePagePalette().subtext);
    m_noticeText->setPalette(noticeColours);
    noticeRow->addWidget(m_noticeText, 1);
    m_startOver = new QPushButton(QStringLiteral("Start Over"), m_notice);
    m_startOver->setObjectName(QStringLiteral("noteStartOver"));
    m_startOver->setToolTip(QStringLiteral("Keep the damaged file beside the note and begin again with an empty page"));
    noticeRow->addWidget(m_startOver);
    m_notice->setAutoFillBackground(true);
    QPalette noticeBack = m_notice->palette();
    noticeBack.setColor(QPalette::Window, notePagePalette().elevated);
    m_notice->setPalette(noticeBack);
    m_notice->hide();
    layout->addWidget(m_notice);

    m_textView = new NoteTextView(this);
    m_textView->setObjectName(QStringLiteral("noteText"));
    layout->addWidget(m_textView, 1);
    setFocusProxy(m_textView);

    connect(m_startOver, &QPushButton::clicked, this, &NoteRichTextEditor::startOver);
    connect(m_textView->document(), &QTextDocument::contentsChanged, this, &NoteRichTextEditor::edited);
    if (proxy)
        proxy->setTextView(m_textView);
    load();
}

NoteRichTextEditor::~NoteRichTextEditor()
{
    flush();
}

void NoteRichTextEditor::showNotice(const QString &sentence, bool offerStartOver)
{
    m_noticeText->setText(sentence);
    m_startOver->setVisible(offerStartOver);
    m_notice->show();
}

void NoteRichTextEditor::load()
{
    m_loading = true;
    QTextDocument *document = m_textView->document();
    const NotesStore::ContentLoad content = m_controller.loadContent(m_noteID);
    m_loadFailed = false;
    switch (content.state) {
    case NotesStore::ContentLoad::State::loaded:
        if (NoteRichText::read(content.bytes, *document)) {
            m_loadFailed = true;
            document->clear();
        }
        break;
    case NotesStore::ContentLoad::State::unreadable:
        m_loadFailed = true;
        break;
    case NotesStore::ContentLoad::State::missing:
        document->clear();
        break;
    }
    document->setDocumentMargin(18);
    if (m_loadFailed) {
        // Nothing of the page is the note: it stays read-only until the user starts over.
        m_textView->setPlainText(failureSentence);
        m_textView->setReadOnly(true);
        showNotice(failureSentence, !m_controller.notesLocked());
    } else if (m_controller.notesLocked()) {
        m_textView->setReadOnly(true);
        showNotice(lockedSentence, false);
    } else {
        m_textView->setReadOnly(false);
        m_notice->hide();
    }
    m_textView->moveCursor(QTextCursor::Start);
    m_textView->setCurrentCharFormat(notePageFormat());
    m_textView->document()->setModified(false);
    m_dirty = false;
    m_loading = false;
}

void NoteRichTextEditor::startOver()
{
    if (!m_controller.setAsideContent(m_noteID))
        return;
    m_loading = true;
    m_textView->clear();
    m_textView->setReadOnly(false);
    m_textView->setCurrentCharFormat(notePageFormat());
    m_notice->hide();
    m_loadFailed = false;
    m_loading = false;
    m_textView->setFocus(Qt::OtherFocusReason);
}

void NoteRichTextEditor::edited()
{
    if (m_loading || m_loadFailed || m_textView->isReadOnly())
        return;
    m_dirty = true;
    m_lastEdit = Clock::shared().now();
    if (!m_saveRunning) {
        m_saveRunning = true;
        saveLater(this);
    }
}

QCoro::Task<void> NoteRichTextEditor::saveLater(QPointer<NoteRichTextEditor> editor)
{
    // Saves once a whole pause has passed since the last change.
    for (;;) {
        const Clock::Duration left = editor->m_lastEdit + saveDelay - Clock::shared().now();
        if (left <= Clock::Duration::zero())
            break;
        co_await Clock::shared().sleep(left);
        if (!editor)
            co_return;
    }
    editor->m_saveRunning = false;
    editor->flush();
}

void NoteRichTextEditor::flush()
{
    if (!m_dirty || m_loadFailed || !m_onCommit)
        return;
    m_dirty = false;
    QTextDocument *document = m_textView->document();
    // A copy for the writer thread: encoding a large note there keeps the page responsive.
    std::shared_ptr<QTextDocument> copy(document->clone());
    copy->setProperty(RTFReader::encodedImagesProperty, document->property(RTFReader::encodedImagesProperty));
    copy->moveToThread(nullptr);
    m_onCommit(std::move(copy), document->toPlainText());
}

} // namespace tavix
