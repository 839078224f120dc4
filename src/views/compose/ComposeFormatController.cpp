/*
 * Applies bold, italic, underline, links, list markers and indents to the text of a QTextEdit, and
 * inserts clipboard text without any style. Formatting commands first ask canFormat, while plain
 * insertion needs only canEdit, so it still works when formatting is switched off. Helpers at the
 * top walk the character runs or paragraphs of a selection, and the commands decide from them
 * whether to add or remove a style. Edits end in refreshChrome, which works out the bold, italic
 * and underline state and signals only when it differs from the last one.
 */
#include "views/compose/ComposeFormatController.h"

#include "views/compose/ComposeRichHTML.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QVBoxLayout>

namespace tavix {

namespace {

bool hasLink(const QTextCharFormat &format)
{
    return !format.anchorHref().isEmpty();
}

// The character runs of [start, end), clipped to it; the line breaks between paragraphs are no run.
template <typename Visit>
void forEachRun(const QTextDocument &document, int start, int end, Visit visit)
{
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            // Fragment positions count from the start of the document, so they compare directly
            // with the range. A fragment covering 4 to 10 in a range of 6 to 20 is visited as 6 to
            // 10.
            const int from = std::max(piece.position(), start);
            const int to = std::min(piece.position() + piece.length(), end);
            if (from < to)
                visit(from, to, piece.charFormat());
        }
    }
}

// A range without runs, such as a selected line break alone, counts as true, since nothing in it
// fails the test.
template <typename Predicate>
bool everyRun(const QTextDocument &document, int start, int end, Predicate predicate)
{
    bool all = true;
    forEachRun(document, start, end, [&](int, int, const QTextCharFormat &format) {
        all = all && predicate(format);
    });
    return all;
}

// The paragraphs a list or indent command works on: those the selection touches, or the caret's,
// where a caret at the very end counts as on the last character's paragraph.
QList<QTextBlock> selectedParagraphs(const QTextEdit &edit)
{
    const QTextDocument &document = *edit.document();
    const QTextCursor cursor = edit.textCursor();
    // The document always ends in one paragraph separator that is not part of the text, so it is
    // left out of the count.
    const int length = document.characterCount() - 1;
    int start = cursor.selectionStart();
    int end = cursor.selectionEnd();
    // For a caret, both ends become one past the character it stands before, so that end - 1 below
    // finds its paragraph. In "ab", a break and "cd", a caret at 2 gives 3 and the first
    // paragraph; a caret at 5 is held to 4, gives 5 and finds the second.
    if (start == end)
        start = end = std::clamp(start, 0, std::max(length - 1, 0)) + 1;
    QList<QTextBlock> blocks;
    // Using end - 1 leaves out a paragraph the selection merely reaches the start of: with the
    // same text, a selection from 0 to 3 takes the first paragraph only.
    const QTextBlock last = document.findBlock(end - 1);
    for (QTextBlock block = document.findBlock(std::min(start, end - 1)); block.isValid(); block = block.next()) {
        blocks.append(block);
        if (block == last)
            break;
    }
    return blocks;
}

// The modal question for a link's address.
class LinkAddressDialog : public QDialog {
public:
    explicit LinkAddressDialog(QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("composeLinkDialog"));
        setWindowTitle(QStringLiteral("Add link"));
        setWindowModality(Qt::WindowModal);
        // The dialog deletes itself when it closes, so its address has to be read while accepted
        // is being handled and not afterwards.
        setAttribute(Qt::WA_DeleteOnClose);
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        // The sheet's own colours: under the compose window's style sheet its words would otherwise
        // take the application's colours rather than the window's.
        ViewEnvironment::applySheetColours(this, palette);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 18, 20, 16);
        column->setSpacing(8);
        auto *title = new QLabel(QStringLiteral("Add link"), this);
        title->setFont(systemFont(13, QFont::DemiBold));
        setTextColour(title, palette.text);
        auto *note = new TextLabel(QStringLiteral("This address is used for the selected words."), this);
        note->setFont(systemFont(11, QFont::Normal));
        setTextColour(note, palette.subtext);
        note->setWordWrap(true);
        // The field begins with the scheme filled in; applyLink treats this text, left as it is,
        // like an empty answer.
        m_field = new QLineEdit(QStringLiteral("https://"), this);
        m_field->setFixedSize(280, 24);
        column->addWidget(title);
        column->addWidget(note);
        column->addWidget(m_field);

        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
        auto *add = new QPushButton(QStringLiteral("Add Link"), this);
        add->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(add);
        column->addLayout(buttons);
        connect(add, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }

    QString address() const { return m_field->text(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        m_field->setFocus();
    }

private:
    QLineEdit *m_field;
};

} // namespace

ComposeFormatController::ComposeFormatController(QObject *parent) : QObject(parent) {}

// The editor may be null; the commands test for that before they touch it.
void ComposeFormatController::setTextEdit(QTextEdit *textEdit)
{
    m_textEdit = textEdit;
}

// The signal goes out only on a real change, so callers may repeat the same value freely, as the
// format bar does on every draft change.
void ComposeFormatController::setFormattingEnabled(bool enabled)
{
    if (m_formattingEnabled == enabled)
        return;
    m_formattingEnabled = enabled;
    Q_EMIT formattingEnabledChanged(enabled);
}

bool ComposeFormatController::canEdit() const
{
    return m_textEdit && !m_textEdit->isReadOnly();
}

bool ComposeFormatController::canFormat() const
{
    return m_formattingEnabled && canEdit();
}

void ComposeFormatController::finishEdit()
{
    refreshChrome();
}

// Shared by bold, italic and underline: isOn tests a format and turn writes the one property
// concerned. Because change holds nothing else, merging it leaves the other styles of each run as
// they were.
void ComposeFormatController::toggleCharacterStyle(bool (*isOn)(const QTextCharFormat &),
                                                   void (*turn)(QTextCharFormat &, bool on))
{
    if (!canFormat())
        return;
    QTextCursor cursor = m_textEdit->textCursor();
    QTextCharFormat change;
    if (cursor.hasSelection()) {
        // A selection already wholly in the style loses it; a mixed one gains it everywhere.
        turn(change, !everyRun(*m_textEdit->document(), cursor.selectionStart(), cursor.selectionEnd(), isOn));
        cursor.mergeCharFormat(change);
    } else {
        // With a caret only what is typed next changes.
        turn(change, !isOn(m_textEdit->currentCharFormat()));
        m_textEdit->mergeCurrentCharFormat(change);
    }
    finishEdit();
}

void ComposeFormatController::toggleBold()
{
    toggleCharacterStyle(ComposeRichHTML::isBold, [](QTextCharFormat &format, bool on) {
        format.setFontWeight(on ? QFont::Bold : QFont::Normal);
    });
}

void ComposeFormatController::toggleItalic()
{
    toggleCharacterStyle([](const QTextCharFormat &format) { return format.fontItalic(); },
                         [](QTextCharFormat &format, bool on) { format.setFontItalic(on); });
}

void ComposeFormatController::toggleUnderline()
{
    toggleCharacterStyle([](const QTextCharFormat &format) { return format.fontUnderline(); },
                         [](QTextCharFormat &format, bool on) { format.setFontUnderline(on); });
}

// A selection that is linked throughout loses its links at once. Any other selection, even a
// partly linked one, opens the address dialog, and the new address then covers all of it.
void ComposeFormatController::toggleLink()
{
    if (!canFormat())
        return;
    const QTextCursor cursor = m_textEdit->textCursor();
    if (!cursor.hasSelection())
        return;
    QTextDocument &document = *m_textEdit->document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    if (everyRun(document, start, end, hasLink)) {
        // The runs are collected before anything is edited, since changing formats can split or
        // join the fragments being walked.
        QList<std::pair<std::pair<int, int>, QTextCharFormat>> runs;
        forEachRun(document, start, end, [&](int from, int to, QTextCharFormat format) {
            format.setAnchor(false);
            // Merging a format cannot take a property away, so each run's complete format is
            // copied, stripped of its link and set back whole. Bold and italic survive, while the
            // colour and underline that applyLink gives a link go with it.
            format.clearProperty(QTextFormat::AnchorHref);
            format.clearProperty(QTextFormat::IsAnchor);
            format.clearForeground();
            format.setFontUnderline(false);
            runs.append({{from, to}, format});
        });
        QTextCursor editing(&document);
        // The edit block makes the removal a single undo step, however many runs it touches.
        editing.beginEditBlock();
        for (const auto &[span, format] : runs) {
            editing.setPosition(span.first);
            editing.setPosition(span.second, QTextCursor::KeepAnchor);
            editing.setCharFormat(format);
        }
        editing.endEditBlock();
        finishEdit();
        return;
    }

    auto *dialog = new LinkAddressDialog(m_textEdit->window());
    // The dialog is a child of the editor's window and not of this controller, so either may be
    // destroyed first.
    const QPointer<ComposeFormatController> self(this);
    // The cursor moves with edits made while the dialog is up, so the link lands on the same words.
    connect(dialog, &QDialog::accepted, this, [self, dialog, cursor] {
        if (self)
            self->applyLink(cursor, dialog->address());
    });
    // This returns at once with the dialog still showing; the link is made later, when accepted is
    // emitted.
    dialog->open();
}

// Takes the selection saved when the dialog opened, not the current one. Spaces around the address
// are dropped, and one without "://" gets the https scheme in front.
void ComposeFormatController::applyLink(QTextCursor selection, const QString &typed)
{
    QString address = typed.trimmed();
    if (address.isEmpty() || address == u"https://")
        return;
    if (!address.contains(u"://"))
        address.prepend(u"https://");
    // Everything is tested again because the dialog was open in between: formatting may have been
    // switched off, the words deleted or another document set. canFormat comes first, as it also
    // rules out a null editor before the last test uses it.
    if (!canFormat() || !selection.hasSelection() || selection.document() != m_textEdit->document())
        return;
    QTextCharFormat change;
    change.setAnchor(true);
    change.setAnchorHref(address);
    change.setFontUnderline(true);
    change.setForeground(ViewEnvironment::palette(m_textEdit).accent);
    selection.mergeCharFormat(change);
    m_textEdit->setFocus();
    finishEdit();
}

// Gives the format a list marker should have in this paragraph: that of its first character, or
// the block's own when the paragraph is empty.
QTextCharFormat ComposeFormatController::paragraphFormat(const QTextBlock &block) const
{
    QTextCharFormat format = block.charFormat();
    // The length includes the paragraph separator, so 1 means empty. A cursor reports the format
    // of the character before it, which is why it steps forward once to read the first one.
    if (block.length() > 1) {
        QTextCursor first(block);
        first.movePosition(QTextCursor::NextCharacter);
        format = first.charFormat();
    }
    // A marker is text of the paragraph, never part of a link the paragraph starts with.
    format.clearForeground();
    format.clearProperty(QTextFormat::AnchorHref);
    format.clearProperty(QTextFormat::IsAnchor);
    return format;
}

void ComposeFormatController::toggleBulletList()
{
    toggleList(false);
}

void ComposeFormatController::toggleNumberedList()
{
    toggleList(true);
}

// Works on plain lines: the paragraphs' texts go to linesByTogglingList, and the differences are
// written back. Blocks, old lines and changed lines share one index, so this relies on getting one
// line back for each line given.
void ComposeFormatController::toggleList(bool ordered)
{
    if (!canFormat())
        return;
    QTextDocument &document = *m_textEdit->document();
    // With no text there is no line to toggle, so the marker is inserted directly and the caret is
    // placed after it, ready for typing.
    if (document.isEmpty()) {
        QTextCursor cursor(&document);
        cursor.insertText(ordered ? QStringLiteral("1. ") : ComposeRichHTML::bulletMarker.toString(),
                          QTextCharFormat());
        m_textEdit->setTextCursor(cursor);
        m_textEdit->setFocus();
        finishEdit();
        return;
    }
    const QList<QTextBlock> blocks = selectedParagraphs(*m_textEdit);
    QStringList lines;
    for (const QTextBlock &block : blocks)
        lines.append(block.text());
    const QStringList changed = ComposeRichHTML::linesByTogglingList(lines, ordered);

    QTextCursor editing(&document);
    editing.beginEditBlock();
    // From the last paragraph up, so the positions of the ones above stay as they were.
    for (qsizetype i = blocks.size() - 1; i >= 0; --i) {
        const QTextBlock &block = blocks[i];
        const QString &oldLine = lines[i];
        const QString &newLine = changed[i];
        const qsizetype oldMarker = ComposeRichHTML::markerPrefix(oldLine).size();
        const QStringView newMarker = ComposeRichHTML::markerPrefix(newLine);
        const int at = block.position();
        const QTextCharFormat format = paragraphFormat(block);
        // If the text after the marker changed too, the whole line is replaced and takes one
        // format throughout. Otherwise only the marker is touched: turning "Milk" into "1. Milk"
        // replaces zero characters at the start with three, and the styles within "Milk" stay.
        if (QStringView(oldLine).sliced(oldMarker) != QStringView(newLine).sliced(newMarker.size())) {
            editing.setPosition(at);
            editing.setPosition(at + int(oldLine.size()), QTextCursor::KeepAnchor);
            editing.insertText(newLine, format);
        } else if (oldMarker != newMarker.size() || QStringView(oldLine).first(oldMarker) != newMarker) {
            editing.setPosition(at);
            editing.setPosition(at + int(oldMarker), QTextCursor::KeepAnchor);
            // The marker's range is already selected here; with no new marker it is simply
            // removed.
            if (newMarker.isEmpty())
                editing.removeSelectedText();
            else
                editing.insertText(newMarker.toString(), format);
        }
    }
    editing.endEditBlock();
    m_textEdit->setFocus();
    finishEdit();
}

void ComposeFormatController::increaseIndent()
{
    shiftIndent(1);
}

void ComposeFormatController::decreaseIndent()
{
    shiftIndent(-1);
}

// Moves the left margin of each selected paragraph by whole steps and holds it between 0 and
// maxIndent, so decreasing at margin 0 changes nothing. Merging keeps the other paragraph
// settings, apart from the first-line indent, which is set to 0.
void ComposeFormatController::shiftIndent(int levels)
{
    if (!canFormat() || m_textEdit->document()->isEmpty())
        return;
    QTextCursor editing(m_textEdit->document());
    editing.beginEditBlock();
    for (const QTextBlock &block : selectedParagraphs(*m_textEdit)) {
        const double indent = std::clamp(block.blockFormat().leftMargin() + levels * indentStep, 0.0, maxIndent);
        QTextBlockFormat change;
        change.setLeftMargin(indent);
        change.setTextIndent(0);
        editing.setPosition(block.position());
        editing.mergeBlockFormat(change);
    }
    editing.endEditBlock();
    finishEdit();
}

void ComposeFormatController::pastePlain()
{
    if (!m_textEdit)
        return;
    insertPlain(QApplication::clipboard()->text());
}

void ComposeFormatController::insertPlain(QString text)
{
    if (!canEdit())
        return;
    // Windows line ends are joined first, for otherwise the loop below would turn the two
    // characters into two breaks: "a\r\nb" must give two lines, not three.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : text) {
        if (c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u'\n';
    }
    // Inserting an empty string would still delete the selected text, so an empty clipboard stops
    // here and leaves the selection alone.
    if (text.isEmpty())
        return;
    QTextCursor cursor = m_textEdit->textCursor();
    // The base style: nothing of the caret's bold, italic, underline or link comes along.
    cursor.insertText(text, QTextCharFormat());
    m_textEdit->setTextCursor(cursor);
    m_textEdit->setFocus();
    refreshChrome();
}

// Reads the style at the caret, or that of the first selected character. In a mixed selection the
// first character therefore decides what is shown, while toggleCharacterStyle looks at every run.
void ComposeFormatController::refreshChrome()
{
    if (!m_textEdit)
        return;
    const QTextDocument &document = *m_textEdit->document();
    const QTextCursor cursor = m_textEdit->textCursor();
    QTextCharFormat format = m_textEdit->currentCharFormat();
    if (cursor.hasSelection() && !document.isEmpty()) {
        QTextCursor at(m_textEdit->document());
        // The format belongs to the character before the cursor, hence the + 1: a selection
        // starting at 2 is read at 3. In a five-letter text characterCount is 6, so the start is
        // capped at 4 and the position at 5, the end of the text.
        at.setPosition(std::min(cursor.selectionStart(), document.characterCount() - 2) + 1);
        format = at.charFormat();
    }
    const bool bold = ComposeRichHTML::isBold(format);
    const bool italic = format.fontItalic();
    const bool underline = format.fontUnderline();
    // Caret moves within text of one style end here, so listeners hear only of real changes.
    if (bold == m_boldActive && italic == m_italicActive && underline == m_underlineActive)
        return;
    m_boldActive = bold;
    m_italicActive = italic;
    m_underlineActive = underline;
    Q_EMIT chromeChanged();
}

} // namespace tavix
