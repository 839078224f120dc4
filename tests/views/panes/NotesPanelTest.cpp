// The notes pane over a real notes folder and mail store, driven by clicks and typing: folders and
// notes made, renamed, moved and deleted; typing saved once per pause and on switching notes; each
// formatting control; the damaged and locked pages; a note from a mail opening its mail; and a new
// start over the same folder showing the same notes.
#include "views/panes/NotesPanel.h"
#include "ScreenshotCheck.h"

#include "core/richtext/NoteRichText.h"
#include "platform/Clock.h"
#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/OverlayHost.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/NoteRichTextEditor.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace notes_panel_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

// Relative path of a note's content inside the notes folder, so a test can read or plant the file
// itself. The id is written in upper case without braces; on a file system that tells case apart,
// a lower-case name would miss the file.
QString contentName(const QUuid &id)
{
    return QStringLiteral("Notes/") + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".rtfd");
}

// Fixture that gives each test its own folder, clock, mail store and window. The code under test
// reaches its clock, folder and controller through process-wide settings, so SetUp and TearDown
// must stay mirror images, or one test's state leaks into the next.
class NotesPane : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but TearDown still runs; stop() copes with
        // that, since resetting an empty host does nothing.
        ASSERT_TRUE(folder.isValid());
        // The clock, the flip time and the folder are set before start(), so the controller and
        // pane built there begin with them.
        Clock::setShared(&clock);
        NotesPresenter::flipMilliseconds() = 0;
        NotesStore::setDirectoryOverride(folder.path());
        start();
    }
    // stop() comes first because a page commits its last edits as it goes; those must still land
    // in the temporary folder and use the test clock. The shared clock is cleared last, before the
    // fixture that owns it is destroyed.
    void TearDown() override
    {
        stop();
        NotesStore::setDirectoryOverride(std::nullopt);
        NotesPresenter::flipMilliseconds() = 420;
        Clock::setShared(nullptr);
    }

    // A window with the pane's host, as the application starts it.
    void start(AppAppearance appearance = AppAppearance::light)
    {
        // The shared controller, as the message menu reaches it; made anew as at a start.
        NotesController::resetShared();
        // A borrowed pointer: resetShared() ends its use, so it has to be fetched again after each
        // reset.
        controller = &NotesController::shared();
        host = std::make_unique<QWidget>();
        ViewEnvironment::setPalette(host.get(), ThemePalette::forAppearance(appearance));
        host->resize(1180, 760);
        // The overlay host and the presenter are made with the window as parent and go with it, so
        // both pointers may be used only between start() and stop().
        overlays = new OverlayHost(host.get());
        presenter = new NotesPresenter(*controller, store, *overlays, host.get());
        host->show();
        host->activateWindow();
        // Qt reports keyboard focus only in an active window, so the focus checks of the tests
        // depend on this. The assertion leaves start() alone, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        controller->present();
        settle();
    }
    void stop()
    {
        // The window goes before the controller, because the presenter inside it was given a
        // reference to that controller.
        host.reset();
        controller = nullptr;
        NotesController::resetShared();
    }
    void restart()
    {
        stop();
        start();
    }
    // Brings the widgets up to date without an event loop. Outside a loop, processEvents() leaves
    // deleteLater() requests waiting, so they are sent by name; the last pass handles whatever
    // those deletions posted in turn.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Moves only the test clock, so a pause of 600 ms costs no real time. Settling afterwards lets
    // whatever came due take effect before the next check.
    void wait(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }

    // Null while the pane is closed. Ask again after closing and opening rather than keep the
    // pointer.
    NotesPanel *panel() const { return presenter->panel(); }
    // Looks up a widget by object name among the panel's descendants, so the pane must be open. A
    // miss is recorded but does not stop the test; the null it returns is caught by click(), while
    // a direct use of the result would crash.
    template <typename T = QWidget>
    T *named(const QString &name) const
    {
        T *found = panel()->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Clicks the middle of the widget and settles, so the caller sees the outcome at once. The
    // null check ends only this helper; the calling test goes on.
    void click(QWidget *widget, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, button, {}, widget->rect().center());
        settle();
    }
    void doubleClick(QWidget *widget)
    {
        QTest::mouseDClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    // Opens a row's menu and picks `path` (a submenu's title first, then its entry).
    void choose(QWidget *row, const QStringList &path)
    {
        // The event carries the row's centre twice, in the row's own coordinates and on the
        // screen. sendEvent() returns only after the row has handled it, so the menu has to open
        // without blocking for the lines below to run.
        QContextMenuEvent event(QContextMenuEvent::Mouse, row->rect().center(), row->mapToGlobal(row->rect().center()));
        QApplication::sendEvent(row, &event);
        settle();
        QMenu *menu = panel()->openMenu();
        ASSERT_NE(menu, nullptr);
        for (qsizetype step = 0; step < path.size(); ++step) {
            QAction *found = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == path[step])
                    found = action;
            }
            ASSERT_NE(found, nullptr) << path[step].toStdString();
            // A chosen entry closes the menu, which goes with its entries.
            QMenu *submenu = found->menu();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
            // For {"Move to", "New Folder"}, the first step clicks the title and goes on in its
            // submenu, and the second clicks the entry there. An entry without a submenu must be
            // the last step, because its menu may be gone after the click.
            if (submenu) {
                menu = submenu;
                // A submenu can open after a delay, so this polls instead of checking once;
                // clicking earlier would use the geometry of a menu not yet on screen.
                QTRY_VERIFY(menu->isVisible());
            }
        }
        settle();
    }
    // Titles in the order the panel lists its rows, so one comparison checks content, count and
    // order together.
    QStringList rowTitles() const
    {
        QStringList titles;
        for (NotesNoteRow *row : panel()->noteRows())
            titles.append(row->titleText());
        return titles;
    }
    // Records a failure and gives null when no editor is open. Callers use the result directly, so
    // a note has to be selected first.
    NoteTextView *page() const
    {
        EXPECT_NE(panel()->editor(), nullptr);
        return panel()->editor() ? panel()->editor()->textView() : nullptr;
    }
    // The click gives the page the focus and also places the caret. With a few short lines the
    // middle of the page lies below and to the right of the text, so the caret lands at its end
    // and the typing is appended; a page full of text would put it elsewhere.
    void type(const QString &text)
    {
        click(page()->viewport());
        QTest::keyClicks(page(), text);
        settle();
    }
    // The focus is set directly rather than by a click, and Ctrl+A then goes through the page's
    // own key handling.
    void selectAllOfPage()
    {
        page()->setFocus();
        QTest::keyClick(page(), Qt::Key_A, Qt::ControlModifier);
    }
    // Waits for pending writes before reading, so the answer is what reached the disk. A file that
    // is absent gives an empty array, which is how the tests recognise a note that was never
    // written.
    QByteArray stored(const QUuid &id) const
    {
        controller->waitForWrites();
        QFile file(folder.filePath(contentName(id)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Parses the stored bytes into a fresh document, so tests compare words and not the file
    // format. Paragraphs come back joined by a newline, as in "Shopping\neggs milk".
    QString storedText(const QUuid &id) const
    {
        QTextDocument document;
        NoteRichText::read(stored(id), document);
        return document.toPlainText();
    }
    // QTextCursor reports the format of the character before the position, so in "word"
    // formatAt(2) describes the "o" and formatAt(4) the "d". At the start of a non-empty paragraph
    // it describes the character after instead.
    QTextCharFormat formatAt(int position) const
    {
        QTextCursor cursor(page()->document());
        cursor.setPosition(position);
        return cursor.charFormat();
    }

    QTemporaryDir folder;
    TestClock clock;
    // Kept across restart(), which renews only the controller and the window, so a mail selected
    // before is still selected after.
    MailStore store{nullptr};
    NotesController *controller = nullptr;
    std::unique_ptr<QWidget> host;
    OverlayHost *overlays = nullptr;
    NotesPresenter *presenter = nullptr;
};

} // namespace

// Goes through each way of ending a rename: Return on an empty field, Return after typing, Escape,
// and a click elsewhere. The field is fetched again for each rename, and the folder is followed by
// its id because its name keeps changing.
TEST_F(NotesPane, FoldersAreMadeRenamedAndDeletedFromTheColumn)
{
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(named<QLabel>(QStringLiteral("notesHeading"))->text(), "All Notes");
    click(named<QPushButton>(QStringLiteral("newFolderButton")));
    click(named<QPushButton>(QStringLiteral("newFolderButton")));
    ASSERT_EQ(controller->folders().size(), 2);
    // The second folder gets a number because "New Folder" is taken, and the heading below shows
    // that a new folder is selected as soon as it is made.
    EXPECT_EQ(controller->folders()[1].name, "New Folder 2");
    EXPECT_EQ(named<QLabel>(QStringLiteral("notesHeading"))->text(), "New Folder 2");
    const QUuid first = controller->folders()[0].id;

    // A double click opens an empty field; Return at once keeps the name.
    doubleClick(panel()->folderRow(first));
    QLineEdit *field = panel()->folderRow(first)->renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), "Folder name");
    // The field takes the focus some time after it appears, and keys sent before that would be
    // lost, so each rename waits for it.
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller->folders()[0].name, "New Folder");
    EXPECT_EQ(controller->renamingFolderID(), std::nullopt);

    // Typing a name and pressing Return renames; Escape leaves the name alone.
    doubleClick(panel()->folderRow(first));
    field = panel()->folderRow(first)->renameField();
    QTRY_VERIFY(field->hasFocus());
    // The blanks around the name are typed on purpose: the stored name must be "Recipes" without
    // them.
    QTest::keyClicks(field, QStringLiteral("  Recipes "));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller->folders()[0].name, "Recipes");
    EXPECT_EQ(panel()->folderRow(first)->shownName(), "Recipes");
    choose(panel()->folderRow(first), {QStringLiteral("Rename")});
    field = panel()->folderRow(first)->renameField();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("Nope"));
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_EQ(controller->folders()[0].name, "Recipes");
    EXPECT_NE(panel(), nullptr) << "Escape in the field closed the pane";
    EXPECT_EQ(controller->renamingFolderID(), std::nullopt);

    // Leaving the field by a click elsewhere renames.
    doubleClick(panel()->folderRow(first));
    field = panel()->folderRow(first)->renameField();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("Cooking"));
    // The row for no folder id is "All Notes". Clicking it takes the focus from the field, and the
    // polling check allows the name to be stored a little later.
    click(panel()->folderRow(std::nullopt));
    QTRY_COMPARE(controller->folders()[0].name, QStringLiteral("Cooking"));

    // "All Notes" offers neither renaming nor deleting.
    doubleClick(panel()->folderRow(std::nullopt));
    EXPECT_EQ(controller->renamingFolderID(), std::nullopt);

    choose(panel()->folderRow(first), {QStringLiteral("Delete Folder")});
    ASSERT_EQ(controller->folders().size(), 1);
    EXPECT_EQ(controller->folders()[0].name, "New Folder 2");
    EXPECT_EQ(panel()->folderRow(first), nullptr);
}

// Follows two notes, one outside any folder and one made inside a folder, through a move in and
// out again and a deletion. New notes go to the front of the controller's list, so after the
// second is made the loose one is at index 1.
TEST_F(NotesPane, NotesAreMadeMovedAndDeletedFromTheList)
{
    EXPECT_NE(named(QStringLiteral("emptyNewNoteButton")), nullptr);
    EXPECT_TRUE(named(QStringLiteral("notesEditorEmpty"))->isVisible());
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    ASSERT_EQ(controller->notes().size(), 1);
    const QUuid loose = controller->notes()[0].id;
    // "New Note" is only what the row shows for an untitled note; the controller's own title stays
    // empty until typing is saved.
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("New Note")});
    EXPECT_EQ(panel()->noteRow(loose)->snippetText(), "No additional text");
    EXPECT_FALSE(named(QStringLiteral("notesEditorEmpty"))->isVisible());

    click(named<QPushButton>(QStringLiteral("newFolderButton")));
    const QUuid trips = controller->folders()[0].id;
    // The new folder shows no notes yet: picking it leaves nothing open.
    click(panel()->folderRow(trips));
    EXPECT_EQ(controller->selectedNoteID(), std::nullopt);
    EXPECT_TRUE(named(QStringLiteral("notesEditorEmpty"))->isVisible());
    choose(panel()->folderRow(trips), {QStringLiteral("New Note")});
    ASSERT_EQ(controller->notes().size(), 2);
    EXPECT_EQ(controller->notes()[0].folderID, trips);

    click(panel()->folderRow(std::nullopt));
    // "All Notes" includes the notes that are in folders, so both are listed here.
    EXPECT_EQ(panel()->noteRows().size(), 2);
    choose(panel()->noteRow(loose), {QStringLiteral("Move to"), QStringLiteral("New Folder")});
    EXPECT_EQ(controller->notes()[1].folderID, trips);
    click(panel()->folderRow(trips));
    EXPECT_EQ(panel()->noteRows().size(), 2);
    choose(panel()->noteRow(loose), {QStringLiteral("Move to"), QStringLiteral("All Notes")});
    // The folder is still the one shown, so moving the loose note out must take its row away at
    // once.
    EXPECT_EQ(panel()->noteRows().size(), 1);

    choose(panel()->noteRows()[0], {QStringLiteral("Delete Note")});
    EXPECT_EQ(controller->notes().size(), 1);
    EXPECT_EQ(controller->notes()[0].id, loose);
    // The controller still has the loose note, but the list shows the folder, which is now empty.
    EXPECT_TRUE(panel()->noteRows().isEmpty());
}

// Every way of making a note puts the caret into it, wherever the focus was before: the keys
// typed next are the note's, Return included, and none reaches the mail window behind.
TEST_F(NotesPane, ANewNoteTakesTheTypingAndTheFormatBarGoesWithTheNote)
{
    // Stands in for the mail window. It lies below the pane and counts Return presses, so a key
    // that went to the wrong place shows up as text or as a count.
    auto *mailField = new QLineEdit(host.get());
    mailField->show();
    mailField->lower();
    int mailReturns = 0;
    QObject::connect(mailField, &QLineEdit::returnPressed, [&mailReturns] { ++mailReturns; });
    QWidget *toolbar = named(QStringLiteral("notesFormatToolbar"));
    EXPECT_FALSE(toolbar->isVisible());
    EXPECT_TRUE(named(QStringLiteral("notesEditorEmpty"))->isVisible());

    // The order matters: the empty list's button has to come first, as the list is empty only
    // until that first note is made.
    const struct {
        const char *way;
        std::function<void()> make;
    } ways[] = {
        {"the empty list's button", [&] { click(named<QPushButton>(QStringLiteral("emptyNewNoteButton"))); }},
        {"the heading's button", [&] { click(named<QToolButton>(QStringLiteral("newNoteButton"))); }},
        {"the folder's menu", [&] { choose(panel()->folderRow(std::nullopt), {QStringLiteral("New Note")}); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        mailField->setFocus();
        settle();
        // Each round must really start with the focus outside the note, or the focus check after
        // it would prove nothing.
        ASSERT_TRUE(mailField->hasFocus());
        const qsizetype before = controller->notes().size();
        way.make();
        ASSERT_EQ(controller->notes().size(), before + 1);
        const QUuid made = controller->notes()[0].id;
        EXPECT_TRUE(toolbar->isVisible());
        // The keys go to whatever has the focus, not to page(), because sending them to the page
        // directly would succeed even if the focus had stayed in the mail field.
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, page());
        QTest::keyClicks(focused, QStringLiteral("Errands"));
        QTest::keyClick(focused, Qt::Key_Return);
        QTest::keyClicks(focused, QStringLiteral("post office"));
        wait(600ms);
        EXPECT_EQ(storedText(made), "Errands\npost office");
        EXPECT_EQ(mailField->text(), QString());
    }
    EXPECT_EQ(mailReturns, 0);

    // With the last note gone nothing is selected, and the bar goes with the editor.
    while (!panel()->noteRows().isEmpty())
        choose(panel()->noteRows()[0], {QStringLiteral("Delete Note")});
    EXPECT_EQ(controller->selectedNoteID(), std::nullopt);
    EXPECT_FALSE(toolbar->isVisible());
    EXPECT_TRUE(named(QStringLiteral("notesEditorEmpty"))->isVisible());
}

// The page commits its last edits when it goes with the note: those come after the delete and
// must not bring the file back.
TEST_F(NotesPane, DeletingANoteWithUnsavedTypingLeavesNoFile)
{
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    const QUuid doomed = controller->notes()[0].id;
    type(QStringLiteral("Draft speech"));
    wait(600ms);
    // The first text is on disk before the delete, so there is a file to remove; the text typed
    // next is still unsaved when the note goes.
    ASSERT_EQ(storedText(doomed), "Draft speech");
    type(QStringLiteral(" with more"));
    choose(panel()->noteRow(doomed), {QStringLiteral("Delete Note")});
    EXPECT_TRUE(controller->notes().isEmpty());
    // Long enough for a leftover save to come due. Waiting for the writes after it means the
    // folder is checked only when nothing more can arrive from them.
    wait(1s);
    controller->waitForWrites();
    EXPECT_FALSE(QFile::exists(folder.filePath(contentName(doomed))));
    // The whole folder must hold no files, which also rules out a copy under another name.
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("Notes"))).entryList(QDir::Files).isEmpty());

    // Nor does a restart find it again.
    restart();
    EXPECT_TRUE(controller->notes().isEmpty());
}

// Follows the save timer step by step: each key press starts the pause again, and leaving a note
// or closing the pane saves without waiting for it.
TEST_F(NotesPane, TypingIsSavedOncePerPauseAndOnSwitchingNotes)
{
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    const QUuid first = controller->notes()[0].id;
    type(QStringLiteral("Shopping"));
    QTest::keyClick(page(), Qt::Key_Return);
    QTest::keyClicks(page(), QStringLiteral("eggs"));
    wait(300ms);
    QTest::keyClicks(page(), QStringLiteral(" milk"));
    // 600 ms have passed since the first words but only 300 since " milk", so a timer that ran
    // from the first key would already have saved.
    wait(300ms);
    // Still typing: nothing written yet.
    EXPECT_TRUE(stored(first).isEmpty());
    EXPECT_EQ(controller->notes()[0].title, "");
    // Now 550 ms after the last key, which is past the pause. The first line becomes the title and
    // the text after it the snippet.
    wait(250ms);
    EXPECT_EQ(storedText(first), "Shopping\neggs milk");
    EXPECT_EQ(controller->notes()[0].title, "Shopping");
    EXPECT_EQ(controller->notes()[0].snippet, "eggs milk");
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Shopping")});

    // Switching 0.2 s after typing saves the first note at once, to the first note.
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    const QUuid second = controller->notes()[0].id;
    click(panel()->noteRow(first));
    type(QStringLiteral(" and bread"));
    // 200 ms is shorter than the pause, so the text found on disk below can only have been saved
    // by the switch.
    wait(200ms);
    click(panel()->noteRow(second));
    EXPECT_EQ(storedText(first), "Shopping\neggs milk and bread");
    // Nothing was typed in the second note, so it has no content file, even though it was opened.
    EXPECT_TRUE(stored(second).isEmpty());

    // Only looking at a note writes nothing and keeps its date.
    const Date before = controller->notes()[1].updatedAt;
    click(panel()->noteRow(first));
    // The raw bytes are kept rather than the text, so a rewrite that changes only the file's
    // encoding would also be noticed.
    const QByteArray kept = stored(first);
    click(panel()->noteRow(second));
    wait(1s);
    EXPECT_EQ(stored(first), kept);
    // The note is found by its id, so the check does not depend on its place in the list.
    for (const TavixNote &n : controller->notes()) {
        if (n.id == first) {
            EXPECT_EQ(n.updatedAt, before);
        }
    }
    EXPECT_TRUE(stored(second).isEmpty());

    // Closing the pane saves what is waiting.
    click(panel()->noteRow(first));
    type(QStringLiteral("!"));
    click(named<QToolButton>(QStringLiteral("closeNotesButton")));
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(presenter->panel(), nullptr);
    EXPECT_TRUE(storedText(first).contains(u'!'));
}

// Uses each control on the one word "word", which stays selected from step to step; the steps
// therefore build on each other and cannot be reordered freely.
TEST_F(NotesPane, EachToolbarControlFormatsTheSelection)
{
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    const QUuid id = controller->notes()[0].id;
    type(QStringLiteral("word"));
    selectAllOfPage();

    click(named<QToolButton>(QStringLiteral("formatBold")));
    // Weights are compared with limits, not exact values: at least Bold counts as bold and below
    // DemiBold as not bold, whatever normal weight the font uses.
    EXPECT_GE(formatAt(2).fontWeight(), QFont::Bold);
    click(named<QToolButton>(QStringLiteral("formatBold")));
    EXPECT_LT(formatAt(2).fontWeight(), QFont::DemiBold);
    click(named<QToolButton>(QStringLiteral("formatItalic")));
    EXPECT_TRUE(formatAt(2).fontItalic());
    click(named<QToolButton>(QStringLiteral("formatStrikethrough")));
    EXPECT_TRUE(formatAt(2).fontStrikeOut());

    // Underline on a partly underlined range covers all of it, then none of it.
    QTextCursor part(page()->document());
    part.setPosition(0);
    part.setPosition(2, QTextCursor::KeepAnchor);
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    part.mergeCharFormat(underline);
    click(named<QToolButton>(QStringLiteral("formatUnderline")));
    EXPECT_TRUE(formatAt(4).fontUnderline());
    EXPECT_TRUE(formatAt(1).fontUnderline());
    click(named<QToolButton>(QStringLiteral("formatUnderline")));
    EXPECT_FALSE(formatAt(1).fontUnderline());
    EXPECT_FALSE(formatAt(4).fontUnderline());

    // Sizes: the menu's eleven sizes, the steps within 6 to 96, and the paragraph styles.
    auto *sizes = named<QToolButton>(QStringLiteral("formatSizeMenu"));
    QStringList sizeTitles;
    for (QAction *action : sizes->menu()->actions())
        sizeTitles.append(action->text());
    EXPECT_EQ(sizeTitles, (QStringList{"10 pt", "12 pt", "14 pt", "15 pt", "17 pt", "20 pt", "24 pt", "28 pt", "32 pt",
                                       "40 pt", "48 pt"}));
    // The button's menu can hold up the click until something is chosen, so the choice is queued
    // beforehand and runs while the menu is open. Index 10 is the eleventh entry, "48 pt".
    QTimer::singleShot(0, [sizes] {
        QMenu *menu = sizes->menu();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[10]).center());
    });
    click(sizes);
    EXPECT_EQ(formatAt(2).fontPointSize(), 48);
    click(named<QToolButton>(QStringLiteral("formatLarger")));
    EXPECT_EQ(formatAt(2).fontPointSize(), 49);
    // Sets the size to the upper limit directly, so one more step has to stay at 96; the same is
    // done below at the lower limit of 6.
    panel()->editorProxy()->setFontSize(96);
    click(named<QToolButton>(QStringLiteral("formatLarger")));
    EXPECT_EQ(formatAt(2).fontPointSize(), 96);
    panel()->editorProxy()->setFontSize(6);
    click(named<QToolButton>(QStringLiteral("formatSmaller")));
    EXPECT_EQ(formatAt(2).fontPointSize(), 6);

    auto *styles = named<QToolButton>(QStringLiteral("formatStyleMenu"));
    // One entry of the style menu: its index there, then the point size and boldness it must give
    // the selection.
    struct Style {
        int item;
        double size;
        bool bold;
    };
    // The entry that is not bold comes last, so it has to remove the boldness set by the two
    // before it.
    for (const Style style : {Style{0, 22, true}, Style{1, 17, true}, Style{2, 15, false}}) {
        QTimer::singleShot(0, [styles, style] {
            QMenu *menu = styles->menu();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[style.item]).center());
        });
        click(styles);
        EXPECT_EQ(formatAt(2).fontPointSize(), style.size);
        EXPECT_EQ(formatAt(2).fontWeight() >= QFont::Bold, style.bold);
    }

    // The colour well: the chosen colour recolours the selection.
    QTimer::singleShot(0, [] {
        // The dialog is modal and would hold up the click, so it is answered from a queued call.
        // If no colour dialog is active the call returns, and the colour check below fails instead
        // of a null pointer being used.
        auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->setCurrentColor(QColor(200, 30, 40));
        dialog->accept();
    });
    click(named<QToolButton>(QStringLiteral("formatColour")));
    QTRY_COMPARE(formatAt(2).foreground().color(), QColor(200, 30, 40));

    // The bullet replaces the selection.
    click(named<QToolButton>(QStringLiteral("formatBullet")));
    EXPECT_EQ(page()->toPlainText(), QStringLiteral("\u2022 "));
    // Advances by exactly the editor's own delay, so a save must come due at the full delay and
    // not only after it.
    wait(NoteRichTextEditor::saveDelay);
    EXPECT_EQ(storedText(id), QStringLiteral("\u2022 "));

    // Closing and opening again shows the well black.
    click(named<QToolButton>(QStringLiteral("closeNotesButton")));
    controller->present();
    settle();
    // The last colour picked was red, so black shows that the well starts anew with each opening.
    EXPECT_EQ(panel()->textColor(), QColor(Qt::black));
}

TEST_F(NotesPane, FormattingKeysAndEscape)
{
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    // With only the caret placed, Ctrl+B makes the next characters bold.
    type(QStringLiteral("a"));
    QTest::keyClick(page(), Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(page(), QStringLiteral("b"));
    // Position 1 describes the "a" typed before the shortcut and position 2 the "b" typed after
    // it: the shortcut must not reach back to existing text.
    EXPECT_LT(formatAt(1).fontWeight(), QFont::DemiBold);
    EXPECT_GE(formatAt(2).fontWeight(), QFont::Bold);
    selectAllOfPage();
    QTest::keyClick(page(), Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(page(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(formatAt(1).fontItalic());
    EXPECT_TRUE(formatAt(1).fontUnderline());

    // Escape in the page stays with the page; with the focus on the list it closes the pane.
    QTest::keyClick(page(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(controller->isPresented());
    // Clicking the row takes the focus off the page, which would otherwise keep Escape to itself.
    click(panel()->noteRows()[0]);
    // If no widget holds the focus, the key goes to the window, since a key event needs a
    // receiver.
    QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : host.get();
    QTest::keyClick(focused, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(controller->isPresented());
}

TEST_F(NotesPane, ADamagedNoteStaysReadOnlyUntilTheUserStartsOver)
{
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    const QUuid id = controller->notes()[0].id;
    // A second note is opened so that the first is not on the page while its file is planted;
    // clicking its row later then loads the damaged bytes from disk.
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    controller->waitForWrites();
    // Nothing has been typed yet, so the content folder may not exist, and opening the file for
    // writing would not create it.
    QDir(folder.path()).mkpath(QStringLiteral("Notes"));
    // The length is given because the data contains zero bytes; without it the text would end at
    // the first of them, after five of the ten bytes.
    const QByteArray damaged("rtfd\x03\x00\x00\x00\xff\xff", 10);
    {
        QFile file(folder.filePath(contentName(id)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    click(panel()->noteRow(id));
    EXPECT_TRUE(panel()->editor()->loadFailed());
    EXPECT_EQ(page()->toPlainText(), NoteRichTextEditor::failureSentence);
    EXPECT_TRUE(page()->isReadOnly());
    type(QStringLiteral("lost"));
    click(named<QToolButton>(QStringLiteral("formatBullet")));
    wait(1s);
    // Neither the typing nor the toolbar may change the file, and a full second later the damaged
    // bytes must still be there unaltered.
    EXPECT_EQ(stored(id), damaged);

    click(panel()->editor()->startOverButton());
    EXPECT_FALSE(page()->isReadOnly());
    EXPECT_TRUE(page()->toPlainText().isEmpty());
    // Starting over moves no data out of reach: the same bytes must be found under the content
    // name with ".bak" added.
    QFile kept(folder.filePath(contentName(id) + QStringLiteral(".bak")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    type(QStringLiteral("fresh"));
    wait(NoteRichTextEditor::saveDelay);
    EXPECT_EQ(storedText(id), "fresh");
}

TEST_F(NotesPane, WhileLockedThePageIsReadOnlyAndSaysWhy)
{
    // The controller must be gone before the list file is planted, so that the next start is the
    // one that reads it.
    stop();
    // An array that is never closed, so it cannot be parsed as JSON.
    const QByteArray broken = "[1,2";
    {
        QFile file(folder.filePath(QStringLiteral("notes.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    start();
    auto *banner = named<QLabel>(QStringLiteral("notesLoadProblem"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), NotesStore::unreadableSentence);
    click(named<QToolButton>(QStringLiteral("newNoteButton")));
    click(named<QPushButton>(QStringLiteral("newFolderButton")));
    EXPECT_TRUE(controller->notes().isEmpty());
    EXPECT_TRUE(controller->folders().isEmpty());

    // The editor of a note (only reachable through the controller's state here) refuses typing.
    NoteEditorProxy proxy;
    // The id belongs to no note, so the lock is what this checks. The proxy is declared first
    // because locals are destroyed in reverse order, and the editor holds a pointer to it.
    NoteRichTextEditor editor(*controller, QUuid::createUuid(), &proxy, {});
    EXPECT_TRUE(editor.textView()->isReadOnly());
    EXPECT_EQ(editor.findChild<QLabel *>()->text(), NoteRichTextEditor::lockedSentence);
    QFile file(folder.filePath(QStringLiteral("notes.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The unreadable file must be byte for byte as planted, even after the clicks on both buttons
    // that make things.
    EXPECT_EQ(file.readAll(), broken);
    // Closed before the removal below, as Windows does not delete a file that is open.
    file.close();

    stop();
    QFile::remove(folder.filePath(QStringLiteral("notes.json")));
    start();
    EXPECT_FALSE(controller->notesLocked());
}

TEST_F(NotesPane, ANoteFromAMailOpensThatMailAndEverythingSurvivesARestart)
{
    MailMessage message;
    message.id = QStringLiteral("acct|INBOX|42");
    message.folder = MailFolder::inbox;
    message.subject = QStringLiteral("Flight booking");
    message.fromName = QStringLiteral("Air Line");
    message.fromEmail = QStringLiteral("tickets@air.example");
    message.bodyText = QStringLiteral("Your seat is 14C.");
    message.date = Date::fromReferenceSeconds(800000000);

    // The pane is closed first, so saving the message has to open it again by itself.
    click(named<QToolButton>(QStringLiteral("closeNotesButton")));
    // "Save to Notes" from the message's menu.
    auto menu = MessageContextMenu::build(store, message, false, nullptr);
    QAction *save = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == QStringLiteral("Save to Notes"))
            save = action;
    }
    ASSERT_NE(save, nullptr);
    // popup() returns at once, unlike exec(), so the test can go on to click. The entry's geometry
    // is used only once the menu is visible.
    menu->popup(host->mapToGlobal(QPoint(200, 200)));
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu.get(), Qt::LeftButton, {}, menu->actionGeometry(save).center());
    settle();
    EXPECT_TRUE(controller->isPresented());
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Flight booking")});
    // The text is checked from its start to the dot and then at its end; the date between them is
    // left out, so its format can change without breaking the test.
    EXPECT_TRUE(page()->toPlainText().startsWith(QStringLiteral("Flight booking\nFrom Air Line <tickets@air.example> \u00B7 ")));
    EXPECT_TRUE(page()->toPlainText().endsWith(QStringLiteral("Your seat is 14C.")));
    auto *linked = named<QToolButton>(QStringLiteral("linkedEmailButton"));
    EXPECT_TRUE(linked->isVisible());
    EXPECT_EQ(linked->text(), "Flight booking");

    click(linked);
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(store.selectedMessageId(), message.id);

    // A new start over the same folder lists the same note, with its link.
    restart();
    // Fatal on a mismatch, because the lines after it use the open page and its link.
    ASSERT_EQ(rowTitles(), QStringList{QStringLiteral("Flight booking")});
    EXPECT_TRUE(page()->toPlainText().endsWith(QStringLiteral("Your seat is 14C.")));
    EXPECT_TRUE(named<QToolButton>(QStringLiteral("linkedEmailButton"))->isVisible());

    // A note without a subject links with the fallback title.
    controller->createNoteFromEmail(QStringLiteral("x"), QString(), QStringLiteral("a <b>"), QStringLiteral("d"), {});
    settle();
    EXPECT_EQ(named<QToolButton>(QStringLiteral("linkedEmailButton"))->text(), QString());
}

TEST_F(NotesPane, TheBackdropClosesAndTheCardDoesNot)
{
    click(panel()->card());
    EXPECT_TRUE(controller->isPresented());
    // The click() helper is no use here, since it aims at the middle, where the card is. The point
    // five pixels in from the corner lies on the backdrop.
    QTest::mouseClick(panel(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_FALSE(controller->isPresented());
    EXPECT_FALSE(overlays->isPresented(OverlayLayer::notes));
}

// Builds the same content once per appearance and saves a checked picture of the whole window. The
// window and controller are remade each time, so the palette is in place before the pane is built.
TEST_F(NotesPane, SavesScreenshotsOfAFormattedNoteInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const auto &[name, appearance] : {std::pair{QStringLiteral("light"), AppAppearance::light},
                                           std::pair{QStringLiteral("dark"), AppAppearance::dark}}) {
        stop();
        // Empties the folder so the dark picture does not also show the notes of the light one.
        // This removes the folder itself, which is why it is made again before start().
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        start(appearance);
        click(named<QPushButton>(QStringLiteral("newFolderButton")));
        controller->renameFolder(controller->folders()[0].id, QStringLiteral("Travel"));
        controller->createNoteFromEmail(QStringLiteral("m1"), QStringLiteral("Flight to Lisbon"),
                                        QStringLiteral("Air Line <tickets@air.example>"), QStringLiteral("Dec 1, 2026 9:00"),
                                        QStringLiteral("Your seat is 14C. Boarding closes 30 minutes before departure."));
        click(named<QToolButton>(QStringLiteral("newNoteButton")));
        type(QStringLiteral("Packing list"));
        selectAllOfPage();
        panel()->editorProxy()->applyStyle(22, true);
        // Puts the caret at the end and drops the selection; with the heading still selected,
        // Return would replace it.
        QTextCursor end(page()->document());
        end.movePosition(QTextCursor::End);
        page()->setTextCursor(end);
        QTest::keyClick(page(), Qt::Key_Return);
        // Applied with only the caret placed, so the lines typed next are body text and do not
        // carry on the heading's size and weight.
        panel()->editorProxy()->applyStyle(15, false);
        click(named<QToolButton>(QStringLiteral("formatBullet")));
        QTest::keyClicks(page(), QStringLiteral("passport"));
        QTest::keyClick(page(), Qt::Key_Return);
        click(named<QToolButton>(QStringLiteral("formatBullet")));
        QTest::keyClicks(page(), QStringLiteral("sun hat, "));
        QTest::keyClick(page(), Qt::Key_B, Qt::ControlModifier);
        QTest::keyClicks(page(), QStringLiteral("not optional"));
        QTest::keyClick(page(), Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(page(), Qt::Key_Return);
        QTest::keyClick(page(), Qt::Key_U, Qt::ControlModifier);
        QTest::keyClicks(page(), QStringLiteral("Check in online the day before."));
        wait(NoteRichTextEditor::saveDelay);
        // This is real time, unlike wait(), and gives the window a chance to paint before the
        // picture is taken.
        QTest::qWait(100);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/notes-pane-") + name + QStringLiteral(".png");
        // The note page is white with black text in either appearance; the check knows it from the
        // page itself, as it does in every window the pane opens in.
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*host, path, tavix::ViewEnvironment::palette(host.get())));
    }
}

} // namespace notes_panel_test
