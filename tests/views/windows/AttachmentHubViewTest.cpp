// The attachments sheet over a real store: which files it lists and how typing narrows them, and
// what the preview and save buttons of a row produce, clicked as a person clicks them.
#include "views/windows/AttachmentHubView.h"
#include "ScreenshotCheck.h"

#include "AppFolderFiles.h"

#include "core/store/AttachmentStore.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/attachments/QuickLookCoordinator.h"
#include "views/kit/ToastOverlay.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QListView>

namespace attachment_hub_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// The one clock of these tests: message dates are counted back from it and the store is given it
// too, so ages do not depend on when the tests run.
const Date now = Date::fromReferenceSeconds(800000000);

// Encodes the same small red image on each call, so the result can be compared with the bytes read
// back from a preview copy.
QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The size is a fixed 2048 whatever bytes are stored, and the list shows it as "2.0 kB"; the text
// file saved below really has 11 bytes.
MailAttachment file(const QString &id, const QString &name, const QString &type, bool isInline = false)
{
    MailAttachment made;
    made.id = id;
    made.filename = name;
    made.mimeType = type;
    made.size = 2048;
    made.isInline = isInline;
    return made;
}

// `age` is in seconds before `now`, so a larger value is an older message: 90 sorts below 30.
MailMessage message(const QString &id, MailFolder folder, const QString &sender, const QString &subject, double age,
                    QList<MailAttachment> attachments)
{
    MailMessage made;
    made.id = id;
    made.folder = folder;
    made.fromName = sender;
    made.fromEmail = sender.toLower() + QStringLiteral("@example.org");
    made.subject = subject;
    made.date = now.addingSeconds(-age);
    // Set even when the list is empty, so "m-empty" claims attachments but has none to show.
    made.hasAttachments = true;
    made.attachments = std::move(attachments);
    return made;
}

// Toasts, previews and stored attachments live in shared places outside the fixture, so they are
// reset around each test.
class AttachmentHub : public testing::Test {
protected:
    void SetUp() override
    {
        // The toast centre is shared by the whole process, and a toast from an earlier test would
        // be read as this one's.
        ToastCenter::shared().dismiss();
        // Reports success without opening anything, so no outside program starts during a preview.
        QuickLookCoordinator::setExternalOpener([](const QUrl &) { return true; });
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
        // Ages run 60, 10, 30, 5, 90, so the order given here is not the order expected in the
        // list. The trashed file, the inline logo and the message without files must stay out of
        // it.
        store.setMessages({
            message(QStringLiteral("m-report"), MailFolder::inbox, QStringLiteral("Bob"), QStringLiteral("Quarterly"), 60,
                    {file(QStringLiteral("a1"), QStringLiteral("report.pdf"), QStringLiteral("application/pdf")),
                     file(QStringLiteral("a2"), QStringLiteral("logo.png"), QStringLiteral("image/png"), true),
                     file(QStringLiteral("a3"), QStringLiteral("chart.png"), QStringLiteral("image/PNG"))}),
            message(QStringLiteral("m-trash"), MailFolder::trash, QStringLiteral("Eve"), QStringLiteral("Old"), 10,
                    {file(QStringLiteral("t1"), QStringLiteral("gone.txt"), QStringLiteral("text/plain"))}),
            message(QStringLiteral("m-sent"), MailFolder::sent, QStringLiteral("Ada"), QStringLiteral("Photos"), 30,
                    {file(QStringLiteral("s1"), QStringLiteral("chart.png"), QStringLiteral("image/png")),
                     file(QStringLiteral("s2"), QStringLiteral("a/b:c.txt"), QStringLiteral("text/plain"))}),
            message(QStringLiteral("m-empty"), MailFolder::inbox, QStringLiteral("Cy"), QStringLiteral("Nothing yet"), 5, {}),
            message(QStringLiteral("m-zip"), MailFolder::archive, QStringLiteral("Dan"), QStringLiteral("Backup"), 90,
                    {file(QStringLiteral("z1"), QStringLiteral("backup.zip"), QStringLiteral("application/zip")),
                     file(QStringLiteral("z2"), QStringLiteral("notes.pdf"), QStringLiteral("APPLICATION/PDF"))}),
        });
        // Only a3, s1 and s2 get bytes; the other files have to be fetched, which the failure
        // tests rely on. They are saved with an empty type, and the rows that do have one still
        // find them.
        AttachmentStore::save(QStringLiteral("m-report"), file(QStringLiteral("a3"), QStringLiteral("chart.png"), {}), pngBytes());
        AttachmentStore::save(QStringLiteral("m-sent"), file(QStringLiteral("s1"), QStringLiteral("chart.png"), {}), pngBytes());
        AttachmentStore::save(QStringLiteral("m-sent"), file(QStringLiteral("s2"), QStringLiteral("a/b:c.txt"), {}), "plain words");
    }
    void TearDown() override
    {
        // The sheet goes first, so it cannot call a chooser whose captured locals ended with the
        // test body.
        sheet.reset();
        AttachmentHubView::setSaveLocationChooser({});
        QuickLookCoordinator::setExternalOpener({});
        AttachmentStore::clearAll();
        // Preview copies are written under this folder and would otherwise stay on disk after the
        // test.
        QDir(AttachmentExport::exportRoot()).removeRecursively();
    }
    AttachmentHubView &open()
    {
        // Opening again builds the new sheet and then deletes the previous one.
        sheet = std::make_unique<AttachmentHubView>(store, &host);
        sheet->show();
        return *sheet;
    }
    QStringList shownIds() const
    {
        return sheet->shownIds();
    }
    // Ids join message and attachment, as in "m-sent-s2". An unknown id fails the test without
    // stopping it and returns the negative index.
    int row(const QString &id) const
    {
        const int found = sheet->rowOf(id);
        if (found < 0)
            ADD_FAILURE() << "no row " << id.toStdString();
        return found;
    }
    // A press on a row's button where the list draws it, as a person clicks it.
    void click(const QString &id, AttachmentHubView::RowButton button)
    {
        const QRect face = sheet->buttonRect(row(id), button);
        // A busy row has no button rectangles, so clicking one fails here. ASSERT leaves only this
        // helper; the calling test carries on.
        ASSERT_FALSE(face.isEmpty()) << id.toStdString();
        // The buttons are areas of the list rather than widgets, so the press goes to the viewport
        // at the centre of the rectangle.
        QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {}, face.center());
    }
    // Clears first, so one query does not add to the last, then sends real key events, which makes
    // the list narrow through the field's own signals.
    void typeQuery(const QString &text)
    {
        sheet->searchField()->clear();
        QTest::keyClicks(sheet->searchField(), text);
    }
    // Empty when no toast is showing, which lets a test tell silence from a message.
    std::optional<QString> toast() const
    {
        const std::optional<ToastItem> &current = ToastCenter::shared().current();
        return current ? std::optional<QString>(current->message) : std::nullopt;
    }
    // Tests wait on this after a click. It works only if the row is already marked busy when the
    // click returns; otherwise the wait would end before the work began.
    bool rowIdle(const QString &id) const
    {
        return !sheet->busyIds().contains(id);
    }

    MailStore store{nullptr, [] { return now; }};
    QWidget host;
    // Also a child of `host`. Being declared after it, the sheet is deleted first and drops out of
    // the host's children, so it is not deleted twice.
    std::unique_ptr<AttachmentHubView> sheet;
};

} // namespace

TEST(AttachmentHubIcons, FollowTheMimeType)
{
    // "image/PNG" still counts as an image, while "APPLICATION/PDF" falls back to the plain
    // document, as text does: case matters for the PDF type.
    const struct {
        const char *type;
        const char *symbol;
    } cases[] = {{"application/pdf", "doc.richtext.fill"}, {"image/PNG", "photo.fill"},
                 {"application/zip", "doc.zipper"},     {"APPLICATION/PDF", "doc.fill"},
                 {"text/plain", "doc.fill"}};
    for (const auto &entry : cases) {
        EXPECT_EQ(AttachmentHubView::icon(file(QStringLiteral("x"), QStringLiteral("x"), QString::fromLatin1(entry.type))),
                  QString::fromLatin1(entry.symbol))
            << entry.type;
    }
}

TEST_F(AttachmentHub, ListsEveryFileOfTheCachedMailButTrashAndInlineNewestFirst)
{
    open();
    // Messages come by age, 30, 60, then 90 seconds, and files keep their order within a message.
    // The trashed message would have led with 10, and a2 is left out as inline.
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("m-sent-s1"), QStringLiteral("m-sent-s2"), QStringLiteral("m-report-a1"),
                                       QStringLiteral("m-report-a3"), QStringLiteral("m-zip-z1"), QStringLiteral("m-zip-z2")}));
    // Despite its name this is the second row; s1 of the same message stands above it.
    const int first = row(QStringLiteral("m-sent-s2"));
    // The list shows the name as received, slash and colon included; only saving replaces them.
    EXPECT_EQ(sheet->filenameText(first), QStringLiteral("a/b:c.txt"));
    EXPECT_TRUE(sheet->detailText(first).startsWith(QStringLiteral("Ada \u00B7 ")));
    // Sizes read as on every other screen: decimal kilobytes, not binary ones.
    EXPECT_THAT(sheet->detailText(first).toStdString(), testing::HasSubstr(" \u00B7 2.0 kB \u00B7 "));
    EXPECT_EQ(sheet->iconName(row(QStringLiteral("m-zip-z1"))), QStringLiteral("doc.zipper"));
    EXPECT_EQ(sheet->toolTipAt(sheet->buttonRect(first, AttachmentHubView::RowButton::preview).center()),
              QStringLiteral("Preview"));
    EXPECT_EQ(sheet->toolTipAt(sheet->buttonRect(first, AttachmentHubView::RowButton::save).center()),
              QStringLiteral("Save\u2026"));
}

TEST_F(AttachmentHub, TypingNarrowsByFileNameSenderOrSubject)
{
    open();
    const struct {
        QString query;
        QStringList ids;
    } cases[] = {
        {QStringLiteral("   "), shownIds()},
        {QStringLiteral("CHART"), {QStringLiteral("m-sent-s1"), QStringLiteral("m-report-a3")}},
        {QStringLiteral("bob"), {QStringLiteral("m-report-a1"), QStringLiteral("m-report-a3")}},
        {QStringLiteral(" backup\t"), {QStringLiteral("m-zip-z1"), QStringLiteral("m-zip-z2")}},
        {QStringLiteral("gone"), {}},
    };
    // "bob" matches only the sender, so both of his files stay. " backup" also matches Dan's
    // subject, which keeps notes.pdf. "gone" names a file in the trash and must find nothing.
    for (const auto &entry : cases) {
        typeQuery(entry.query);
        EXPECT_EQ(shownIds(), entry.ids) << entry.query.toStdString();
        EXPECT_EQ(sheet->showsEmptyState(), entry.ids.isEmpty()) << entry.query.toStdString();
    }
}

TEST_F(AttachmentHub, PreviewShowsAPrivateCopyOfItsOwnForEachFile)
{
    open();
    click(QStringLiteral("m-report-a3"), AttachmentHubView::RowButton::preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-report-a3")); }, 5000));
    // Read before the next click, because the coordinator holds only the preview shown last.
    const QString firstCopy = QuickLookCoordinator::shared().url().toLocalFile();
    click(QStringLiteral("m-sent-s1"), AttachmentHubView::RowButton::preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s1")); }, 5000));
    const QString secondCopy = QuickLookCoordinator::shared().url().toLocalFile();

    // The same name from two messages: two files, both owner-only, in the private export folder.
    EXPECT_NE(firstCopy, secondCopy);
    for (const QString &copy : {firstCopy, secondCopy}) {
        EXPECT_TRUE(copy.startsWith(AttachmentExport::exportRoot())) << copy.toStdString();
        EXPECT_FALSE(copy.startsWith(QDir::tempPath() + QStringLiteral("/tavix-attachments")));
        // Both copies keep the plain name, so two different paths mean two different folders.
        EXPECT_TRUE(copy.endsWith(QStringLiteral("/chart.png")));
        // The mask leaves just the permission bits: 0600 is read and write for the owner and
        // nothing for others.
        EXPECT_EQ(permissionsOf(copy) & 0777, mode_t(0600)) << copy.toStdString();
        EXPECT_EQ(readFile(copy), pngBytes());
    }
    EXPECT_FALSE(toast());
}

TEST_F(AttachmentHub, AFileThatCannotBeFetchedSaysSoAndFreesItsRow)
{
    open();
    // No account holds the message, so the download brings nothing.
    click(QStringLiteral("m-report-a1"), AttachmentHubView::RowButton::preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-report-a1")); }, 5000));
    EXPECT_EQ(toast(), QStringLiteral("Could not open this attachment"));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
    EXPECT_FALSE(sheet->showsBusy(row(QStringLiteral("m-report-a1"))));

    // Save must fetch the bytes before it asks for a place: z1 has none stored, so the chooser is
    // never reached.
    bool asked = false;
    AttachmentHubView::setSaveLocationChooser([&](QWidget *, const QString &) {
        asked = true;
        return std::optional<QString>();
    });
    click(QStringLiteral("m-zip-z1"), AttachmentHubView::RowButton::save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-zip-z1")); }, 5000));
    EXPECT_EQ(toast(), QStringLiteral("Could not load this attachment"));
    EXPECT_FALSE(asked);
}

TEST_F(AttachmentHub, WhatAPressSaysShowsOnTheSheetOverTheWindow)
{
    // The window's own toasts lie under the sheet; the sentence must be drawn where the person looks.
    host.resize(AttachmentHubView::sheetWidth, AttachmentHubView::sheetHeight);
    host.show();
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    click(QStringLiteral("m-report-a1"), AttachmentHubView::RowButton::preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-report-a1")); }, 5000));
    ToastOverlay *layer = sheet->toastOverlay();
    ASSERT_NE(layer, nullptr);
    // The layer has to belong to the sheet itself, as one belonging to the host would be covered
    // by it.
    EXPECT_EQ(layer->parentWidget(), sheet.get());
    // An idle row does not mean the toast is on screen yet, so its appearance is waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->isShowingToast() && layer->isVisible(); }, 5000));
    EXPECT_EQ(layer->messageLabel()->text(), QStringLiteral("Could not open this attachment"));
    // It slides in from the sheet's lower edge and comes to rest inside it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->rect().contains(layer->geometry()); }, 5000))
        << "drawn inside the sheet";

    ToastCenter::shared().dismiss();
    // Waited for, since the layer need not vanish the moment the toast is dismissed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !layer->isVisible(); }, 5000));
}

TEST_F(AttachmentHub, SaveOffersTheSafeNameAndWritesTheBytesWhereChosen)
{
    QTemporaryDir target;
    QString suggested;
    std::optional<QString> answer = target.filePath(QStringLiteral("kept.txt"));
    // Refers to `answer`, so changing that variable gives the same chooser three replies in turn:
    // a writable path, a path in a folder that does not exist, and a cancelled dialog.
    AttachmentHubView::setSaveLocationChooser([&](QWidget *, const QString &name) {
        suggested = name;
        return answer;
    });
    open();
    click(QStringLiteral("m-sent-s2"), AttachmentHubView::RowButton::save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s2")); }, 5000));
    // The slash and the colon each become an underscore in the suggestion, while the toast below
    // keeps the original name.
    EXPECT_EQ(suggested, QStringLiteral("a_b_c.txt"));
    EXPECT_EQ(readFile(*answer), QByteArray("plain words"));
    EXPECT_EQ(toast(), QStringLiteral("Saved a/b:c.txt"));
    EXPECT_FALSE(ToastCenter::shared().current()->isError);

    // A place that cannot be written, then a cancelled dialog.
    answer = target.filePath(QStringLiteral("missing/folder/kept.txt"));
    click(QStringLiteral("m-sent-s2"), AttachmentHubView::RowButton::save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s2")); }, 5000));
    EXPECT_TRUE(toast()->startsWith(QStringLiteral("Save failed: "))) << toast()->toStdString();
    // Clears the failure message, so the last check proves that cancelling says nothing.
    ToastCenter::shared().dismiss();
    answer.reset();
    click(QStringLiteral("m-sent-s2"), AttachmentHubView::RowButton::save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s2")); }, 5000));
    EXPECT_FALSE(toast());
}

TEST_F(AttachmentHub, ABusyRowShowsItsSpinnerInPlaceOfItsButtons)
{
    QTemporaryDir target;
    open();
    const QString id = QStringLiteral("m-sent-s2");
    // Measured while the row is idle, because a busy row gives an empty rectangle and there would
    // be no point left to probe.
    const QRect previewWhereItWas = sheet->buttonRect(row(id), AttachmentHubView::RowButton::preview);
    bool busyWhileAsked = false;
    bool buttonsGone = false;
    // The chooser runs in the middle of a save, which makes it the place to observe the busy row.
    // Returning a path lets the save finish normally.
    AttachmentHubView::setSaveLocationChooser([&](QWidget *, const QString &) {
        busyWhileAsked = sheet->showsBusy(row(id));
        buttonsGone = sheet->buttonRect(row(id), AttachmentHubView::RowButton::save).isEmpty()
            && sheet->toolTipAt(previewWhereItWas.center()).isEmpty();
        return std::optional<QString>(target.filePath(QStringLiteral("kept.txt")));
    });
    click(id, AttachmentHubView::RowButton::save);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(id); }, 5000));
    // Starts as false, so this also proves that the chooser was called.
    EXPECT_TRUE(busyWhileAsked);
    EXPECT_TRUE(buttonsGone);
    EXPECT_EQ(toast(), QStringLiteral("Saved a/b:c.txt"));
    EXPECT_FALSE(sheet->buttonRect(row(id), AttachmentHubView::RowButton::save).isEmpty());
}

TEST_F(AttachmentHub, TheKeyboardReachesEachRowsButtons)
{
    QString suggested;
    // Cancels each time; the suggested name alone tells which row's save button was pressed.
    AttachmentHubView::setSaveLocationChooser([&](QWidget *, const QString &name) {
        suggested = name;
        return std::optional<QString>();
    });
    open();
    // Must exist before the first key press, or a preview shown early would not be counted.
    QSignalSpy previews(&QuickLookCoordinator::shared(), &QuickLookCoordinator::shown);
    // Keyboard focus needs an active window; without one the Tab below could not move it to the
    // list.
    QApplication::setActiveWindow(sheet.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    // From the search field Tab reaches the list, standing on the first row's Quick Look.
    QTest::keyClick(sheet->searchField(), Qt::Key_Tab);
    ASSERT_TRUE(sheet->list()->hasFocus());
    // Down to the second row (a/b:c.txt), Right to its save button, Space presses it.
    QTest::keyClick(sheet->list(), Qt::Key_Down);
    QTest::keyClick(sheet->list(), Qt::Key_Right);
    QTest::keyClick(sheet->list(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s2")); }, 5000));
    EXPECT_EQ(suggested, QStringLiteral("a_b_c.txt"));

    // Left goes back to Quick Look; Return presses it, on the row the keyboard stands on.
    QTest::keyClick(sheet->list(), Qt::Key_Up);
    QTest::keyClick(sheet->list(), Qt::Key_Left);
    QTest::keyClick(sheet->list(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowIdle(QStringLiteral("m-sent-s1")); }, 5000));
    // Exactly one preview: Return gave it, and Space on the save button did not.
    ASSERT_EQ(previews.count(), 1);
    EXPECT_TRUE(previews.at(0).at(0).toUrl().toLocalFile().endsWith(QStringLiteral("/chart.png")));
    // Still the name from the earlier save. Had Return pressed save on the first row, this would
    // have become that row's name.
    EXPECT_EQ(suggested, QStringLiteral("a_b_c.txt"));
    // Return and Space must act on the row's button and not close the sheet.
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(AttachmentHub, SavesScreenshotsInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (const AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // Set before open(), so each new sheet is built under the palette it is pictured in.
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(appearance));
        open();
        // Gives the sheet a moment to lay out and paint before it is captured.
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/attachments-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace attachment_hub_view_test
