// The compose editor as a person uses it: typing, the format keys and the format bar, pastes and
// drops, the plain-text switch, and what reaches the store draft's body and HTML fragment, also
// when another part of the window changes the draft or types through the editor's cursor.
#include "views/compose/ComposeFormatBar.h"
#include "views/compose/ComposeFormatController.h"
#include "views/compose/ComposeRichHTML.h"
#include "views/compose/RichComposeTextView.h"

#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>
#include <optional>

namespace rich_compose_text_view_test {

using namespace tavix;
using testing::ElementsAre;

// The opening tag of an unindented paragraph, as the fragment writes it. One test cuts its last
// two characters, the closing quote and bracket, to add a left margin to the same style attribute.
const QString p0 = QStringLiteral("<p style=\"margin:0;\">");

// Puts content in as it stands, so callers write tags and entities such as &amp; themselves.
QString para(const QString &content)
{
    return p0 + content + u"</p>";
}

// Wires a real store, controller, format bar and editor together in a shown window. Tests call
// open() first, then drive the views with key and mouse events through type(), press() and
// click(), and read the outcome from draft(). Input goes to whichever widget has the focus, so a
// test that moves the focus has to bring it back before it types into the editor again.
class ComposeEditor : public testing::Test {
protected:
    // The clipboard belongs to the whole application, so what one test puts there would otherwise
    // still be there for the next.
    void TearDown() override { QApplication::clipboard()->clear(); }

    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    void open(ComposeDraft draft = {})
    {
        // The store gets the draft before the editor exists, so the editor meets it as a draft
        // being opened and not as a later change.
        store.setComposeDraft(std::move(draft));
        window = std::make_unique<QWidget>();
        ViewEnvironment::setPalette(window.get(), ThemePalette::light());
        auto *column = new QVBoxLayout(window.get());
        // Bar and editor share one store and one controller, which is how a click on the bar
        // reaches the text. The window is their parent and deletes them.
        bar = new ComposeFormatBar(store, controller, window.get());
        editor = new RichComposeTextView(store, controller, window.get());
        column->addWidget(bar);
        column->addWidget(editor);
        window->resize(700, 460);
        window->show();
        window->activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // the key helpers send their events to that widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Into the text, as a person starts writing.
        QTest::mouseClick(editor->textEdit()->viewport(), Qt::LeftButton, {}, QPoint(300, 200));
        ASSERT_EQ(QApplication::focusWidget(), editor->textEdit());
    }

    // Asked again for every event, so the same helpers type into the editor or into the link
    // dialog's field, wherever the focus is.
    static QWidget *focused() { return QApplication::focusWidget(); }
    // Each character as a key press; those beyond ASCII as the text of a key without a code.
    static void type(const QString &text)
    {
        // Goes by UTF-16 code units, which suits the bullet (U+2022, one unit). A character that
        // takes a surrogate pair would arrive as two separate key events.
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(focused(), c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, QString(c), {});
        }
    }
    // The modifiers are held for each of the repeated clicks, so Shift with an arrow key extends
    // the selection step by step.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(focused(), key, modifiers);
    }
    void click(const QString &symbol)
    {
        // Buttons are looked up by symbol name, and a name the bar does not know ends the helper
        // before the click.
        ComposeFormatButton *button = bar->button(symbol);
        ASSERT_NE(button, nullptr) << symbol.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void clickPlainText()
    {
        // A check box reacts over its indicator and label, not over its full width when the layout
        // stretches it. A click near the left edge hits the indicator, where one in the centre
        // could miss.
        QCheckBox *box = bar->plainTextSwitch();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    // Selects the last `count` characters before the caret, as Shift+Left does.
    static void selectBack(int count) { press(Qt::Key_Left, Qt::ShiftModifier, count); }

    // Tests that change the draft copy it first, edit the copy and hand it back through
    // setComposeDraft(), so body and fragment arrive in one step.
    const ComposeDraft &draft() const { return store.composeDraft(); }

    // Store and controller are declared before the window, so they are destroyed after it and
    // outlive the views that were built on them.
    MailStore store{nullptr};
    ComposeFormatController controller;
    std::unique_ptr<QWidget> window;
    // Bar and editor are owned by the window. After window.reset() these two pointers must not be
    // used.
    ComposeFormatBar *bar = nullptr;
    RichComposeTextView *editor = nullptr;
};

TEST_F(ComposeEditor, TypingWritesBodyAndFragmentBeforeAnythingElseRuns)
{
    open();
    type(QStringLiteral("Hello"));
    press(Qt::Key_Return);
    type(QStringLiteral("Tom & <Jerry>"));
    // No event loop turn in between: a send started now reads the fresh fragment.
    EXPECT_EQ(draft().body, QStringLiteral("Hello\nTom & <Jerry>"));
    // The body keeps the characters as typed, while the fragment escapes them and gives each line
    // its own paragraph.
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hello")) + para(QStringLiteral("Tom &amp; &lt;Jerry&gt;")));
}

TEST_F(ComposeEditor, FormatKeysApplyToTheCaretAndToSelections)
{
    open();
    type(QStringLiteral("Hi "));
    // Nothing is selected here, so the toggle affects the text typed next: "bold" comes out strong
    // and "Hi " stays as it was.
    press(Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(bar->button(QStringLiteral("bold"))->isActive());
    EXPECT_EQ(draft().body, QStringLiteral("Hi ")); // a caret toggle changes no text
    type(QStringLiteral("bold"));
    press(Qt::Key_B, Qt::ControlModifier);
    type(QStringLiteral(" end"));
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hi <strong>bold</strong> end")));
    EXPECT_FALSE(bar->button(QStringLiteral("bold"))->isActive());

    // Three steps back select "end" without the space before it, so the space stays outside the
    // tags expected below.
    selectBack(3);
    press(Qt::Key_I, Qt::ControlModifier);
    press(Qt::Key_U, Qt::ControlModifier);
    // Italic was switched on first, yet the underline tag is the outer one: nesting follows a
    // fixed order of tags, not the order of the key presses.
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hi <strong>bold</strong> <u><em>end</em></u>")));
    EXPECT_TRUE(bar->button(QStringLiteral("italic"))->isActive());
    press(Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hi <strong>bold</strong> <em>end</em>")));

    // Partly bold: all becomes bold; again: none is.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_B, Qt::ControlModifier);
    // Two strong elements stand side by side because the text is written run by run: "Hi bold "
    // and the italic "end" differ in format, so each run gets its own full set of tags.
    EXPECT_EQ(draft().richBodyHTML,
              para(QStringLiteral("<strong>Hi bold </strong><strong><em>end</em></strong>")));
    press(Qt::Key_B, Qt::ControlModifier);
    // Taking bold away leaves the italic of the same run in place.
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hi bold <em>end</em>")));

    // Ctrl+Shift+B is no format key.
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Hi bold <em>end</em>")));
    EXPECT_EQ(draft().body, QStringLiteral("Hi bold end"));
}

TEST_F(ComposeEditor, BarButtonsToggleListsAndIndentsOverTheSelectedLines)
{
    open();
    click(QStringLiteral("list.bullet")); // an empty editor gets the marker, the caret after it
    type(QStringLiteral("first"));
    EXPECT_EQ(draft().body, QStringLiteral("• first"));
    // "second" comes without a marker, so the text now mixes a marked, an empty and an unmarked
    // line for the next toggle.
    press(Qt::Key_Return, {}, 2);
    type(QStringLiteral("second"));
    press(Qt::Key_A, Qt::ControlModifier);
    click(QStringLiteral("list.bullet")); // the unmarked line gets one; the empty line stays empty
    EXPECT_EQ(draft().body, QStringLiteral("• first\n\n• second"));
    click(QStringLiteral("list.bullet")); // every non-empty line has one: all go
    EXPECT_EQ(draft().body, QStringLiteral("first\n\nsecond"));

    // Bold survives the marker change.
    press(Qt::Key_Home, Qt::ControlModifier);
    // Five steps cover exactly the word "first", which lies at the start of the text since the
    // markers are gone.
    press(Qt::Key_Right, Qt::ShiftModifier, 5);
    press(Qt::Key_B, Qt::ControlModifier);
    press(Qt::Key_A, Qt::ControlModifier);
    click(QStringLiteral("list.bullet"));
    click(QStringLiteral("list.number"));
    // Numbering replaces the bullets instead of adding to them, and the count passes over the
    // empty line: 1, then 2.
    EXPECT_EQ(draft().body, QStringLiteral("1. first\n\n2. second"));
    // The typed marker is left out of the items, as the list element shows it. The empty line
    // becomes a paragraph with a non-breaking space and splits the list, so the second one needs
    // start="2" to go on counting.
    EXPECT_EQ(draft().richBodyHTML,
              QStringLiteral("<ol style=\"margin:0 0 1em 1.2em;padding:0;\"><li><strong>first</strong></li></ol>"
                             "<p style=\"margin:0;\">&nbsp;</p>"
                             "<ol start=\"2\" style=\"margin:0 0 1em 1.2em;padding:0;\"><li>second</li></ol>"));

    // Six indents stop at 120; outdent steps back by 24.
    for (int i = 0; i < 6; ++i)
        click(QStringLiteral("increase.indent"));
    // Six steps of 24 would make 144, which is held at 120. The count is three because the empty
    // line between the two lists is indented as well.
    EXPECT_THAT(draft().richBodyHTML.count(QStringLiteral("margin-left:120px;")), 3);
    click(QStringLiteral("decrease.indent"));
    EXPECT_THAT(draft().richBodyHTML.count(QStringLiteral("margin-left:96px;")), 3);
    // The lines are numbered and indented at this point, yet these buttons do not light up as bold
    // and italic do.
    for (const QString &symbol : {QStringLiteral("link"), QStringLiteral("list.bullet"), QStringLiteral("list.number"),
                                  QStringLiteral("increase.indent"), QStringLiteral("decrease.indent")})
        EXPECT_FALSE(bar->button(symbol)->isActive()) << symbol.toStdString();
}

TEST_F(ComposeEditor, TheCaretOnTheEmptyLastLineListsTheLineAbove)
{
    open();
    type(QStringLiteral("only"));
    press(Qt::Key_Return);
    // Unlike in a wholly empty editor, the empty line under the caret gets no marker here; the
    // line with text above it does.
    click(QStringLiteral("list.bullet"));
    EXPECT_EQ(draft().body, QStringLiteral("• only\n"));
}

TEST_F(ComposeEditor, TheLinkButtonAsksForAnAddressAndRemovesAWholeLink)
{
    open();
    type(QStringLiteral("see docs"));
    click(QStringLiteral("link")); // nothing selected: no question
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Selects "docs", the last four characters.
    selectBack(4);
    click(QStringLiteral("link"));
    QWidget *dialog = nullptr;
    // The click has already returned, so the dialog does not hold up its caller; waiting here runs
    // the event loop until it shows. The lambda stores the widget as well as testing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto *field = dialog->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("https://"));
    // The typing below goes to the focused widget, so it must be this field and not the editor
    // behind the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == field; })) << focused();
    press(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("  example.test/a?b=\"c\"  "));
    QPushButton *add = nullptr;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == u"Add Link")
            add = button;
    }
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(draft().richBodyHTML,
              para(QStringLiteral("see <a href=\"https://example.test/a?b=&quot;c&quot;\"><u>docs</u></a>")));

    // "docs" is still selected after the dialog has closed, which is what lets the same button
    // take the link off again.
    click(QStringLiteral("link")); // linked throughout: removed at once
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The underline that came with the link goes with it.
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("see docs")));
}

TEST_F(ComposeEditor, PlainTextSwitchTurnsFormattingOffWithoutTouchingTheText)
{
    open();
    type(QStringLiteral("Hi "));
    press(Qt::Key_B, Qt::ControlModifier);
    type(QStringLiteral("there"));
    // Kept to compare against: neither the switch nor the format keys pressed while it is on may
    // alter the stored fragment.
    const QString html = draft().richBodyHTML;

    clickPlainText();
    EXPECT_TRUE(draft().plainTextOnly);
    EXPECT_FALSE(controller.formattingEnabled());
    for (const QString &symbol : {QStringLiteral("bold"), QStringLiteral("link"), QStringLiteral("list.number"),
                                  QStringLiteral("decrease.indent")})
        EXPECT_FALSE(bar->button(symbol)->isEnabled()) << symbol.toStdString();
    EXPECT_EQ(draft().richBodyHTML, html);

    // Clicks back into the text after using the switch, so that the keys below go to the editor.
    QTest::mouseClick(editor->textEdit()->viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    // With everything selected, a format key that still worked would change the fragment at once.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_I, Qt::ControlModifier);
    press(Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(focused(), editor->textEdit());
    EXPECT_EQ(draft().richBodyHTML, html);
    EXPECT_EQ(draft().body, QStringLiteral("Hi there")); // the keys were taken, not typed

    clickPlainText();
    EXPECT_FALSE(draft().plainTextOnly);
    EXPECT_TRUE(bar->button(QStringLiteral("bold"))->isEnabled());
    EXPECT_TRUE(controller.formattingEnabled());
}

TEST_F(ComposeEditor, InsertingThroughTheCursorKeepsTheFormattingMadeSoFar)
{
    open();
    type(QStringLiteral("Hi "));
    press(Qt::Key_B, Qt::ControlModifier);
    type(QStringLiteral("there"));

    QTextCursor cursor = editor->textEdit()->textCursor();
    // This cursor is a copy, so moving it leaves the editor's own caret alone, but what it inserts
    // goes into the same document. The draft must follow without any key event.
    cursor.movePosition(QTextCursor::End);
    // The empty format keeps the new text from taking over the bold of "there", and each \n starts
    // a new paragraph. The space after the dashes has to survive.
    cursor.insertText(QStringLiteral("\n-- \nAda"), QTextCharFormat());
    EXPECT_EQ(draft().body, QStringLiteral("Hi there\n-- \nAda"));
    EXPECT_EQ(draft().richBodyHTML,
              para(QStringLiteral("Hi <strong>there</strong>")) + para(QStringLiteral("-- ")) + para(QStringLiteral("Ada")));
}

TEST_F(ComposeEditor, ADraftBodyChangedElsewhereLoadsItsFragmentOnlyWhenTheTextsAgree)
{
    // Two lines, the second indented: the cut paragraph tag gets margin-left:24px added inside its
    // style attribute.
    const QString formatted = para(QStringLiteral("Dear <em>all</em>,")) + p0.left(p0.size() - 2)
                              + u"margin-left:24px;\"><strong>thanks</strong></p>";
    ComposeDraft opened;
    opened.body = QStringLiteral("Dear all,\nthanks");
    opened.richBodyHTML = formatted;
    open(opened);
    EXPECT_EQ(draft().richBodyHTML, formatted); // opening a formatted draft keeps its formatting
    // Block 1 is the second line. The margin has reached the document itself and is not merely
    // left over in the stored string.
    EXPECT_EQ(editor->textEdit()->document()->findBlockByNumber(1).blockFormat().leftMargin(), 24);

    // Another part of the window sets both: the editor takes the fragment.
    ComposeDraft next = draft();
    next.body = QStringLiteral("New");
    next.richBodyHTML = para(QStringLiteral("<u>New</u>"));
    store.setComposeDraft(next);
    // Typing at the end shows which format the editor really holds: "er" joins the underline only
    // if the fragment was loaded.
    press(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("er"));
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("<u>Newer</u>")));

    // A body whose words the fragment does not hold comes in the base style; a selection that
    // still fits stays.
    press(Qt::Key_Home);
    // Selects "Ne", offsets 0 to 2, which exist in the next body too.
    press(Qt::Key_Right, Qt::ShiftModifier, 2);
    // Just the body changes, so the copied fragment still says "Newer" while the text now has a
    // second line.
    next = draft();
    next.body = QStringLiteral("Newer\nSnippet");
    store.setComposeDraft(next);
    // The underline is gone and the store's fragment has been rewritten to match the new body.
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("Newer")) + para(QStringLiteral("Snippet")));
    EXPECT_EQ(editor->textEdit()->textCursor().selectedText(), QStringLiteral("Ne"));
}

TEST_F(ComposeEditor, PastesCarryingFilesGoToTheHandlerAndTextComesPlain)
{
    open();
    QList<QByteArray> handled;
    // Noting the formats of each call lets the test count the pastes that reached the handler.
    editor->setFileDropHandler([&](const QMimeData &data) { handled.append(data.formats().join(',').toUtf8()); });
    type(QStringLiteral("x"));
    // Bold is on at the caret so that the text paste further down can show it does not pick it up.
    press(Qt::Key_B, Qt::ControlModifier);

    // The clipboard takes ownership of the data handed to setMimeData(), so the test does not
    // delete it.
    auto *files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf"))});
    // The data offers text beside the file, and the file must win, or the path would end up in the
    // body.
    files->setText(QStringLiteral("file:///tmp/report.pdf"));
    QApplication::clipboard()->setMimeData(files);
    press(Qt::Key_V, Qt::ControlModifier);
    // An image as bare pixels, with neither a URL nor text, has to go to the handler as well.
    auto *image = new QMimeData;
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(0);
    image->setImageData(pixel);
    QApplication::clipboard()->setMimeData(image);
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(handled.size(), 2);
    EXPECT_EQ(draft().body, QStringLiteral("x"));

    // Line breaks of every kind become lines; the bold at the caret does not come along.
    QApplication::clipboard()->setText(QStringLiteral("a\r\nb\rc"));
    press(Qt::Key_V, Qt::ControlModifier);
    // The pair \r\n counts as one break, so the paste makes three lines and not four.
    EXPECT_EQ(draft().body, QStringLiteral("xa\nb\nc"));
    EXPECT_EQ(draft().richBodyHTML, para(QStringLiteral("xa")) + para(QStringLiteral("b")) + para(QStringLiteral("c")));
    // Shows that the caret stands at the end of the pasted text.
    type(QStringLiteral("!"));
    EXPECT_EQ(draft().body, QStringLiteral("xa\nb\nc!"));
}

TEST_F(ComposeEditor, TheCaretNeverLandsInsideACharacter)
{
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    ComposeDraft opened;
    // Offsets in this text: "a" 0 to 1, the family 1 to 12, the accented e 12 to 14, the flag 14
    // to 18. The expected positions below are these edges.
    opened.body = u"a" + family + u"e\u0301" + flag;
    open(opened);
    QTextEdit *edit = editor->textEdit();

    // Set from elsewhere, a caret inside the family goes to its nearer edge.
    for (const auto &[proposed, expected] : {std::pair{3, 1}, std::pair{8, 12}, std::pair{13, 14}, std::pair{15, 14}, std::pair{16, 18}}) {
        // For example, 3 is two units from the family's start and nine from its end, so it goes to
        // 1; 8 is seven and four away and goes to 12. At 13 and 16 both edges are equally near,
        // and the later one is taken.
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(proposed);
        edit->setTextCursor(cursor);
        EXPECT_EQ(edit->textCursor().position(), expected) << proposed;
    }
    // A selection dragged from inside one emoji into another covers both whole.
    QTextCursor cursor = edit->textCursor();
    // The anchor at 4 lies in the family and the position at 16 in the flag, so the selection
    // grows outwards to 1 and 18 instead of moving to the nearer edges.
    cursor.setPosition(4);
    cursor.setPosition(16, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    EXPECT_EQ(edit->textCursor().selectionStart(), 1);
    EXPECT_EQ(edit->textCursor().selectionEnd(), 18);

    // The keys step over whole characters.
    press(Qt::Key_Home);
    // The first step passes "a", the second all eleven units of the family: 0, 1, 12.
    press(Qt::Key_Right, {}, 2);
    EXPECT_EQ(edit->textCursor().position(), 12);
    press(Qt::Key_Right, Qt::ShiftModifier, 2);
    // Two steps with Shift take the e with its accent and then the whole flag.
    EXPECT_EQ(edit->textCursor().selectedText(), u"e\u0301" + flag);
}

TEST_F(ComposeEditor, AClosedEditorLeavesTheControllerAndStoreWorking)
{
    open();
    type(QStringLiteral("kept"));
    // Deletes the bar and the editor while controller and store live on. The calls below must not
    // reach the deleted views.
    window.reset();
    controller.toggleBold();
    controller.toggleNumberedList();
    controller.refreshChrome();
    // Changing the draft now covers the other direction, a store change with no editor left to
    // take it.
    ComposeDraft next = draft();
    next.body = QStringLiteral("changed later");
    store.setComposeDraft(next);
    EXPECT_EQ(draft().body, QStringLiteral("changed later"));
}

// The fragment as a browser reads it: the numbers it shows, its formats and its words.
TEST_F(ComposeEditor, TheWebEngineReadsTheFragmentAsTheTextSaysIt)
{
    open();
    type(QStringLiteral("3. three"));
    press(Qt::Key_Return);
    type(QStringLiteral("4. four"));
    press(Qt::Key_Return);
    // Jumps from 4 to 9 within the same list, so this item has to carry its number itself instead
    // of being counted on.
    type(QStringLiteral("9. nine"));
    press(Qt::Key_Return);
    // The second Return leaves an empty line, which ends the numbered list and becomes a paragraph
    // of its own.
    press(Qt::Key_Return);
    // The "<b>" must show up as words in the page and not turn into an element.
    type(QStringLiteral("Tom & \"Jerry\" <b>"));
    press(Qt::Key_Return);
    type(QStringLiteral("• bullet "));
    press(Qt::Key_B, Qt::ControlModifier);
    type(QStringLiteral("bold"));

    // Declared before the page so that it is destroyed after it; a page must not outlive its
    // profile.
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    // Connected before the load starts, so the signal cannot be missed.
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.setHtml(draft().richBodyHTML);
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_TRUE(loaded.first().first().toBool());

    // The ordinal of each item, by the list rules over the parsed start and value attributes.
    const QString script = QStringLiteral(R"((() => {
        const numbers = [];
        for (const ol of document.querySelectorAll('ol')) {
            let n = ol.start - 1;
            for (const li of ol.children) { n = li.hasAttribute('value') ? li.value : n + 1; numbers.push(n); }
        }
        return JSON.stringify({
            numbers,
            items: [...document.querySelectorAll('li')].map(li => li.textContent),
            strong: [...document.querySelectorAll('li strong')].map(e => e.textContent),
            paragraphs: [...document.body.children].filter(e => e.tagName === 'P').map(p => p.textContent),
            blocks: [...document.body.children].map(e => e.tagName).join(',')
        });
    })())");
    // The script's result arrives later through the callback. The optional tells "no answer yet"
    // from an answer that is itself empty.
    std::optional<QVariant> answer;
    page.runJavaScript(script, [&](const QVariant &value) { answer = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
    const QJsonObject dom = QJsonDocument::fromJson(answer->toString().toUtf8()).object();
    QList<int> numbers;
    for (const QJsonValue &number : dom.value(u"numbers").toArray())
        numbers.append(number.toInt());
    // 3 comes from the list's start, 4 from counting on and 9 from the item's value attribute.
    EXPECT_THAT(numbers, ElementsAre(3, 4, 9));
    EXPECT_EQ(dom.value(u"items").toVariant().toStringList(),
              (QStringList{QStringLiteral("three"), QStringLiteral("four"), QStringLiteral("nine"),
                           QStringLiteral("bullet bold")}));
    EXPECT_EQ(dom.value(u"strong").toVariant().toStringList(), QStringList{QStringLiteral("bold")});
    EXPECT_EQ(dom.value(u"paragraphs").toVariant().toStringList(),
              (QStringList{QString(QChar(QChar::Nbsp)), QStringLiteral("Tom & \"Jerry\" <b>")}));
    // One OL for all three numbered lines, then the empty line, the sentence and the bullet list,
    // in the order they were typed.
    EXPECT_EQ(dom.value(u"blocks").toString(), QStringLiteral("OL,P,P,UL"));
}

} // namespace rich_compose_text_view_test
