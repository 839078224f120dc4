// The notes pane over the main window as a person opens it: a click on the toolbar's notes button,
// a click on New Note, then typing. The keys are the note's, Return included: none reaches the
// mail window behind the pane, where Return opens the selected message's attachment. Quitting
// right after keeps what was typed.
#include "app/MainWindow.h"

#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "services/workspace/NotesStore.h"
#include "views/panes/NoteRichTextEditor.h"
#include "views/panes/NotesPanel.h"
#include "views/pdf/PDFController.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace main_window_notes_test {

using namespace tavix;

TEST(MainWindowNotes, NewNoteTakesTheKeysFromTheMailWindow)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    NotesStore::setDirectoryOverride(folder.path());
    NotesController::resetShared();
    {
        MailStore store;
        store.enableDemoMode();
        MainWindow window(store);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        QTest::mouseClick(window.notesButton(), Qt::LeftButton, {}, window.notesButton()->rect().center());
        NotesPanel *panel = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                panel = window.findChild<NotesPanel *>();
                return panel && panel->isVisible();
            },
            5000));
        QWidget *toolbar = panel->findChild<QWidget *>(QStringLiteral("notesFormatToolbar"));
        ASSERT_NE(toolbar, nullptr);
        EXPECT_FALSE(toolbar->isVisible());

        auto *newNote = panel->findChild<QToolButton *>(QStringLiteral("newNoteButton"));
        ASSERT_NE(newNote, nullptr);
        QTest::mouseClick(newNote, Qt::LeftButton, {}, newNote->rect().center());
        ASSERT_NE(panel->editor(), nullptr);
        EXPECT_TRUE(toolbar->isVisible());
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, panel->editor()->textView());
        QTest::keyClicks(focused, QStringLiteral("Call Sam"));
        QTest::keyClick(focused, Qt::Key_Return);
        QTest::keyClicks(focused, QStringLiteral("at noon"));

        EXPECT_EQ(panel->editor()->textView()->toPlainText(), QStringLiteral("Call Sam\nat noon"));
        EXPECT_FALSE(PDFController::shared().isPresented());
        EXPECT_TRUE(NotesController::shared().isPresented());
        PDFController::shared().close();
        // The window goes at once, as on quitting, with the pane open and the typing unsaved.
    }
    NotesController &notes = NotesController::shared();
    notes.waitForWrites();
    ASSERT_EQ(notes.notes().size(), 1);
    EXPECT_EQ(notes.notes()[0].title, QStringLiteral("Call Sam"));
    EXPECT_EQ(notes.notes()[0].snippet, QStringLiteral("at noon"));
    NotesController::resetShared();
    NotesStore::setDirectoryOverride(std::nullopt);
}

} // namespace main_window_notes_test
