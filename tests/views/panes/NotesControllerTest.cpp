// The notes controller over a store in a temporary folder: what each operation changes in memory
// and on disk, the title and snippet rules, the lock after an unreadable notes file, and a restart
// reading back what was written.
#include "services/workspace/NotesController.h"

#include "core/richtext/NoteRichText.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

namespace notes_controller_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

QStringList names(const QList<NoteFolder> &folders)
{
    QStringList out;
    for (const NoteFolder &f : folders)
        out.append(f.name);
    return out;
}

class NotesControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        NotesStore::setDirectoryOverride(folder.path());
        controller = std::make_unique<NotesController>();
    }
    void TearDown() override
    {
        controller.reset();
        NotesStore::setDirectoryOverride(std::nullopt);
    }
    // As if the application started again over the same folder.
    void restart()
    {
        controller.reset();
        controller = std::make_unique<NotesController>();
    }
    QString path(const QString &name) const { return folder.filePath(name); }
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    std::unique_ptr<NotesController> controller;
};

} // namespace

TEST_F(NotesControllerTest, NewFoldersTakeTheFirstFreeNumberedName)
{
    struct Case {
        QStringList existing;
        QString made;
    };
    const QList<Case> cases{
        {{}, QStringLiteral("New Folder")},
        {{QStringLiteral("New Folder"), QStringLiteral("New Folder 2")}, QStringLiteral("New Folder 3")},
        {{QStringLiteral("New Folder 2")}, QStringLiteral("New Folder")},
        {{QStringLiteral("new folder")}, QStringLiteral("New Folder")},
    };
    for (const Case &c : cases) {
        restart();
        for (const NoteFolder &f : controller->folders())
            controller->deleteFolder(f.id);
        for (const QString &name : c.existing) {
            controller->addFolder();
            controller->renameFolder(controller->folders().last().id, name);
        }
        controller->addFolder();
        EXPECT_EQ(controller->folders().last().name, c.made) << c.existing.join(u',').toStdString();
        EXPECT_EQ(controller->selectedFolderID(), controller->folders().last().id);
    }
}

TEST_F(NotesControllerTest, RenamingTrimsAndKeepsTheOldNameForBlanks)
{
    controller->addFolder();
    const QUuid id = controller->folders().first().id;
    controller->beginRenaming(id);
    controller->renameFolder(id, QStringLiteral("  \n "));
    EXPECT_EQ(controller->folders().first().name, "New Folder");
    EXPECT_EQ(controller->renamingFolderID(), std::nullopt);
    controller->renameFolder(id, QStringLiteral("  Travel  "));
    EXPECT_EQ(controller->folders().first().name, "Travel");
}

TEST_F(NotesControllerTest, TitleAndSnippetComeFromTheNonBlankLines)
{
    struct Case {
        QString text;
        QString title;
        QString snippet;
    };
    const QString hundred(100, u'a');
    const QString long200(200, u'b');
    const QList<Case> cases{
        {QStringLiteral("\n  first  \n\n second \nthird"), QStringLiteral("first"), QStringLiteral("second third")},
        {QStringLiteral("\n \n\t\n"), QString(), QString()},
        {QStringLiteral("one\r\ntwo\u2028three"), QStringLiteral("one"), QStringLiteral("two three")},
        {QStringLiteral("\u00A0\u2003lead\u3000"), QStringLiteral("lead"), QString()},
        {hundred, QString(80, u'a'), QString()},
        {QStringLiteral("t\n") + long200, QStringLiteral("t"), QString(140, u'b')},
        // Characters are what a reader counts: an emoji sequence is one.
        {QString(79, u'x') + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") + QStringLiteral("zz"),
         QString(79, u'x') + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), QString()},
    };
    for (const Case &c : cases) {
        const auto [title, snippet] = NotesController::titleAndSnippet(c.text);
        EXPECT_EQ(title, c.title) << c.text.toStdString();
        EXPECT_EQ(snippet, c.snippet) << c.text.toStdString();
    }
}

TEST_F(NotesControllerTest, DeletingAFolderUnfilesItsNotesWithoutRedatingThem)
{
    controller->addFolder();
    const QUuid work = controller->folders().first().id;
    const TavixNote filed = controller->newNote();
    EXPECT_EQ(filed.folderID, work);
    controller->deleteFolder(work);
    EXPECT_THAT(controller->folders(), IsEmpty());
    EXPECT_EQ(controller->selectedFolderID(), std::nullopt);
    ASSERT_EQ(controller->notes().size(), 1);
    EXPECT_EQ(controller->notes().first().folderID, std::nullopt);
    EXPECT_EQ(controller->notes().first().updatedAt, filed.updatedAt);
    EXPECT_EQ(controller->folderName(work), "All Notes");
}

TEST_F(NotesControllerTest, PresentKeepsAVisibleSelectionOrPicksTheFirstVisibleNote)
{
    controller->present();
    EXPECT_EQ(controller->selectedNoteID(), std::nullopt);
    controller->close();
    const TavixNote loose = controller->newNote();
    controller->addFolder();
    const TavixNote filed = controller->newNote();
    controller->setSelectedNoteID(loose.id); // in no folder, while the folder is shown
    controller->present();
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->selectedNoteID(), filed.id);
}

TEST_F(NotesControllerTest, ContentAndListSurviveARestart)
{
    controller->addFolder();
    controller->renameFolder(controller->folders().first().id, QStringLiteral("Trips"));
    const TavixNote note = controller->newNote();
    QByteArray rtfd;
    {
        QTextDocument document;
        document.setPlainText(QStringLiteral("Packing list\nsocks\ntent"));
        rtfd = NoteRichText::write(document);
    }
    controller->updateContent(note.id, rtfd, QStringLiteral("Packing list\nsocks\ntent"));
    restart();
    ASSERT_EQ(controller->notes().size(), 1);
    EXPECT_EQ(controller->notes().first().title, "Packing list");
    EXPECT_EQ(controller->notes().first().snippet, "socks tent");
    EXPECT_EQ(controller->folderName(controller->notes().first().folderID), "Trips");
    const NotesStore::ContentLoad content = controller->loadContent(note.id);
    EXPECT_EQ(content.state, NotesStore::ContentLoad::State::loaded);
    EXPECT_EQ(content.bytes, rtfd);

    controller->deleteNote(note.id);
    controller->waitForWrites();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Notes/") + note.id.toString(QUuid::WithoutBraces).toUpper() + ".rtfd")));
    EXPECT_THAT(controller->notes(), IsEmpty());
}

TEST_F(NotesControllerTest, AMailBecomesAFormattedLinkedNoteInTheSelectedFolder)
{
    controller->addFolder();
    const QUuid folderId = controller->folders().first().id;
    const QString body = QStringLiteral("Hello,\n") + QString(200, u'z');
    const TavixNote made = controller->createNoteFromEmail(QStringLiteral("<m1@x>"), QString(),
                                                           QStringLiteral("Ann <ann@example.com>"),
                                                           QStringLiteral("Dec 1, 2026 9:00"), body);
    EXPECT_EQ(made.title, "Email note");
    EXPECT_EQ(made.linkedSubject, QString()); // empty, not absent
    EXPECT_EQ(made.linkedMessageId, "<m1@x>");
    EXPECT_EQ(made.folderID, folderId);
    EXPECT_EQ(made.snippet, body.left(140));
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->selectedNoteID(), made.id);

    const NotesStore::ContentLoad content = controller->loadContent(made.id);
    ASSERT_EQ(content.state, NotesStore::ContentLoad::State::loaded);
    QTextDocument document;
    ASSERT_EQ(NoteRichText::read(content.bytes, document), std::nullopt);
    EXPECT_TRUE(document.toPlainText().startsWith(
        QStringLiteral("Email note\nFrom Ann <ann@example.com> \u00B7 Dec 1, 2026 9:00\n\nHello,")));
    const QTextCharFormat heading = document.begin().begin().fragment().charFormat();
    EXPECT_EQ(heading.fontPointSize(), 17);
    EXPECT_GE(heading.fontWeight(), QFont::Bold);
}

TEST_F(NotesControllerTest, AnUnreadableNotesFileLocksEveryChange)
{
    controller.reset();
    QDir(folder.path()).mkpath(QStringLiteral("."));
    const QByteArray broken = R"({"folders":[],"notes":[{"id":"x"}]})";
    {
        QFile file(path(QStringLiteral("notes.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    controller = std::make_unique<NotesController>();
    EXPECT_TRUE(controller->notesLocked());
    EXPECT_EQ(controller->loadProblem(), NotesStore::unreadableSentence);

    const TavixNote placeholder = controller->newNote();
    controller->addFolder();
    const TavixNote mailNote = controller->createNoteFromEmail(QStringLiteral("m"), QStringLiteral("Subject"),
                                                               QStringLiteral("a <b>"), QStringLiteral("d"),
                                                               QStringLiteral("body"));
    controller->updateContent(placeholder.id, QByteArray("x"), QStringLiteral("x"));
    controller->waitForWrites();
    EXPECT_THAT(controller->notes(), IsEmpty());
    EXPECT_THAT(controller->folders(), IsEmpty());
    EXPECT_EQ(mailNote.title, "Subject");
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(read(QStringLiteral("notes.json")), broken);
    EXPECT_FALSE(QDir(path(QStringLiteral("Notes"))).exists()
                 && !QDir(path(QStringLiteral("Notes"))).entryList(QDir::Files).isEmpty());

    // A later good start lifts the lock for the next tests.
    QFile::remove(path(QStringLiteral("notes.json")));
    restart();
    EXPECT_FALSE(controller->notesLocked());
}

TEST_F(NotesControllerTest, EqualDatesKeepInsertionOrderNewestFirst)
{
    const TavixNote older = controller->newNote();
    const TavixNote newer = controller->newNote();
    QList<TavixNote> visible = controller->visibleNotes();
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(visible[0].id, newer.id);
    EXPECT_EQ(visible[1].id, older.id);
    controller->moveNote(older.id, std::nullopt);
    visible = controller->visibleNotes();
    EXPECT_EQ(visible[0].id, older.id);
    EXPECT_THAT(names(controller->folders()), IsEmpty());
}

} // namespace notes_controller_test
