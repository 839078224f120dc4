#include "views/compose/RichComposeTextView.h"

#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeFormatController.h"
#include "views/compose/ComposeRichHTML.h"
#include "views/compose/ComposeTextView.h"
#include "views/kit/ViewEnvironment.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tavix {

namespace {

constexpr double lineSpacing = 3;
constexpr int textInset = 12;

// Wrapping at word boundaries costs the square of a word's length: a body of one 1 MB line (an
// MCP client's, say) held the window for a minute. A text with a run longer than this without a
// space wraps anywhere instead, which costs what any text of its length costs.
constexpr qsizetype longestWordWrappedAtItsEnd = 4096;

bool hasOverlongWord(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c.isSpace())
            run = 0;
        else if (++run > longestWordWrappedAtItsEnd)
            return true;
    }
    return false;
}

QTextBlockFormat baseBlockFormat(int indent = 0)
{
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    if (indent > 0)
        format.setLeftMargin(indent);
    return format;
}

} // namespace

RichComposeTextView::RichComposeTextView(MailStore &store, ComposeFormatController &controller, QWidget *parent)
    : QWidget(parent), m_store(store), m_controller(&controller), m_edit(new ComposeTextView(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_edit);
    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_edit->setObjectName(QStringLiteral("composeBodyEditor"));
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setAcceptRichText(false);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->viewport()->installEventFilter(this);
    QTextDocument *document = m_edit->document();
    document->setDefaultFont(systemFont(fontSize, QFont::Normal));
    document->setDocumentMargin(textInset);
    m_edit->setFormatController(&controller);
    controller.setTextEdit(m_edit);
    controller.setFontSize(fontSize);
    applyTextColour();

    connect(document, &QTextDocument::contentsChanged, this, [this] {
        if (!m_loading)
            publish();
    });
    connect(m_edit, &QTextEdit::cursorPositionChanged, &controller, &ComposeFormatController::refreshChrome);
    connect(m_edit, &QTextEdit::selectionChanged, &controller, &ComposeFormatController::refreshChrome);
    connect(m_edit, &QTextEdit::currentCharFormatChanged, &controller, &ComposeFormatController::refreshChrome);
    connect(&store, &MailState::composeDraftChanged, this, &RichComposeTextView::draftChanged);

    loadDraft();
    document->clearUndoRedoStacks();
    publish(true);
    controller.refreshChrome();
}

QTextEdit *RichComposeTextView::textEdit() const
{
    return m_edit;
}

void RichComposeTextView::setFileDropHandler(std::function<void(const QMimeData &)> handler)
{
    m_edit->setFileDropHandler(std::move(handler));
}

QSize RichComposeTextView::sizeHint() const
{
    return {480, 240};
}

QSize RichComposeTextView::minimumSizeHint() const
{
    return {120, 60};
}

void RichComposeTextView::fitWrapping(const QString &text)
{
    const QTextOption::WrapMode mode =
        hasOverlongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (m_edit->wordWrapMode() != mode)
        m_edit->setWordWrapMode(mode);
}

void RichComposeTextView::publish(bool loaded)
{
    const QTextDocument &document = *m_edit->document();
    m_body = ComposeRichHTML::plainText(document);
    // Typed or pasted: the next layout already follows what the words now need.
    fitWrapping(m_body);
    m_fragment = ComposeRichHTML::fragment(document);
    const ComposeDraft &draft = m_store.composeDraft();
    if (draft.body == m_body && draft.richBodyHTML == m_fragment)
        return;
    ComposeDraft next = draft;
    next.body = m_body;
    next.richBodyHTML = m_fragment;
    const QScopedValueRollback guard(m_publishing, true);
    if (loaded)
        m_store.sendEngine().adoptEditorForm(std::move(next));
    else
        m_store.setComposeDraft(std::move(next));
}

void RichComposeTextView::draftChanged()
{
    if (m_publishing || m_loading)
        return;
    const ComposeDraft &draft = m_store.composeDraft();
    if (draft.body == m_body && draft.richBodyHTML == m_fragment)
        return;
    if (draft.body == m_body && !ComposeRichHTML::read(draft.richBodyHTML, draft.body)) {
        // The same words with a fragment that does not fit them: the editor's formatting stands.
        return;
    }

    // Keep a selection that still fits the new text.
    const QTextCursor before = m_edit->textCursor();
    const int location = before.selectionStart();
    const int length = before.selectionEnd() - before.selectionStart();
    loadDraft();
    const int total = m_edit->document()->characterCount() - 1;
    if (total >= location) {
        QTextCursor after(m_edit->document());
        after.setPosition(location);
        after.setPosition(location + std::min(std::max(total - location, 0), length), QTextCursor::KeepAnchor);
        m_edit->setTextCursor(after);
    }
    publish(true);
    if (m_controller)
        m_controller->refreshChrome();
}

void RichComposeTextView::loadDraft()
{
    const ComposeDraft &draft = m_store.composeDraft();
    // Before the text goes in, so that it is never laid out in the costly way.
    fitWrapping(draft.body);
    const std::optional<QList<ComposeRichHTML::FormattedLine>> lines =
        ComposeRichHTML::read(draft.richBodyHTML, draft.body);
    if (!lines) {
        replacePlain(draft.body);
        return;
    }
    const QScopedValueRollback guard(m_loading, true);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QTextCursor cursor(m_edit->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockCharFormat(QTextCharFormat());
    for (qsizetype i = 0; i < lines->size(); ++i) {
        const ComposeRichHTML::FormattedLine &line = lines->at(i);
        if (i == 0)
            cursor.setBlockFormat(baseBlockFormat(line.indent));
        else
            cursor.insertBlock(baseBlockFormat(line.indent), QTextCharFormat());
        qsizetype at = 0;
        for (const ComposeRichHTML::FormattedSpan &span : line.spans) {
            if (span.start > at)
                cursor.insertText(line.text.sliced(at, span.start - at), QTextCharFormat());
            QTextCharFormat format;
            if (span.bold)
                format.setFontWeight(QFont::Bold);
            if (span.italic)
                format.setFontItalic(true);
            if (span.underline)
                format.setFontUnderline(true);
            if (!span.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(span.link);
                format.setForeground(palette.accent);
            }
            cursor.insertText(line.text.sliced(span.start, span.length), format);
            at = span.start + span.length;
        }
        if (at < line.text.size())
            cursor.insertText(line.text.sliced(at), QTextCharFormat());
    }
    cursor.endEditBlock();
}

void RichComposeTextView::replacePlain(const QString &text)
{
    const QScopedValueRollback guard(m_loading, true);
    QTextCursor cursor(m_edit->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(baseBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.insertText(text, QTextCharFormat());
    cursor.endEditBlock();
    m_edit->setCurrentCharFormat(QTextCharFormat());
}

void RichComposeTextView::applyTextColour()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    if (m_appliedColour == palette.text)
        return;
    m_appliedColour = palette.text;
    // Words without a link draw in the palette's text colour; links carry their own colour.
    QPalette colours = m_edit->palette();
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::Base, withOpacity(palette.background, 0));
    colours.setColor(QPalette::Highlight, withOpacity(palette.accent, 0.55));
    colours.setColor(QPalette::HighlightedText, palette.text);
    m_edit->setPalette(colours);
}

bool RichComposeTextView::eventFilter(QObject *watched, QEvent *event)
{
    // A window that switched between light and dark repaints everything inside it.
    if (watched == m_edit->viewport() && event->type() == QEvent::Paint)
        applyTextColour();
    return QWidget::eventFilter(watched, event);
}

} // namespace tavix
