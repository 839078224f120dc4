// Attachments in the compose window as a person adds them: the paperclip and its picker, files and
// images dropped or pasted, the caps with their sentences in the store's banner, and the strip of
// chips that previews and removes them.
#include "views/attachments/AttachmentPicker.h"
#include "views/attachments/ComposeAttachmentsStrip.h"
#include "views/compose/ComposeAttachmentImport.h"

#include "TestErrors.h"

#include "platform/BrowserOpener.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

namespace compose_attachments_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

// Milliseconds that a wait may take at most. qWaitFor returns as soon as its condition holds, so
// only a failing test runs this long.
constexpr int deadline = 10000;
// The cap in bytes, 25 * 1024 * 1024. The sentences name it in decimal units: 26,214,400 /
// 1,000,000 gives the 26.2 MB that the tests expect.
constexpr qint64 cap = 26'214'400;

QByteArray imageBytes(const char *format, QSize size = QSize(3, 2))
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A baseline TIFF of one black pixel, written by hand: this system may have no TIFF writer.
QByteArray tinyTIFF()
{
    // The length is passed because the literal holds zero bytes, and a plain C string would end at
    // the first. The last four bytes are the number 8, low byte first: the directory starts right
    // after this header.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // Both helpers append the low byte first, as the II header promises. For example, 273 is
    // 0x0111 and becomes the bytes 0x11 0x01.
    const auto u16 = [&tiff](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&tiff](quint32 v) {
        for (int i = 0; i < 4; ++i)
            tiff.append(char((v >> (8 * i)) & 0xff));
    };
    // Each entry takes 12 bytes, and the tags must ascend. Tag 273 holds the pixel's offset: 8 for
    // the header, 2 for the entry count, 8 * 12 for the entries and 4 for the closing offset, 110
    // in all. Adding an entry changes both that sum and the count written below.
    const struct {
        quint16 tag, type;
        quint32 count, value;
    } entries[] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                   {273, 4, 1, 8 + 2 + 8 * 12 + 4}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    u16(8);
    for (const auto &entry : entries) {
        u16(entry.tag);
        u16(entry.type);
        u32(entry.count);
        // Values of type 3 are only 16 bits wide but still fill a 32-bit field. Writing them low
        // byte first puts them in the field's first two bytes, where a reader looks for them.
        u32(entry.value);
    }
    // A next-directory offset of zero ends the chain, so the file holds one image.
    u32(0);
    // The pixel itself, at offset 110. It is the single byte that tag 279 announces, and zero
    // means black because tag 262 is 1.
    tiff.append('\0');
    return tiff;
}

// Each test gets its own store, folder and change counter. The chooser, the opener, the toast and
// the default locale belong to the whole process, so TearDown has to put them back.
class ComposeAttachments : public testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the default is replaced, since QLocale() copies whatever the default is at
        // that moment. The expected texts, such as 26.2 MB, are written in the US English form.
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(files.isValid());
    }
    void TearDown() override
    {
        // Tests install lambdas that capture their own locals by reference. Those locals are gone
        // by now, so neither the chooser nor the opener may keep such a lambda for the next test.
        AttachmentPicker::chooser() = {};
        BrowserOpener::install({});
        ToastCenter::shared().dismiss();
        QDir(AttachmentExport::exportRoot()).removeRecursively();
        QLocale::setDefault(m_locale);
    }

    // A file of the size asked for; its bytes are a hole in the file system, nothing is written.
    QString sparseFile(const QString &name, qint64 size)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Growing an empty file by resize sets its length without writing data, so files at the
        // cap or of several gigabytes cost almost no time or disk space.
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    QString fileWith(const QString &name, const QByteArray &content)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Puts attachments straight into the draft, with no picker or import involved. It changes a
    // copy and hands the whole draft back, which is what makes the store announce a change.
    void attach(QList<ComposeAttachment> attachments)
    {
        ComposeDraft draft = store.composeDraft();
        draft.attachments.append(attachments);
        store.setComposeDraft(draft);
    }
    // Names in draft order with duplicates kept, so tests can check order and number at once.
    QStringList attachedNames() const
    {
        QStringList names;
        for (const ComposeAttachment &attachment : store.composeDraft().attachments)
            names.append(attachment.filename);
        return names;
    }
    // Waits for the draft to change as often as asked, for imports that read on a worker.
    bool waitForDraftChanges(int changes)
    {
        // The count runs from the start of the test, not from this call: a test that waited for 1
        // asks for 2 next. Waiting runs the event loop, without which results from a worker could
        // not arrive.
        return QTest::qWaitFor([&] { return draftChanges >= changes; }, deadline);
    }

    QTemporaryDir files;
    MailStore store;
    int draftChanges = 0;
    // Connects while the fixture is being constructed, so it must stay below the store and the
    // counter it uses. Every later change counts, including those a test makes itself through
    // setComposeDraft.
    QMetaObject::Connection counting =
        QObject::connect(&store, &MailState::composeDraftChanged, &store, [this] { ++draftChanges; });

private:
    QLocale m_locale;
};

// Finds a chip's button by its tooltip, at any depth below the chip. A null result is a valid
// answer: the strip test reads it as "this chip offers no preview".
QToolButton *buttonWithHelp(QWidget *chip, const QString &help)
{
    for (QToolButton *button : chip->findChildren<QToolButton *>()) {
        if (button->toolTip() == help)
            return button;
    }
    return nullptr;
}

// Expects the chip to have a label with this object name; the result of the search is used without
// a null check.
QString chipName(QWidget *chip)
{
    return chip->findChild<QLabel *>(QStringLiteral("attachmentName"))->text();
}

TEST_F(ComposeAttachments, StripShowsAChipPerAttachmentAndRemovingOneKeepsTheOthersInOrder)
{
    // The last two entries set the rule for previews apart from the declared type: the .docx has a
    // document type but no bytes and gets none, while the .xlsx has only a generic type and still
    // gets one.
    attach({{QUuid::createUuid(), QStringLiteral("report.pdf"), QStringLiteral("application/pdf"), "%PDF-1.4"},
            {QUuid::createUuid(), QStringLiteral("photo.png"), QStringLiteral("image/png"), imageBytes("PNG")},
            {QUuid::createUuid(), QStringLiteral("bundle.zip"), QStringLiteral("application/zip"), "PK"},
            {QUuid::createUuid(), QStringLiteral("empty.docx"), QStringLiteral("application/msword"), QByteArray()},
            {QUuid::createUuid(), QStringLiteral("sheet.xlsx"), QStringLiteral("application/octet-stream"), "x"}});
    ComposeAttachmentsStrip strip(store);
    strip.resize(700, 60);
    strip.show();

    QList<QWidget *> chips = strip.chips();
    ASSERT_EQ(chips.size(), 5);
    QStringList shown;
    QStringList previewable;
    for (QWidget *chip : chips) {
        shown.append(chipName(chip));
        if (buttonWithHelp(chip, QStringLiteral("Preview")))
            previewable.append(chipName(chip));
        EXPECT_NE(buttonWithHelp(chip, QStringLiteral("Remove")), nullptr);
    }
    EXPECT_EQ(shown, attachedNames());
    EXPECT_THAT(previewable, ElementsAre(QStringLiteral("report.pdf"), QStringLiteral("photo.png"),
                                         QStringLiteral("sheet.xlsx")))
        << "no preview for a zip, nor for a file without bytes";
    EXPECT_EQ(chips.at(0)->findChild<QLabel *>(QStringLiteral("attachmentSize"))->text(), QStringLiteral("8 bytes"));

    QTest::mouseClick(buttonWithHelp(chips.at(1), QStringLiteral("Remove")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.composeDraft().attachments.size() == 4; }, deadline));
    EXPECT_THAT(attachedNames(), ElementsAre(QStringLiteral("report.pdf"), QStringLiteral("bundle.zip"),
                                             QStringLiteral("empty.docx"), QStringLiteral("sheet.xlsx")));
    // The list is fetched again because the old one still holds the pointer of the chip that was
    // removed.
    chips = strip.chips();
    ASSERT_EQ(chips.size(), 4);
    EXPECT_EQ(chipName(chips.at(1)), QStringLiteral("bundle.zip"));

    // Typing in the body changes the draft but not its attachments: the chips stay the same widgets.
    ComposeDraft typed = store.composeDraft();
    typed.body = QStringLiteral("Hello");
    store.setComposeDraft(typed);
    // This compares widget pointers, not texts, so chips rebuilt with the same names would fail
    // here.
    EXPECT_EQ(strip.chips(), chips);
}

TEST_F(ComposeAttachments, PreviewOpensAnOwnerOnlyCopyInTheAttachmentsOwnFolder)
{
    // The id is kept because the expected path contains it, in upper case and without braces. A
    // folder for each id keeps two attachments with the same filename apart.
    const QUuid id = QUuid::createUuid();
    attach({{id, QStringLiteral("notes.csv"), QStringLiteral("text/csv"), "a,b\n1,2\n"}});
    QList<QUrl> opened;
    bool openerWorks = true;
    // The lambda reads openerWorks at each call, so flipping the flag later makes the next opening
    // fail without installing a new opener.
    BrowserOpener::install([&](const QUrl &url) {
        opened.append(url);
        return openerWorks;
    });
    ComposeAttachmentsStrip strip(store);
    strip.show();
    QToolButton *preview = buttonWithHelp(strip.chips().at(0), QStringLiteral("Preview"));
    ASSERT_NE(preview, nullptr);

    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, deadline));
    const QString path = opened.at(0).toLocalFile();
    EXPECT_EQ(path, QString(AttachmentExport::exportRoot() + QStringLiteral("/TavixMailComposePreview/")
                            + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("/notes.csv")));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "a,b\n1,2\n");
    // The mask keeps only the read bits of group and others; zero means that neither is set.
    EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(ToastCenter::shared().current(), std::nullopt);

    // The desktop could not open it: the person hears of it instead of nothing happening.
    openerWorks = false;
    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToastCenter::shared().current().has_value(); }, deadline));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Could not preview this attachment"));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
}

TEST_F(ComposeAttachments, PaperclipPicksFilesAndCountsThem)
{
    const QString first = fileWith(QStringLiteral("a.pdf"), "%PDF-a");
    const QString second = fileWith(QStringLiteral("b.txt"), "b");
    QString askedWith;
    QStringList chosen;
    // Takes the place of the file dialog and is asked at every click. It returns what chosen holds
    // at that moment: an empty list acts as a cancelled dialog, and later clicks get the two
    // files.
    AttachmentPicker::chooser() = [&](QWidget *, const QString &message) {
        askedWith = message;
        return chosen;
    };
    ComposeAttachButton button(store);
    button.show();
    EXPECT_FALSE(button.countLabel()->isVisible());
    EXPECT_EQ(button.button()->toolTip(), QStringLiteral("Attach files"));

    // Cancelled: nothing changes.
    QTest::mouseClick(button.button(), Qt::LeftButton);
    EXPECT_EQ(askedWith, QStringLiteral("Attach images or files (max 26.2 MB each)"));
    // A change that must not happen cannot be waited for, so the test gives a wrong one some time
    // to show up.
    QTest::qWait(50);
    EXPECT_EQ(draftChanges, 0);

    chosen = {first, second};
    QTest::mouseClick(button.button(), Qt::LeftButton);
    // One change is enough for both files, because a pick reaches the draft as a single update.
    ASSERT_TRUE(waitForDraftChanges(1));
    EXPECT_THAT(attachedNames(), ElementsAre(QStringLiteral("a.pdf"), QStringLiteral("b.txt")));
    const ComposeAttachment &pdf = store.composeDraft().attachments.at(0);
    EXPECT_EQ(pdf.mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(pdf.data, "%PDF-a");
    EXPECT_TRUE(button.countLabel()->isVisible());
    EXPECT_EQ(button.countLabel()->text(), QStringLiteral("2"));

    // The same files again become attachments of their own.
    QTest::mouseClick(button.button(), Qt::LeftButton);
    ASSERT_TRUE(waitForDraftChanges(2));
    EXPECT_EQ(button.countLabel()->text(), QStringLiteral("4"));
    // Positions 0 and 2 are both a.pdf, from the first and the second pick, so equal files still
    // get different ids.
    EXPECT_NE(store.composeDraft().attachments.at(0).id, store.composeDraft().attachments.at(2).id);

    // The draft is emptied through the store, not the button, which shows that the label follows
    // the draft and not the button's own picks.
    ComposeDraft emptied = store.composeDraft();
    emptied.attachments.clear();
    store.setComposeDraft(emptied);
    EXPECT_FALSE(button.countLabel()->isVisible());
}

TEST_F(ComposeAttachments, ImportReportsRefusalsInItemOrderThenPicksOnce)
{
    // One path for each outcome. exact.pdf fills the cap to the last byte, over.pdf is one byte
    // too large by itself, and small.png fails only because 26,214,400 plus its own bytes passes
    // the total. missing.pdf is dropped without a sentence.
    const QStringList paths = {
        fileWith(QStringLiteral("notes"), "no extension"),
        fileWith(QStringLiteral("song.mp3"), "ID3"),
        sparseFile(QStringLiteral("exact.pdf"), cap),
        sparseFile(QStringLiteral("over.pdf"), cap + 1),
        files.filePath(QStringLiteral("missing.pdf")),
        fileWith(QStringLiteral("small.png"), imageBytes("PNG")),
    };
    QStringList events;
    QList<ComposeAttachment> picked;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // The zero is the number of bytes the draft already holds, so the whole cap is free for this
    // import.
    AttachmentPicker::importURLs(
        urls, 0,
        [&](QList<ComposeAttachment> attachments) {
            events.append(QStringLiteral("pick"));
            picked = attachments;
        },
        [&](const QString &sentence) { events.append(sentence); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("pick")); }, deadline));
    // Leaves time for a second pick or a late sentence, which the exact list below would then
    // catch.
    QTest::qWait(20);
    EXPECT_THAT(events, ElementsAre(QStringLiteral("notes type is not supported."),
                                    QStringLiteral("song.mp3 type is not supported."),
                                    QStringLiteral("over.pdf exceeds 26.2 MB."),
                                    QStringLiteral("Attachments exceed 26.2 MB total."), QStringLiteral("pick")))
        << "the exact file fills the draft, so the small one no longer fits";
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.at(0).filename, QStringLiteral("exact.pdf"));
    EXPECT_EQ(picked.at(0).size(), cap);
}

TEST_F(ComposeAttachments, DroppedFilesAreCheckedAgainstTheDraftsTotal)
{
    // Files are taken in order while they fit. In the first row 20,000,000 + 5,000,000 fits, and
    // 2,000,000 more makes 27,000,000, which does not. A file refused for its own size uses up
    // nothing: in the last row f2.pdf is still added after f1.pdf is turned away.
    const struct {
        const char *name;
        qint64 existing;
        QList<qint64> sizes;
        QStringList added;
        std::optional<QString> banner;
    } cases[] = {
        {"5 MB then 2 MB onto 20 MB", 20'000'000, {5'000'000, 2'000'000}, {"f0.pdf"},
         QStringLiteral("Attachments exceed 26.2 MB total.")},
        {"2 MB then 5 MB onto 20 MB", 20'000'000, {2'000'000, 5'000'000}, {"f0.pdf"},
         QStringLiteral("Attachments exceed 26.2 MB total.")},
        {"two of 20 MiB", 0, {20 * 1024 * 1024, 20 * 1024 * 1024}, {"f0.pdf"},
         QStringLiteral("Attachments exceed 26.2 MB total.")},
        {"30 MiB alone", 0, {30 * 1024 * 1024}, {}, QStringLiteral("f0.pdf exceeds 26.2 MB.")},
        {"exactly the cap", 0, {cap}, {"f0.pdf"}, std::nullopt},
        {"one byte over in total", 1, {cap}, {}, QStringLiteral("Attachments exceed 26.2 MB total.")},
        {"a refused file in the middle", 0, {1000, cap + 1, 2000}, {"f0.pdf", "f2.pdf"},
         QStringLiteral("f1.pdf exceeds 26.2 MB.")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        ComposeDraft draft;
        if (row.existing > 0)
            draft.attachments.append({QUuid::createUuid(), QStringLiteral("held.bin"), QStringLiteral("image/png"),
                                      QByteArray(row.existing, 'x')});
        store.setComposeDraft(draft);
        // Cleared for each row because a successful import leaves an earlier error standing, and
        // the previous row's banner would be taken for this one's.
        store.setErrorMessage(std::nullopt);
        // Removes the folder itself along with the last row's files, so it has to be made again
        // before sparseFile can create anything in it.
        QDir(files.path()).removeRecursively();
        QDir().mkpath(files.path());
        QMimeData drop;
        QList<QUrl> urls;
        for (int i = 0; i < row.sizes.size(); ++i)
            urls.append(QUrl::fromLocalFile(sparseFile(QStringLiteral("f%1.pdf").arg(i), row.sizes.at(i))));
        drop.setUrls(urls);
        ASSERT_TRUE(carriesAttachments(drop));

        // Read after the draft was set above, since that already counts as a change.
        const int before = draftChanges;
        handleComposeDrop(store, drop);
        // Either sign ends the wait, because a row that adds nothing never changes the draft. The
        // short wait that follows lets the other sign arrive in rows that expect both.
        ASSERT_TRUE(QTest::qWaitFor([&] { return draftChanges > before || store.errorMessage(); }, deadline));
        QTest::qWait(20);
        QStringList added = attachedNames();
        added.removeAll(QStringLiteral("held.bin"));
        EXPECT_EQ(added, row.added);
        EXPECT_EQ(store.errorMessage(), row.banner);
    }
}

TEST_F(ComposeAttachments, OnlyReadableRegularFilesAreImportedAndOthersAreSkippedSilently)
{
    // The local items that must be skipped carry extensions that other tests import, so their
    // names alone give no reason to refuse them.
    QDir(files.path()).mkdir(QStringLiteral("folder.pdf"));
    QFile::link(files.filePath(QStringLiteral("nowhere.pdf")), files.filePath(QStringLiteral("dangling.pdf")));
    // Opening a pipe for reading normally blocks until someone writes to it. An import that tried
    // would hang, and good.txt would miss the deadline.
    ASSERT_EQ(::mkfifo(QFile::encodeName(files.filePath(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
    const QString good = fileWith(QStringLiteral("good.txt"), "good");
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("folder.pdf"))),
                  QUrl::fromLocalFile(files.filePath(QStringLiteral("dangling.pdf"))),
                  QUrl::fromLocalFile(files.filePath(QStringLiteral("pipe.txt"))),
                  QUrl(QStringLiteral("https://example.test/remote.pdf")), QUrl::fromLocalFile(good)});
    store.setErrorMessage(QStringLiteral("An earlier problem."));

    handleComposeDrop(store, drop);
    ASSERT_TRUE(waitForDraftChanges(1));
    EXPECT_THAT(attachedNames(), ElementsAre(QStringLiteral("good.txt")));
    EXPECT_EQ(store.errorMessage(), QStringLiteral("An earlier problem.")) << "a success clears no earlier error";
}

TEST_F(ComposeAttachments, AFileOfGigabytesIsRefusedWithoutBeingRead)
{
    // The cast makes the product 64 bits wide; 4 * 1024 * 1024 * 1024 is 4,294,967,296, too large
    // for an int.
    const QString huge = sparseFile(QStringLiteral("disk.iso"), qint64(4) * 1024 * 1024 * 1024);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(huge)});
    handleComposeDrop(store, drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, deadline));
    EXPECT_THAT(store.errorMessage(), Optional(QStringLiteral("disk.iso exceeds 26.2 MB.")));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is a peak in kilobytes that never falls, so the limit here is 64 MiB of
    // growth. Reading the 4 GiB file into memory would go far beyond it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory the refusal cost";
    EXPECT_THAT(attachedNames(), IsEmpty());
}

TEST_F(ComposeAttachments, PastedImageDataIsNamedByItsKindAndOtherKindsBecomePNG)
{
    // TIFF support depends on the installed image plugins. Where Qt can decode it the paste
    // becomes a PNG; elsewhere the original bytes are attached as a .tif, and the last row expects
    // whichever applies.
    const bool tiffDecodes = QImageReader::supportedMimeTypes().contains("image/tiff");
    const struct {
        const char *format;
        QByteArray bytes;
        const char *filename;
        const char *mimeType;
        bool convertedToPNG;
    } cases[] = {
        {"image/png", imageBytes("PNG"), "pasted-image.png", "image/png", false},
        {"image/jpeg", imageBytes("JPG"), "pasted-image.jpg", "image/jpeg", false},
        {"image/gif", QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"),
         "pasted-image.png", "image/png", true},
        {"image/bmp", imageBytes("BMP"), "pasted-image.png", "image/png", true},
        {"image/tiff", tinyTIFF(), tiffDecodes ? "pasted-image.png" : "pasted-image.tif",
         tiffDecodes ? "image/png" : "image/tiff", tiffDecodes},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.format);
        // Emptying the draft counts as a change too, so it comes before the counter is read.
        store.setComposeDraft({});
        QMimeData paste;
        paste.setData(QString::fromLatin1(row.format), row.bytes);
        ASSERT_TRUE(carriesAttachments(paste));
        const int before = draftChanges;
        handleComposeDrop(store, paste);
        ASSERT_TRUE(QTest::qWaitFor([&] { return draftChanges > before; }, deadline));
        ASSERT_EQ(store.composeDraft().attachments.size(), 1);
        const ComposeAttachment &pasted = store.composeDraft().attachments.at(0);
        EXPECT_EQ(pasted.filename, QString::fromLatin1(row.filename));
        EXPECT_EQ(pasted.mimeType, QString::fromLatin1(row.mimeType));
        if (row.convertedToPNG) {
            EXPECT_TRUE(pasted.data.startsWith("\x89PNG"));
            EXPECT_FALSE(QImage::fromData(pasted.data, "PNG").isNull());
        } else {
            // PNG and JPEG data must arrive byte for byte, not encoded a second time.
            EXPECT_EQ(pasted.data, row.bytes);
        }
    }

    // An image handed over as a picture rather than bytes (a copy inside this program).
    store.setComposeDraft({});
    QMimeData picture;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Stores the picture as an image object with no encoded bytes, so the import has to produce
    // the PNG itself.
    picture.setImageData(image);
    const int before = draftChanges;
    handleComposeDrop(store, picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return draftChanges > before; }, deadline));
    EXPECT_THAT(attachedNames(), ElementsAre(QStringLiteral("pasted-image.png")));
    EXPECT_EQ(QImage::fromData(store.composeDraft().attachments.at(0).data, "PNG").size(), QSize(4, 4));
}

TEST_F(ComposeAttachments, DataWithoutAFileOrAnImageIsIgnored)
{
    for (const auto &[format, bytes] : {std::pair{"application/pdf", QByteArray("%PDF-1.7")},
                                        std::pair{"text/plain", QByteArray("hello")},
                                        std::pair{"image/gif", QByteArray("not an image at all")},
                                        std::pair{"image/png", QByteArray()}}) {
        QMimeData paste;
        paste.setData(QString::fromLatin1(format), bytes);
        // The answer depends on the format's name and not on the content: the broken GIF and the
        // empty PNG count as attachments here, yet importing them adds nothing and reports
        // nothing.
        EXPECT_EQ(carriesAttachments(paste), QByteArray(format).startsWith("image/")) << format;
        handleComposeDrop(store, paste);
    }
    QMimeData link;
    link.setUrls({QUrl(QStringLiteral("https://example.test/a.png"))});
    EXPECT_FALSE(carriesAttachments(link));
    handleComposeDrop(store, link);
    QTest::qWait(100);
    EXPECT_EQ(draftChanges, 0);
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

TEST_F(ComposeAttachments, RawDataIsCheckedForSizeTotalAndType)
{
    // The type is matched without regard to case but stored as it was given. In the last row
    // 26,214,391 + 10 is 26,214,401, one byte over the total.
    const struct {
        const char *mimeType;
        qint64 existing;
        qint64 size;
        bool added;
        std::optional<QString> banner;
    } cases[] = {
        {"image/svg+xml", 0, 10, true, std::nullopt},
        {"APPLICATION/PDF", 0, 10, true, std::nullopt},
        {"audio/mpeg", 0, 10, false, QStringLiteral("clip type is not supported.")},
        {"image/png", 0, cap + 1, false, QStringLiteral("clip exceeds 26.2 MB.")},
        {"image/png", cap - 9, 10, false, QStringLiteral("Attachments exceed 26.2 MB total.")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.mimeType);
        ComposeDraft draft;
        if (row.existing > 0)
            draft.attachments.append({QUuid::createUuid(), QStringLiteral("held"), QStringLiteral("image/png"),
                                      QByteArray(row.existing, 'x')});
        store.setComposeDraft(draft);
        store.setErrorMessage(std::nullopt);
        // The checks below follow without a wait: bytes already in memory are settled before this
        // call returns.
        importAttachmentData(store, QByteArray(row.size, 'd'), QStringLiteral("clip"), QString::fromLatin1(row.mimeType));
        EXPECT_EQ(attachedNames().contains(QStringLiteral("clip")), row.added);
        EXPECT_EQ(store.errorMessage(), row.banner);
        if (row.added) {
            EXPECT_EQ(store.composeDraft().attachments.last().mimeType, QString::fromLatin1(row.mimeType))
                << "kept as given";
        }
    }
}

TEST_F(ComposeAttachments, TwoDropsReadSideBySideNeverPassTheTotal)
{
    QMimeData first;
    first.setUrls({QUrl::fromLocalFile(sparseFile(QStringLiteral("one.pdf"), 15'000'000))});
    QMimeData second;
    second.setUrls({QUrl::fromLocalFile(sparseFile(QStringLiteral("two.pdf"), 15'000'000))});

    // Both are weighed against the empty draft before either is read.
    handleComposeDrop(store, first);
    handleComposeDrop(store, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.errorMessage().has_value(); }, deadline));
    QTest::qWait(50);
    // Only the number is checked, since either of the two reads may finish first.
    EXPECT_EQ(store.composeDraft().attachments.size(), 1);
    EXPECT_LE(store.composeDraft().totalAttachmentBytes(), cap);
    EXPECT_THAT(store.errorMessage(), Optional(QStringLiteral("Attachments exceed 26.2 MB total.")));
}

TEST_F(ComposeAttachments, AnImportWhoseWindowClosedMeanwhileLeavesTheDraftAlone)
{
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(fileWith(QStringLiteral("late.pdf"), "%PDF"))});
    QMimeData picture;
    picture.setData(QStringLiteral("image/gif"),
                    QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
    {
        // The window dies at the end of this block, before the event loop runs again, so both
        // imports are still under way when their owner disappears. The GIF is there because it
        // also needs a conversion to PNG.
        auto window = std::make_unique<QWidget>();
        handleComposeDrop(store, drop, window.get());
        handleComposeDrop(store, picture, window.get());
    }
    auto button = std::make_unique<ComposeAttachButton>(store);
    AttachmentPicker::chooser() = [&](QWidget *, const QString &) {
        return QStringList{files.filePath(QStringLiteral("late.pdf"))};
    };
    // The click runs the chooser and starts the import before it returns, so the reset right after
    // it destroys the button in the middle of that import.
    QTest::mouseClick(button->button(), Qt::LeftButton);
    button.reset();

    // Nothing may land in the draft after the window went away; a store gone meanwhile is no crash.
    QTest::qWait(300);
    EXPECT_EQ(draftChanges, 0);
    // No window is passed here, so the store is the only thing that can vanish during the import.
    // The wait after the reset gives a late result the chance to touch it.
    auto shortLived = std::make_unique<MailStore>();
    handleComposeDrop(*shortLived, drop);
    shortLived.reset();
    QTest::qWait(100);
}

} // namespace compose_attachments_test
