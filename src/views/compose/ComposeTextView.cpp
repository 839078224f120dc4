#include "views/compose/ComposeTextView.h"

#include "views/compose/ComposeFormatController.h"
#include "views/compose/EmojiSelection.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QUrl>

namespace tavix {

ComposeTextView::ComposeTextView(QWidget *parent) : QTextEdit(parent)
{
    connect(this, &QTextEdit::cursorPositionChanged, this, &ComposeTextView::snapSelection);
    connect(this, &QTextEdit::selectionChanged, this, &ComposeTextView::snapSelection);
}

bool ComposeTextView::carriesFiles(const QMimeData &data)
{
    if (data.hasImage())
        return true;
    for (const QString &format : data.formats()) {
        if (format.startsWith(u"image/"))
            return true;
    }
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            return true;
    }
    return false;
}

bool ComposeTextView::isFormatKey(const QKeyEvent &event)
{
    // Exactly Ctrl: with Shift, Alt, Meta or the keypad the key is the text edit's own.
    if (event.modifiers() != Qt::ControlModifier)
        return false;
    return event.key() == Qt::Key_B || event.key() == Qt::Key_I || event.key() == Qt::Key_U;
}

bool ComposeTextView::event(QEvent *event)
{
    // The format keys belong to the editor even where a window shortcut uses the same keys.
    if (event->type() == QEvent::ShortcutOverride && isFormatKey(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void ComposeTextView::keyPressEvent(QKeyEvent *event)
{
    if (isFormatKey(*event)) {
        // Consumed also when formatting is off or no controller is attached.
        if (m_controller) {
            if (event->key() == Qt::Key_B)
                m_controller->toggleBold();
            else if (event->key() == Qt::Key_I)
                m_controller->toggleItalic();
            else
                m_controller->toggleUnderline();
        }
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier && !isReadOnly()) {
        // Every break starts a new line of the body, Shift or not (a break inside a paragraph has
        // no place in the body's HTML). Inserted here because the text edit's own Return, on an
        // empty line whose paragraph has a format (our line spacing), resets that format instead.
        textCursor().insertBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool ComposeTextView::canInsertFromMimeData(const QMimeData *source) const
{
    if (!source)
        return false;
    return (m_fileDrop && carriesFiles(*source)) || source->hasText();
}

void ComposeTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    if (m_fileDrop && carriesFiles(*source)) {
        m_fileDrop(*source);
        return;
    }
    if (!source->hasText())
        return;
    if (m_controller) {
        m_controller->insertPlain(source->text());
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.insertText(source->text(), QTextCharFormat());
    setTextCursor(cursor);
}

void ComposeTextView::snapSelection()
{
    if (m_snapping)
        return;
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    // Offsets inside one paragraph: no character spans a paragraph break.
    const auto snapped = [this](int at, auto rule) {
        const QTextBlock block = document()->findBlock(at);
        const QString text = block.text();
        const int offset = at - block.position();
        if (offset <= 0 || offset >= text.size())
            return at;
        return block.position() + int(rule(text, offset));
    };
    int newAnchor = anchor;
    int newPosition = position;
    if (anchor == position) {
        newAnchor = newPosition = snapped(position, EmojiSelection::caretBoundary);
    } else {
        const int start = snapped(std::min(anchor, position), EmojiSelection::clusterStart);
        const int end = snapped(std::max(anchor, position), EmojiSelection::clusterEnd);
        newAnchor = anchor < position ? start : end;
        newPosition = anchor < position ? end : start;
    }
    if (newAnchor == anchor && newPosition == position)
        return;
    const QScopedValueRollback guard(m_snapping, true);
    cursor.setPosition(newAnchor);
    cursor.setPosition(newPosition, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

} // namespace tavix
