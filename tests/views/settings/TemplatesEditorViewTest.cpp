// The Composing page's templates and booking link used by typing and clicks: templates stored a
// moment after typing pauses (on the test clock), at once on add and delete and when the settings
// close, read back by a new sheet, and never written over an unreadable file; the booking link and
// its intro line stored as typed, with the preview compose would insert.
#include "views/settings/TemplatesEditorView.h"
#include "ScreenshotCheck.h"
#include "views/kit/ViewEnvironment.h"

#include "../../support/AppFolderFiles.h"
#include "../../support/KeptSettings.h"
#include "platform/Clock.h"
#include "services/store/MailStore.h"
#include "services/workspace/BookingSettings.h"
#include "views/settings/AppSettingsSheet.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>

namespace templates_editor_view_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const QString bookingURLKey = QStringLiteral("tavixmail.bookingURL");
const QString bookingBlurbKey = QStringLiteral("tavixmail.bookingBlurb");

// Runs queued events, then the deletions asked for with deleteLater(), which processEvents() does
// not carry out when called outside an event loop. The second pass handles whatever those
// deletions queued in turn.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A null or hidden widget is reported as a failure here, with its object name, instead of being
// clicked. An ASSERT returns from this helper alone, so the calling test carries on after it.
void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

// Goes through the field's own key handling, so it counts as an edit by the user, unlike clear()
// or setText(). It works for line edits and plain text edits alike.
void selectAllAndErase(QWidget *field)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

// A null card gives null, so card() with an index past the end can be passed straight in and
// click() then reports the missing widget.
template <typename T>
T *in(QWidget *card, const char *name)
{
    return card ? card->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

class ComposingPage : public testing::Test {
protected:
    void SetUp() override
    {
        // The test clock has to be in place before open() builds the sheet, so that the save delay
        // is measured on it and moves only through wait().
        Clock::setShared(&clock);
        removeStoreFile(templatesFile());
        (void)TemplateStore::load();
    }
    void TearDown() override
    {
        // The sheet goes first: closing it may still store a waiting edit, which would bring the
        // templates file back if the file had been removed already. The shared clock is taken away
        // only once nothing on the sheet can use it.
        sheet.reset();
        Clock::setShared(nullptr);
        removeStoreFile(templatesFile());
        (void)TemplateStore::load();
    }
    static QString templatesFile() { return storePath(QStringLiteral("templates.json")); }

    // Can be called again while a sheet is open: the new sheet is built first and the old one
    // destroyed by the assignment. `templates` and `booking` are then looked up afresh, as the
    // earlier pointers belonged to the old sheet.
    void open()
    {
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        click(sheet->pageButton(SettingsPage::composing));
        templates = sheet->findChild<TemplatesEditorView *>();
        booking = sheet->findChild<BookingLinkEditorView *>();
        ASSERT_NE(templates, nullptr);
        ASSERT_NE(booking, nullptr);
    }
    // Asks for the cards on each call because adding and deleting change the list. After card 0 is
    // deleted, card(0) is the one that used to be card 1.
    QWidget *card(int index) const
    {
        const QList<QWidget *> cards = templates->cards();
        return index < cards.size() ? cards[index] : nullptr;
    }
    // Moves the test clock on and lets the woken save run.
    void wait(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    // Reads the file itself and not the editor or the store, so the tests see what has really been
    // written. Text that isn't valid JSON gives an empty list, just as an empty array does.
    static QList<MailTemplate> stored()
    {
        QList<MailTemplate> read;
        for (const QJsonValue &value : QJsonDocument::fromJson(readFile(templatesFile())).array())
            read.append(MailTemplate::fromJson(value));
        return read;
    }

    // Members are destroyed in reverse order, so the sheet goes before the store it was built
    // over, and these settings go last.
    const KeptSettings kept{appearanceSetting, bookingURLKey, bookingBlurbKey};
    TestClock clock;
    MailStore store{nullptr};
    std::unique_ptr<AppSettingsSheet> sheet;
    // Both editors are owned by the sheet, so these pointers are stale after sheet.reset() until
    // the next open().
    TemplatesEditorView *templates = nullptr;
    BookingLinkEditorView *booking = nullptr;
};

} // namespace

TEST_F(ComposingPage, TypingIsStoredOnceItPausesAndANewSheetReadsItBack)
{
    open();
    EXPECT_TRUE(templates->cards().isEmpty());
    click(templates->addButton());
    ASSERT_EQ(templates->cards().size(), 1);
    // Adding is stored at once.
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].name, "New template");
    EXPECT_TRUE(stored()[0].subject.isEmpty());
    EXPECT_TRUE(stored()[0].body.isEmpty());

    QLineEdit *name = in<QLineEdit>(card(0), "templateName");
    click(name);
    selectAllAndErase(name);
    QTest::keyClicks(name, QStringLiteral("Thanks"));
    click(in<QLineEdit>(card(0), "templateSubject"));
    QTest::keyClicks(in<QLineEdit>(card(0), "templateSubject"), QStringLiteral("Re: your order"));
    auto *body = in<QPlainTextEdit>(card(0), "templateBody");
    click(body);
    QTest::keyClicks(body, QStringLiteral("Hi {{firstName}},"));
    // Return starts a new block in the text edit, which toPlainText() gives as the "\n" expected
    // in the stored body.
    QTest::keyClick(body, Qt::Key_Return);
    QTest::keyClicks(body, QStringLiteral("thank you."));
    // Nothing is written while typing goes on, however long.
    EXPECT_EQ(stored()[0].name, "New template");
    // Each keystroke restarts the delay. After this half, the typing of " Bye" and the next half
    // plus 10 ms, more than a whole delay has passed since the earlier text but only about half
    // since the last key, so nothing is stored yet. This needs a saveDelay above 20 ms.
    wait(TemplatesEditorView::saveDelay / 2);
    QTest::keyClicks(body, QStringLiteral(" Bye"));
    wait(TemplatesEditorView::saveDelay / 2 + std::chrono::milliseconds(10));
    EXPECT_EQ(stored()[0].name, "New template");
    wait(TemplatesEditorView::saveDelay);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].name, "Thanks");
    EXPECT_EQ(stored()[0].subject, "Re: your order");
    EXPECT_EQ(stored()[0].body, "Hi {{firstName}},\nthank you. Bye");
    EXPECT_FALSE(templates->hasPendingSave());

    // A keystroke right before the settings close is kept too.
    QTest::keyClicks(in<QLineEdit>(card(0), "templateSubject"), QStringLiteral("!"));
    sheet.reset();
    EXPECT_EQ(stored()[0].subject, "Re: your order!");

    open();
    ASSERT_EQ(templates->cards().size(), 1);
    EXPECT_EQ(in<QLineEdit>(card(0), "templateName")->text(), "Thanks");
    EXPECT_EQ(in<QLineEdit>(card(0), "templateSubject")->text(), "Re: your order!");
    EXPECT_EQ(in<QPlainTextEdit>(card(0), "templateBody")->toPlainText(), "Hi {{firstName}},\nthank you. Bye");
}

TEST_F(ComposingPage, DeletingStoresAtOnceAndTheLastLeavesAnEmptyList)
{
    open();
    click(templates->addButton());
    click(templates->addButton());
    ASSERT_EQ(stored().size(), 2);
    EXPECT_NE(stored()[0].id, stored()[1].id);
    // Taken before the delete, because the second template is at index 0 afterwards and only its
    // id can show that the right one was kept.
    const QUuid second = stored()[1].id;
    // An edit still waiting goes out with the delete.
    QTest::keyClicks(in<QLineEdit>(card(1), "templateName"), QStringLiteral(" 2"));
    click(in<QAbstractButton>(card(0), "deleteTemplate"));
    ASSERT_EQ(templates->cards().size(), 1);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].id, second);
    EXPECT_EQ(stored()[0].name, "New template 2");
    click(in<QAbstractButton>(card(0), "deleteTemplate"));
    EXPECT_TRUE(templates->cards().isEmpty());
    // Compares the whole document because stored() would also be empty for a broken file. The file
    // has to hold an empty array.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(templatesFile())), QJsonDocument(QJsonArray()));
}

TEST_F(ComposingPage, AnUnreadableTemplatesFileIsNeverWrittenOver)
{
    // The object and the array are never closed, so this can't be parsed as JSON. It is written
    // before open(), so the new sheet meets it on its first read.
    const QByteArray unreadable = "[{\"id\": \"not a template\"";
    writeFile(templatesFile(), unreadable);
    open();
    EXPECT_TRUE(templates->cards().isEmpty());
    auto *problem = sheet->findChild<QLabel *>(QStringLiteral("templatesProblem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), "Couldn't read saved templates. The templates file was left unchanged.");

    // Goes through each way of saving in turn: adding, a pause after typing, deleting and closing
    // the sheet. The wait is twice the delay, so a save that was wrongly scheduled would have run
    // by then.
    click(templates->addButton());
    QTest::keyClicks(in<QLineEdit>(card(0), "templateName"), QStringLiteral("x"));
    wait(TemplatesEditorView::saveDelay * 2);
    click(in<QAbstractButton>(card(0), "deleteTemplate"));
    sheet.reset();
    EXPECT_EQ(readFile(templatesFile()), unreadable);
}

TEST_F(ComposingPage, TheBookingLinkAndIntroAreStoredAsTypedAndPreviewedTrimmed)
{
    // With neither setting stored, the fields show their defaults: no link, and the built-in intro
    // line.
    UserDefaults::standard().remove(bookingURLKey);
    UserDefaults::standard().remove(bookingBlurbKey);
    open();
    QLineEdit *url = booking->urlField();
    QLineEdit *blurb = booking->blurbField();
    EXPECT_TRUE(url->text().isEmpty());
    EXPECT_EQ(blurb->text(), "Grab a time that works for you here:");
    EXPECT_FALSE(booking->preview()->isVisible());

    // Only spaces are no link.
    click(url);
    QTest::keyClicks(url, QStringLiteral("  "));
    EXPECT_EQ(BookingSettings::url(), "  ");
    EXPECT_FALSE(booking->preview()->isVisible());
    // These keys follow the two spaces already typed, so the stored link has two spaces in front
    // and one behind. Only the preview drops them.
    QTest::keyClicks(url, QStringLiteral("https://cal.example/ada "));
    EXPECT_EQ(BookingSettings::url(), "  https://cal.example/ada ");
    EXPECT_TRUE(booking->preview()->isVisible());
    EXPECT_EQ(booking->preview()->text(), "Preview: Grab a time that works for you here: https://cal.example/ada");

    click(blurb);
    selectAllAndErase(blurb);
    // An intro erased by the user is stored as empty and does not fall back to the default line.
    // The preview then starts with the link, without a leading space.
    EXPECT_EQ(BookingSettings::blurb(), "");
    EXPECT_EQ(booking->preview()->text(), "Preview: https://cal.example/ada");
    QTest::keyClicks(blurb, QStringLiteral("Book me:"));
    EXPECT_EQ(BookingSettings::insertionText(), "Book me: https://cal.example/ada");

    sheet.reset();
    open();
    EXPECT_EQ(booking->urlField()->text(), "  https://cal.example/ada ");
    EXPECT_EQ(booking->blurbField()->text(), "Book me:");
    EXPECT_EQ(booking->preview()->text(), "Preview: Book me: https://cal.example/ada");
}

TEST_F(ComposingPage, SavesScreenshotsInBothAppearances)
{
    // Saved before open(), since the sheet reads the templates when it is built. One template is
    // filled in and the other has only a name, so the picture shows both kinds of card.
    TemplateStore::save({MailTemplate{QUuid::createUuid(), QStringLiteral("Thanks"), QStringLiteral("Re: your order"),
                                      QStringLiteral("Hi {{firstName}},\nthank you for your order.")},
                         MailTemplate{QUuid::createUuid(), QStringLiteral("Intro"), QString(), QString()}});
    BookingSettings::setUrl(QStringLiteral("https://cal.example/ada"));
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        store.setAppearance(appearance);
        open();
        sheet->resize(620, 900);
        // Scrolled to the Templates and Booking link cards, below the page's other cards.
        auto *area = sheet->findChild<QScrollArea *>(QStringLiteral("settingsPageContent"));
        ASSERT_NE(area, nullptr);
        // This waits in real time, which the test clock doesn't affect. The resized page needs its
        // final layout before the scroll positions below mean anything.
        QTest::qWait(100);
        area->ensureWidgetVisible(booking, 0, 24);
        // Scrolls on from where the booking card left the page, so the templates card has the last
        // word on the position.
        area->ensureWidgetVisible(templates, 0, 60);
        QTest::qWait(50);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-templates-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace templates_editor_view_test
