/*
 * Tests the notes store on real files: one notes.json with the folders and notes, plus one content
 * file per note in a Notes folder beside it. The store is static and remembers whether its last
 * load failed, so the fixture points it at a temporary folder and clears that state before each
 * test. After a failed load, saving and deleting do nothing until a later load succeeds, which
 * keeps a file the store couldn't read from being overwritten. A content file has its own rule: it
 * is replaced if its bytes can be read, whatever they say, and left alone if they can't.
 */
#include "services/workspace/NotesStore.h"

#include "AppFolderFiles.h"
#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace notes_store_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

using ContentState = NotesStore::ContentLoad::State;

// The id is random, so two folders with the same name still compare as different.
NoteFolder folder(const QString &name, double createdAt)
{
    return NoteFolder{QUuid::createUuid(), name, Date::fromReferenceSeconds(createdAt)};
}

TavixNote note(const QString &title, std::optional<QUuid> folderID = std::nullopt)
{
    // updatedAt carries more decimals than milliseconds can hold, so a date rounded when written
    // would fail the round trip.
    return TavixNote{.id = QUuid::createUuid(),
                     .folderID = folderID,
                     .title = title,
                     .snippet = QStringLiteral("and the rest of it"),
                     .createdAt = Date::fromReferenceSeconds(700000000.25),
                     .updatedAt = Date::fromReferenceSeconds(700000123.123456789)};
}

// Builds the file without NotesStore::save, so a test can plant records that the store itself
// would not write.
QByteArray payload(const QJsonArray &folders, const QJsonArray &notes)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("folders"), folders}, {QStringLiteral("notes"), notes}})
        .toJson(QJsonDocument::Compact);
}

QByteArray payloadWithNote(const QJsonObject &noteObject)
{
    return payload(QJsonArray{folder(QStringLiteral("Work"), 1).toJson()}, QJsonArray{noteObject});
}

// Every test gets an empty base folder of its own through the override.
class NotesStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a valid temporary folder the override would point nowhere useful, so the test
        // stops here.
        ASSERT_TRUE(m_base.isValid());
        NotesStore::setDirectoryOverride(m_base.path());
        NotesStore::loadFolders(); // no file yet: lifts any refusal an earlier test left
    }
    // The override is static and would otherwise outlive m_base, whose folder is deleted with the
    // fixture. The location test below also needs it unset.
    void TearDown() override { NotesStore::setDirectoryOverride(std::nullopt); }

    QString notesFile() const { return m_base.filePath(QStringLiteral("notes.json")); }
    QString contentFile(const QUuid &id) const
    {
        // The file name comes from json::uuidString, so it has to be the same spelling that the
        // store uses for the id.
        return m_base.filePath(QStringLiteral("Notes/") + json::uuidString(id) + QStringLiteral(".rtfd"));
    }

    QTemporaryDir m_base;
};

TEST_F(NotesStoreTest, NoFileIsACleanStartAndTheFirstSaveWritesBothKeys)
{
    EXPECT_THAT(NotesStore::loadFolders(), IsEmpty());
    EXPECT_THAT(NotesStore::loadNotes(), IsEmpty());
    EXPECT_FALSE(NotesStore::refusedOverwrite());
    EXPECT_EQ(NotesStore::loadProblem(), std::nullopt);
    // The loads above must not create the file; it first appears with a save.
    EXPECT_FALSE(QFileInfo::exists(notesFile()));

    NotesStore::save({}, {});
    // Empty lists are written as empty arrays and not left out, because a file without one of the
    // two keys counts as unreadable.
    EXPECT_EQ(json::parseObject(readFile(notesFile())),
              (QJsonObject{{QStringLiteral("folders"), QJsonArray()}, {QStringLiteral("notes"), QJsonArray()}}));
    EXPECT_EQ(permissionsOf(notesFile()), 0600u);
}

TEST_F(NotesStoreTest, FoldersAndNotesRoundTripInOrderWithFractionalDates)
{
    const NoteFolder work = folder(QStringLiteral("Work"), 600000000.5);
    const NoteFolder home = folder(QStringLiteral("Work"), 500000000.125); // names need not be unique
    TavixNote fromMail = note(QStringLiteral("Quarterly plan"), work.id);
    fromMail.linkedMessageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42");
    fromMail.linkedSubject = QStringLiteral("Re: Quarterly plan");
    const TavixNote loose = note(QStringLiteral("Groceries"));

    // The loose note goes before the filed one, so the check would catch notes being grouped by
    // folder.
    NotesStore::save({work, home}, {loose, fromMail});
    EXPECT_THAT(NotesStore::loadFolders(), ElementsAre(work, home));
    EXPECT_THAT(NotesStore::loadNotes(), ElementsAre(loose, fromMail));
    // A line break would mean that the JSON was written indented and not compact.
    EXPECT_FALSE(readFile(notesFile()).contains('\n'));
}

TEST_F(NotesStoreTest, AbsentOptionalsAreLeftOutAndMissingOrNullKeysReadAsAbsent)
{
    const TavixNote loose = note(QStringLiteral("Loose"));
    const QJsonObject written = loose.toJson();
    for (const char *key : {"folderID", "linkedMessageId", "linkedSubject"})
        EXPECT_FALSE(written.contains(QLatin1String(key))) << key;

    // An explicit null must read the same as a missing key, though the store itself writes no
    // nulls for these three.
    QJsonObject withNulls = written;
    for (const char *key : {"folderID", "linkedMessageId", "linkedSubject"})
        withNulls.insert(QLatin1String(key), QJsonValue::Null);
    withNulls.insert(QStringLiteral("pinned"), true); // unknown keys are ignored
    writeFile(notesFile(), payloadWithNote(withNulls));
    EXPECT_THAT(NotesStore::loadNotes(), ElementsAre(loose));
}

TEST_F(NotesStoreTest, HandWrittenFileWithLowerCaseIdsReads)
{
    // The keys come in another order than in the helpers, notes before folders. It also mixes in a
    // whole-number date and a negative one, which lies before the reference date.
    writeFile(notesFile(),
              R"({"notes":[{"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","folderID":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",)"
              R"("title":"T","snippet":"S","createdAt":1.5,"updatedAt":2,"linkedMessageId":"m","linkedSubject":"s"}],)"
              R"("folders":[{"id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9","name":"F","createdAt":-3.25}]})");
    EXPECT_THAT(NotesStore::loadFolders(),
                ElementsAre(NoteFolder{QUuid(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")), QStringLiteral("F"),
                                       Date::fromReferenceSeconds(-3.25)}));
    EXPECT_THAT(NotesStore::loadNotes(),
                ElementsAre(TavixNote{.id = QUuid(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")),
                                      .folderID = QUuid(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")),
                                      .title = QStringLiteral("T"),
                                      .snippet = QStringLiteral("S"),
                                      .createdAt = Date::fromReferenceSeconds(1.5),
                                      .updatedAt = Date::fromReferenceSeconds(2),
                                      .linkedMessageId = QStringLiteral("m"),
                                      .linkedSubject = QStringLiteral("s")}));
}

struct UnreadableNotes {
    const char *description;
    QByteArray content;
};

// Takes the temporary folder and the cleared state from NotesStoreTest; the interface class adds
// the parameter without a second testing::Test base.
class NotesStoreUnreadableTest : public NotesStoreTest, public testing::WithParamInterface<UnreadableNotes> {};

TEST_P(NotesStoreUnreadableTest, FileAndContentFilesStayAsTheyWereForTheWholeRun)
{
    const TavixNote kept = note(QStringLiteral("Kept"));
    // Has to come before the broken file is loaded, because from then on saveContent is refused
    // and there would be no content to protect.
    NotesStore::saveContent("kept text", kept.id);
    writeFile(notesFile(), GetParam().content);

    // This load is what makes the store notice the bad file and start refusing; planting the file
    // alone changes nothing in its state.
    EXPECT_THAT(NotesStore::loadFolders(), IsEmpty());
    EXPECT_THAT(NotesStore::loadNotes(), IsEmpty());
    EXPECT_TRUE(NotesStore::refusedOverwrite());
    EXPECT_THAT(NotesStore::loadProblem(),
                Optional(QStringLiteral("Couldn't read saved notes. The notes file was left unchanged.")));

    const TavixNote added = note(QStringLiteral("Added"));
    // The refusal covers all four kinds of change: saving the lists, adding a content file,
    // replacing one and deleting one. The content file is readable by itself, but it belongs to
    // notes that the store can't list at the moment.
    NotesStore::save({folder(QStringLiteral("New"), 1)}, {added});
    NotesStore::saveContent("new text", added.id);
    NotesStore::saveContent("replaced", kept.id);
    NotesStore::deleteContent(kept.id);
    EXPECT_EQ(readFile(notesFile()), GetParam().content);
    EXPECT_EQ(readFile(contentFile(kept.id)), "kept text");
    EXPECT_FALSE(QFileInfo::exists(contentFile(added.id)));

    // Once the user repairs the file, the next load lifts the refusal.
    writeFile(notesFile(), payload({}, {}));
    EXPECT_THAT(NotesStore::loadNotes(), IsEmpty());
    EXPECT_FALSE(NotesStore::refusedOverwrite());
    EXPECT_EQ(NotesStore::loadProblem(), std::nullopt);
    // Shows that writing works again, not merely that the flag went down.
    NotesStore::save({}, {added});
    EXPECT_THAT(NotesStore::loadNotes(), ElementsAre(added));
}

// Takes a valid note and removes one key, so the missing key is the sole reason for the file to be
// refused.
QByteArray noteWithout(const char *key)
{
    QJsonObject object = note(QStringLiteral("x")).toJson();
    object.remove(QLatin1String(key));
    return payloadWithNote(object);
}

// Inserting under an existing key replaces its value, so this serves both for a wrong createdAt
// and for an optional key that the plain note lacks.
QByteArray noteWith(const char *key, const QJsonValue &value)
{
    QJsonObject object = note(QStringLiteral("x")).toJson();
    object.insert(QLatin1String(key), value);
    return payloadWithNote(object);
}

QByteArray folderWithout(const char *key)
{
    QJsonObject object = folder(QStringLiteral("Work"), 1).toJson();
    object.remove(QLatin1String(key));
    return payload(QJsonArray{object}, {});
}

// The cases go from no JSON at all to one wrong value deep inside. Chopping two characters from
// the empty payload cuts its final "]}" and leaves an open array. Zero bytes are refused as well,
// unlike a missing file, which is a clean start. An optional key may be absent or null, but with a
// value of the wrong kind, such as 7 for linkedSubject, it fails the whole file.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesStoreUnreadableTest,
    testing::Values(UnreadableNotes{"zeroBytes", QByteArray()}, UnreadableNotes{"notJson", QByteArray("notes, not JSON")},
                    UnreadableNotes{"truncated", payload({}, {}).chopped(2)},
                    UnreadableNotes{"topLevelArray", QByteArray("[]")},
                    UnreadableNotes{"noFoldersKey", QByteArray(R"({"notes":[]})")},
                    UnreadableNotes{"nullNotes", QByteArray(R"({"folders":[],"notes":null})")},
                    UnreadableNotes{"noteWithoutTitle", noteWithout("title")},
                    UnreadableNotes{"noteWithoutUpdatedAt", noteWithout("updatedAt")},
                    UnreadableNotes{"createdAtAsText", noteWith("createdAt", QStringLiteral("2024-01-01"))},
                    UnreadableNotes{"folderIdNotAUuid", noteWith("folderID", QStringLiteral("work"))},
                    UnreadableNotes{"linkedSubjectAsNumber", noteWith("linkedSubject", 7)},
                    UnreadableNotes{"folderWithoutName", folderWithout("name")}),
    [](const auto &info) { return std::string(info.param.description); });

TEST_F(NotesStoreTest, FolderInPlaceOfTheNotesFileIsRefused)
{
    // mkpath makes a directory named notes.json, so something exists at the path but can't be read
    // as a file. That must count as a failed load and not as a missing file.
    ASSERT_TRUE(QDir().mkpath(notesFile()));
    EXPECT_THAT(NotesStore::loadFolders(), IsEmpty());
    EXPECT_TRUE(NotesStore::refusedOverwrite());
    NotesStore::save({}, {note(QStringLiteral("x"))});
    EXPECT_TRUE(QFileInfo(notesFile()).isDir());
}

TEST_F(NotesStoreTest, ContentIsKeptAsOpaqueBytesInAnOwnerOnlyFile)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(NotesStore::loadContentState(id), NotesStore::ContentLoad{ContentState::missing});

    // The explicit length is needed because of the zero byte after "rtfd", where a plain C string
    // would end. The bytes 0x01 and 0xff would show up any conversion to text on the way.
    const QByteArray rich("rtfd\0\x01\xff{\\rtf1 Hello}", 19);
    NotesStore::saveContent(rich, id);
    EXPECT_EQ(NotesStore::loadContentState(id), (NotesStore::ContentLoad{ContentState::loaded, rich}));
    EXPECT_EQ(readFile(contentFile(id)), rich);
    EXPECT_EQ(permissionsOf(contentFile(id)), 0600u);
    // The folder needs the execute bit for its owner to open files inside it, hence 0700 and not
    // 0600.
    EXPECT_EQ(permissionsOf(m_base.filePath(QStringLiteral("Notes"))), 0700u);

    // An empty file is content too, for the editor to judge.
    NotesStore::saveContent(QByteArray(), id);
    // The state tells this apart from a missing file; the data is empty in both cases.
    EXPECT_EQ(NotesStore::loadContentState(id), NotesStore::ContentLoad{ContentState::loaded});

    NotesStore::deleteContent(id);
    EXPECT_EQ(NotesStore::loadContentState(id), NotesStore::ContentLoad{ContentState::missing});
    NotesStore::deleteContent(id); // never had one any more: silent
    NotesStore::deleteContent(QUuid::createUuid());
}

TEST_F(NotesStoreTest, UnreadableContentFileIsNeverReplacedButDamagedOneIs)
{
    // Something is there that cannot be read as bytes: a folder, or a link to one (which an atomic
    // write would quietly replace).
    const QUuid inFolder = QUuid::createUuid();
    // Also creates the Notes folder above it, which the link below needs, as QFile::link makes no
    // parent folders.
    ASSERT_TRUE(QDir().mkpath(contentFile(inFolder)));
    const QUuid linked = QUuid::createUuid();
    ASSERT_TRUE(QFile::link(m_base.path(), contentFile(linked)));
    for (const QUuid &unreadable : {inFolder, linked}) {
        EXPECT_EQ(NotesStore::loadContentState(unreadable), NotesStore::ContentLoad{ContentState::unreadable});
        NotesStore::saveContent("new text", unreadable);
        // The state is read again after the save, since a write that went through would turn it
        // into loaded.
        EXPECT_EQ(NotesStore::loadContentState(unreadable), NotesStore::ContentLoad{ContentState::unreadable});
    }
    EXPECT_TRUE(QFileInfo(contentFile(inFolder)).isDir());
    // Checks the link itself: had a new file been renamed over it, there would be no link target
    // left to read.
    EXPECT_EQ(QFileInfo(contentFile(linked)).symLinkTarget(), m_base.path());

    // These bytes can be read, they just aren't rich text. The store doesn't judge the format, so
    // an ordinary save replaces them.
    const QUuid damaged = QUuid::createUuid();
    writeFile(contentFile(damaged), "not rich text at all");
    NotesStore::saveContent("new text", damaged);
    EXPECT_EQ(readFile(contentFile(damaged)), "new text");
}

TEST_F(NotesStoreTest, NotesFolderRemovedWhileRunningIsMadeAgain)
{
    const QUuid id = QUuid::createUuid();
    NotesStore::saveContent("first", id);
    // Takes the folder away after the first save has made it, so a store that created it once and
    // remembered that would fail the second save.
    ASSERT_TRUE(QDir(m_base.filePath(QStringLiteral("Notes"))).removeRecursively());
    NotesStore::saveContent("second", id);
    EXPECT_EQ(readFile(contentFile(id)), "second");
}

// Uses no fixture, so it works in the real application folder of the test run and depends on the
// override being unset.
TEST(NotesStoreLocationTest, WithoutOverrideTheFileLivesInTheApplicationFolder)
{
    // Clears what an earlier run may have left. The load that follows finds no file, which also
    // lifts any refusal still held from another test.
    removeStoreFile(storePath(QStringLiteral("notes.json")));
    EXPECT_THAT(NotesStore::loadFolders(), IsEmpty());
    const NoteFolder work = folder(QStringLiteral("Work"), 1);
    NotesStore::save({work}, {});
    EXPECT_THAT(NotesStore::loadFolders(), ElementsAre(work));
    EXPECT_TRUE(QFileInfo(storePath(QStringLiteral("notes.json"))).isFile());
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);
    // Cleans up by hand, as no temporary folder does it here.
    removeStoreFile(storePath(QStringLiteral("notes.json")));
}

// Holds plain UTF-8 text, which the test turns into QString on both sides of the comparison.
struct DisplayTitleCase {
    const char *title;
    const char *shown;
};

class NoteDisplayTitleTest : public testing::TestWithParam<DisplayTitleCase> {};

TEST_P(NoteDisplayTitleTest, TrimsAndFallsBackToNewNote)
{
    EXPECT_EQ(note(QString::fromUtf8(GetParam().title)).displayTitle(), QString::fromUtf8(GetParam().shown));
}

// Blank includes the no-break space and the Unicode line separator, so a title made of just those
// falls back as well. Inner double spaces are kept. With no name generator the cases are numbered
// in this order, and adding one in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, NoteDisplayTitleTest,
                         testing::Values(DisplayTitleCase{"", "New Note"}, DisplayTitleCase{" \n\t\r\n ", "New Note"},
                                         DisplayTitleCase{"\u00a0\u2028", "New Note"},
                                         DisplayTitleCase{"  Groceries \n", "Groceries"},
                                         DisplayTitleCase{"Plan  for Q3", "Plan  for Q3"}));

} // namespace

} // namespace notes_store_test
