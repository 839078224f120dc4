// Exports of attachment bytes: names that cannot leave their folder, owner-only files written
// whole, one folder per attachment, the download mark, the preview tests and the start-up clean.
#include "services/base/AttachmentExport.h"

#include "core/store/AttachmentStore.h"
#include "platform/AppSupport.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

namespace attachment_export_test {

using namespace tavix;
using testing::Optional;

// lstat looks at a link itself, not at its target. The mask drops the file type and keeps the
// permission bits, so 0100600 reads as 0600. A failed call gives 0, which matches neither mode the
// tests expect, so a missing file fails them.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// A file that cannot be opened reads as empty. The tests compare with non-empty bytes, so a
// missing file cannot pass for a correct one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files and folders alike.
bool setModified(const QString &path, const QDateTime &when)
{
    // The first entry is the access time, the second the modification time, both in whole seconds.
    // utimes works on a path, so it can also age folders, which QFile cannot open.
    const timeval times[2] = {{.tv_sec = when.toSecsSinceEpoch(), .tv_usec = 0},
                              {.tv_sec = when.toSecsSinceEpoch(), .tv_usec = 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Each test leaves neither exports nor stored attachments behind. The test that expects no export
// folder at all depends on this.
class AttachmentExportTest : public testing::Test {
protected:
    void TearDown() override
    {
        QDir(AttachmentExport::exportRoot()).removeRecursively();
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }

    // materialize() is given only a message id and the attachment's description, so the bytes have
    // to be in AttachmentStore first. Returns the description to pass on to it.
    static MailAttachment stored(const QString &messageId, const QString &id, const QString &filename,
                                 const QByteArray &data)
    {
        const MailAttachment attachment{.id = id, .filename = filename, .mimeType = QStringLiteral("application/pdf"),
                                        .size = data.size()};
        AttachmentStore::save(messageId, attachment, data);
        return attachment;
    }

    // Canonical paths have links and ".." resolved, so the check is on where the file really is.
    // The added slash keeps a sibling folder whose name merely begins like the root from matching.
    // A file that does not exist has an empty canonical path and counts as outside.
    static bool insideRoot(const QString &path)
    {
        const QString root = QDir(AttachmentExport::exportRoot()).canonicalPath() + QLatin1Char('/');
        return QFileInfo(path).canonicalFilePath().startsWith(root);
    }
};

TEST_F(AttachmentExportTest, SanitizedNamesStayOneComponentOfAtMost255Bytes)
{
    const QString longLatin = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
    // 204 characters but 404 bytes in UTF-8, as each é takes two. A limit counted in characters
    // would let this name through unshortened.
    const QString longAccented = QString(200, QChar(0x00E9)) + QStringLiteral(".txt");
    QString longEmoji;
    for (int i = 0; i < 100; ++i)
        longEmoji += QString::fromUtf8("\xF0\x9F\x93\x8E"); // four UTF-8 bytes, two UTF-16 units each
    // Separators, colons and control characters each become one underscore, so "\r\n" gives two.
    // Spaces at the ends are trimmed, and a name that ends up empty, "." or ".." becomes
    // "attachment". Dots beside other characters stay: "../x" turns into ".._x", a single
    // component that no longer climbs.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("a/b\\c:d.txt"), QStringLiteral("a_b_c_d.txt")},
        {QStringLiteral("  report.pdf \n"), QStringLiteral("report.pdf")},
        {QString(), QStringLiteral("attachment")},
        {QStringLiteral("   "), QStringLiteral("attachment")},
        {QStringLiteral("."), QStringLiteral("attachment")},
        {QStringLiteral(".."), QStringLiteral("attachment")},
        {QStringLiteral(" .. "), QStringLiteral("attachment")},
        {QStringLiteral("../x"), QStringLiteral(".._x")},
        {QStringLiteral("../../.ssh/authorized_keys"), QStringLiteral(".._.._.ssh_authorized_keys")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b.pdf"), QStringLiteral("a_b.pdf")},
        {QStringLiteral("tab\there\r\nand.txt"), QStringLiteral("tab_here__and.txt")},
        {QStringLiteral("bell\x07\x7f.txt"), QStringLiteral("bell__.txt")},
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc")},
        {QStringLiteral("Résumé – 2024.pdf"), QStringLiteral("Résumé – 2024.pdf")},
        // Direction overrides and zero-width characters go, so the name reads as the file is.
        {QStringLiteral("invoice\u202Efdp.desktop"), QStringLiteral("invoicefdp.desktop")},
        {QStringLiteral("\u2067gpj.\u2069run.sh"), QStringLiteral("gpj.run.sh")},
        {QStringLiteral("re\u200Bport\u200C\u200D\u2060.pdf\uFEFF"), QStringLiteral("report.pdf")},
        {QStringLiteral("\u200E\u200F\u061C"), QStringLiteral("attachment")},
        // An invisible character after a space does not keep the space.
        {QStringLiteral("run.sh \u200B"), QStringLiteral("run.sh")},
        {QStringLiteral("launch.desktop\t\u202C"), QStringLiteral("launch.desktop")},
    };
    for (const auto &row : cases)
        EXPECT_EQ(AttachmentExport::sanitize(row.input), row.expected) << row.input.toStdString();

    // Cuts fall between whole characters, so the result may end a few bytes under the limit. With
    // ".png" kept, 251 bytes are left for the stem: 62 emoji fill 248, for 252 in total.
    for (const QString &name : {longLatin, longAccented, QString(longEmoji + QStringLiteral(".png")), longEmoji}) {
        const QString safe = AttachmentExport::sanitize(name);
        const QByteArray bytes = safe.toUtf8();
        EXPECT_LE(bytes.size(), 255);
        EXPECT_GT(bytes.size(), 240) << "shortened no more than it must";
        // Half of a surrogate pair does not survive the trip to UTF-8 and back, so a cut inside an
        // emoji would show as a difference.
        EXPECT_EQ(QString::fromUtf8(bytes), safe) << "no character cut in half";
        // A replacement character already in the name would pass the round trip unchanged, so it
        // is looked for separately.
        EXPECT_FALSE(safe.contains(QChar(0xFFFD)));
    }
    // Shortening takes from the stem, because the extension is what tells the user and the system
    // the kind of file.
    EXPECT_TRUE(AttachmentExport::sanitize(longLatin).endsWith(QStringLiteral(".pdf")));
    EXPECT_TRUE(AttachmentExport::sanitize(longAccented).endsWith(QStringLiteral(".txt")));
    EXPECT_TRUE(AttachmentExport::sanitize(longEmoji + QStringLiteral(".png")).endsWith(QStringLiteral(".png")));
}

TEST_F(AttachmentExportTest, UniqueURLNumbersTakenNamesBeforeTheirExtension)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An empty file is enough to take a name. The ASSERT inside returns from the lambda only, not
    // from the test.
    const auto create = [&folder](const QString &name) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    create(QStringLiteral("photo.jpg"));
    create(QStringLiteral("photo (1).jpg"));
    create(QStringLiteral("notes"));
    // QFile::exists() follows links and reports a dangling one as missing, so a check built on it
    // alone would hand out this name.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone")), folder.filePath(QStringLiteral("dangling.txt"))));

    // Reduces the returned URL to its last component, the only part that differs between the
    // cases.
    const auto unique = [&folder](const QString &name) {
        return QFileInfo(AttachmentExport::uniqueURL(folder.path(), name).toLocalFile()).fileName();
    };
    // Both photo.jpg and photo (1).jpg are taken, so 2 is the first free number.
    EXPECT_EQ(unique(QStringLiteral("photo.jpg")), QStringLiteral("photo (2).jpg"));
    EXPECT_EQ(unique(QStringLiteral("notes")), QStringLiteral("notes (1)"));
    // The name is sanitized before the lookup, and a_b.txt is free, so it gets no number.
    EXPECT_EQ(unique(QStringLiteral("a/b.txt")), QStringLiteral("a_b.txt"));
    EXPECT_EQ(unique(QStringLiteral("dangling.txt")), QStringLiteral("dangling (1).txt"))
        << "a link pointing nowhere is not a free name";
    // The four are the three files and the link. QDir::System is needed for the listing to include
    // a broken link.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 4)
        << "only looks";

    // A taken name of the longest length still gets a numbered name that fits.
    const QString longest = QString(251, QLatin1Char('n')) + QStringLiteral(".pdf");
    // The name is 251 + 4 = 255 bytes, already the limit. Adding " (1)" would make 259, so the
    // stem has to shrink to at most 247.
    create(longest);
    const QString next = unique(longest);
    EXPECT_TRUE(next.endsWith(QStringLiteral(" (1).pdf")));
    EXPECT_LE(next.toUtf8().size(), 255);
}

TEST_F(AttachmentExportTest, MaterializeWritesOwnerOnlyCopiesInAFolderPerAttachment)
{
    const QString messageId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF:inbox:42");
    // The two attachments share message and filename and differ only in id and bytes, so the id
    // alone has to keep their files apart.
    const MailAttachment first = stored(messageId, QStringLiteral("1"), QStringLiteral("scan.pdf"), "first scan");
    const MailAttachment second = stored(messageId, QStringLiteral("2"), QStringLiteral("scan.pdf"), "second scan");

    const auto firstURL = AttachmentExport::materialize(messageId, first);
    const auto secondURL = AttachmentExport::materialize(messageId, second);
    ASSERT_TRUE(firstURL && secondURL);
    EXPECT_NE(*firstURL, *secondURL) << "same name, different attachments";
    EXPECT_EQ(contents(firstURL->toLocalFile()), "first scan");
    EXPECT_EQ(contents(secondURL->toLocalFile()), "second scan");
    EXPECT_EQ(QFileInfo(firstURL->toLocalFile()).fileName(), QStringLiteral("scan.pdf"));

    EXPECT_EQ(modeOf(firstURL->toLocalFile()), 0600u);
    // Climbs from the file's folder to the export root and checks each folder on the way, since
    // one open to others would expose the names below it. The startsWith check ends the climb if
    // the root is somehow missed, as cdUp() would otherwise go on to the top of the file system.
    for (QDir folder = QFileInfo(firstURL->toLocalFile()).dir();; folder.cdUp()) {
        EXPECT_EQ(modeOf(folder.path()), 0700u) << folder.path().toStdString();
        if (QFileInfo(folder.path()) == QFileInfo(AttachmentExport::exportRoot()))
            break;
        ASSERT_TRUE(folder.path().startsWith(AttachmentExport::exportRoot()));
    }
    EXPECT_TRUE(firstURL->toLocalFile().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')))
        << "the user's own cache, not the shared temporary folder";
}

TEST_F(AttachmentExportTest, HostileIdsAndNamesNeverLeaveTheExportFolder)
{
    // Each of these serves first as an attachment id and then as a message id. The last is longer
    // than the 255 bytes a file name may have.
    const QString ids[] = {QStringLiteral("../../.."), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("/etc"),
                           QStringLiteral("a/../../b"), QString(400, QLatin1Char('x'))};
    // Counts the exports from both loops, so the test cannot pass by skipping every id.
    int exported = 0;
    for (const QString &id : ids) {
        const MailAttachment attachment{.id = id, .filename = QStringLiteral("../../escape.txt"),
                                        .mimeType = QStringLiteral("text/plain")};
        // The attachment store refuses some of these ids itself; the export must hold either way.
        try {
            AttachmentStore::save(QStringLiteral("m"), attachment, "bytes");
        } catch (...) {
        }
        // Whether the save threw or not, load() decides: with no bytes stored there is nothing to
        // export.
        if (!AttachmentStore::load(QStringLiteral("m"), id))
            continue;
        const auto url = AttachmentExport::materialize(QStringLiteral("m"), attachment);
        ASSERT_TRUE(url) << id.toStdString();
        EXPECT_TRUE(insideRoot(url->toLocalFile())) << url->toLocalFile().toStdString();
        // The two slashes of "../../escape.txt" became underscores, which leaves one plain file
        // name.
        EXPECT_EQ(QFileInfo(url->toLocalFile()).fileName(), QStringLiteral(".._.._escape.txt"));
        ++exported;
    }
    for (const QString &messageId : ids) {
        // Saved under a harmless message id and then copied to the hostile one, so that this loop
        // puts only the message id to the test.
        const MailAttachment attachment = stored(QStringLiteral("keep"), QStringLiteral("1"), QStringLiteral("a.txt"), "x");
        AttachmentStore::copy(QStringLiteral("keep"), messageId, attachment);
        if (!AttachmentStore::load(messageId, attachment.id))
            continue;
        const auto url = AttachmentExport::materialize(messageId, attachment);
        ASSERT_TRUE(url) << messageId.toStdString();
        EXPECT_TRUE(insideRoot(url->toLocalFile())) << url->toLocalFile().toStdString();
        ++exported;
    }
    EXPECT_GE(exported, 6) << "the store keeps most of these ids, so the export must hold for them";
}

TEST_F(AttachmentExportTest, NothingStoredOrNothingToWriteCreatesNoFolder)
{
    // Never saved to the store, so materialize() finds no bytes for it.
    const MailAttachment missing{.id = QStringLiteral("9"), .filename = QStringLiteral("later.pdf")};
    EXPECT_EQ(AttachmentExport::materialize(QStringLiteral("m:inbox:1"), missing), std::nullopt);
    // Empty data gives no result, even though the id and the name are usable.
    EXPECT_EQ(AttachmentExport::materializeComposePreview(QUuid::createUuid(), QStringLiteral("x.png"), QByteArray()),
              std::nullopt);
    // The bytes have to be checked before any folder is made. Creating folders first would leave
    // the root behind.
    EXPECT_FALSE(QFileInfo::exists(AttachmentExport::exportRoot()));
}

TEST_F(AttachmentExportTest, ComposePreviewReusesItsFolderAndReplacesTheFileAtomically)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    const auto first = AttachmentExport::materializeComposePreview(id, QStringLiteral("notes.csv"), "a,b\n1,2\n");
    ASSERT_TRUE(first);
    // The folder is named after the id in upper case and without braces. The fixed id makes the
    // name predictable, and reusing it leads the second export to the same folder.
    EXPECT_EQ(QFileInfo(first->toLocalFile()).dir().dirName(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(modeOf(first->toLocalFile()), 0600u);

    // A viewer that has the first copy open keeps reading it whole: the new copy replaces the
    // name, never the bytes under the viewer.
    QFile openedByViewer(first->toLocalFile());
    ASSERT_TRUE(openedByViewer.open(QIODevice::ReadOnly));
    const auto second = AttachmentExport::materializeComposePreview(id, QStringLiteral("notes.csv"), "changed");
    // The same id and name give the same URL, not a numbered copy.
    ASSERT_THAT(second, Optional(*first));
    // Nothing was read through this handle before the second export. Had the file been rewritten
    // in place, "changed" would be read here.
    EXPECT_EQ(openedByViewer.readAll(), "a,b\n1,2\n");
    EXPECT_EQ(contents(second->toLocalFile()), "changed");
    // QDir::Hidden makes a leftover temporary file count even if its name starts with a dot.
    EXPECT_EQ(QDir(QFileInfo(first->toLocalFile()).path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file left behind";

    // A write that cannot land (a folder holds the name) is a missing result, and leaves no stray file.
    const QUuid blocked = QUuid::createUuid();
    // This export succeeds and creates the folder in which the obstacle is placed next.
    const auto kept = AttachmentExport::materializeComposePreview(blocked, QStringLiteral("kept.txt"), "kept");
    ASSERT_TRUE(kept);
    const QString folder = QFileInfo(kept->toLocalFile()).path();
    // A file cannot be renamed over a folder, so the last step of the export fails, after its
    // bytes may already have been written under another name.
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("taken/inside")));
    EXPECT_EQ(AttachmentExport::materializeComposePreview(blocked, QStringLiteral("taken"), "lost"), std::nullopt);
    EXPECT_THAT(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                testing::UnorderedElementsAre(QStringLiteral("kept.txt"), QStringLiteral("taken")));
}

TEST_F(AttachmentExportTest, QuarantineMarksTheExportedFileAsComingFromTheMailClient)
{
    const auto url = AttachmentExport::materializeComposePreview(QUuid::createUuid(), QStringLiteral("a.pdf"), "%PDF");
    ASSERT_TRUE(url);
    // False here means the mark could not be set. User attributes depend on the file system, so
    // the test is skipped instead of failing.
    if (!AttachmentExport::quarantine(*url))
        GTEST_SKIP() << "this file system keeps no user attributes";
    // getxattr adds no terminating zero and returns -1 on failure, so the length is checked first
    // and then used to build the value.
    char value[64] = {};
    const ssize_t length = ::getxattr(QFile::encodeName(url->toLocalFile()).constData(), "user.xdg.publisher", value,
                                      sizeof value);
    ASSERT_GT(length, 0);
    EXPECT_EQ(QByteArray(value, int(length)), "Tavix Mail");
    EXPECT_TRUE(AttachmentExport::quarantine(*url)) << "setting it again replaces it";
    // Marking a file that does not exist reports false.
    EXPECT_FALSE(AttachmentExport::quarantine(QUrl::fromLocalFile(url->toLocalFile() + QStringLiteral(".gone"))));
}

TEST_F(AttachmentExportTest, PreviewTestsByExtensionThenType)
{
    // A known extension outweighs the type: paper.pdf is not for quick look although its type is a
    // Word one. The type decides where the extension says nothing, as for data.bin, scan and
    // notes. Case does not matter in either. The name ".txt" is a leading dot and no extension, so
    // with a generic type it gets neither. In each row quick look implies preview, while images
    // and PDFs have preview alone.
    const struct {
        const char *filename;
        const char *mimeType;
        bool quickLook;
        bool preview;
    } cases[] = {
        {"budget.XLSX", "application/octet-stream", true, true},
        {"paper.pdf", "application/msword", false, true},
        {"data.bin", "application/vnd.oasis.opendocument.text", true, true},
        {"photo.png", "image/png", false, true},
        {"photo.heic", "application/octet-stream", false, true},
        {"scan", "image/tiff", false, true},
        {"doc.pdf", "text/plain", false, true},
        {"archive.zip", "application/zip", false, false},
        {"letter.docx", "", true, true},
        {"notes", "TEXT/PLAIN", true, true},
        {".txt", "application/octet-stream", false, false},
        {"clip.mov", "video/quicktime", false, false},
    };
    for (const auto &row : cases) {
        const QString name = QString::fromUtf8(row.filename);
        const QString type = QString::fromUtf8(row.mimeType);
        EXPECT_EQ(AttachmentExport::canQuickLook(name, type), row.quickLook) << row.filename << " " << row.mimeType;
        EXPECT_EQ(AttachmentExport::canPreview(name, type), row.preview) << row.filename << " " << row.mimeType;
    }
}

TEST_F(AttachmentExportTest, StartUpCleanRemovesOldExportsAndKeepsRecentOnes)
{
    // The clean takes the current time as an argument, so one fixed moment serves both for ageing
    // the files and for judging them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime twoDaysAgo = now.addDays(-2);
    const auto old = AttachmentExport::materializeComposePreview(QUuid::createUuid(), QStringLiteral("old.png"), "old");
    const auto fresh = AttachmentExport::materializeComposePreview(QUuid::createUuid(), QStringLiteral("new.png"), "new");
    // Received attachments lie one level deeper than compose previews, in an attachment folder
    // inside a message folder, so both layouts are covered.
    const MailAttachment received = stored(QStringLiteral("m:inbox:7"), QStringLiteral("1"), QStringLiteral("r.pdf"), "r");
    const auto oldReceived = AttachmentExport::materialize(QStringLiteral("m:inbox:7"), received);
    ASSERT_TRUE(old && fresh && oldReceived);
    // Ages each file and the folders above it, stopping below the top folder of its kind. The
    // folders need old times too, because a recent empty folder is meant to stay.
    for (const QString &path : {old->toLocalFile(), oldReceived->toLocalFile()}) {
        ASSERT_TRUE(setModified(path, twoDaysAgo));
        for (QDir folder = QFileInfo(path).dir(); folder.dirName() != QStringLiteral("TavixMailAttachments")
             && folder.dirName() != QStringLiteral("TavixMailComposePreview");
             folder.cdUp())
            ASSERT_TRUE(setModified(folder.path(), twoDaysAgo));
    }

    AttachmentExport::removeStaleExports(AttachmentExport::staleExportAge, now);

    EXPECT_FALSE(QFileInfo::exists(old->toLocalFile()));
    // Deleting the file gives its folder a new modification time, yet the folder has to go in the
    // same run.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(old->toLocalFile()).path())) << "its emptied folder goes too";
    // For the received attachment both levels have to go, the attachment's folder here and the
    // message's folder above it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(oldReceived->toLocalFile()).path()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(QFileInfo(oldReceived->toLocalFile()).path()).path()))
        << "and the message's folder";
    // The fresh export is in the same top folder as the old preview, so removal has to be decided
    // for each export, not for the whole folder.
    EXPECT_EQ(contents(fresh->toLocalFile()), "new");
    EXPECT_TRUE(QFileInfo::exists(AttachmentExport::exportRoot()));

    // A folder an export has only just made stays, even while it is still empty.
    const QString justMade = AttachmentExport::exportRoot() + QStringLiteral("/TavixMailComposePreview/") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(justMade));
    // Passing a time five seconds on gives the new folder a small age instead of a modification
    // time later than the clean's own clock. An export makes its folder before its file, so
    // removing it in between would make the write fail.
    AttachmentExport::removeStaleExports(AttachmentExport::staleExportAge, now.addSecs(5));
    EXPECT_TRUE(QFileInfo(justMade).isDir());
}

} // namespace attachment_export_test
