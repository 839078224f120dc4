// The settings window driven by clicks: its page list, status line and Done, the Accounts card in
// its three states, the storage card's cache clearing and folder opening, and the About card.
#include "views/settings/AppSettingsSheet.h"
#include "ScreenshotCheck.h"

#include "../../support/FakeAccountSecrets.h"
#include "../../support/KeptSettings.h"
#include "../../support/WholeText.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "platform/AppSupport.h"
#include "platform/UserDefaults.h"
#include "services/store/MailStore.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/SettingsSection.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace app_settings_sheet_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

const QString demoOptInSetting = QStringLiteral("tavixmail.demoOptIn");
const QString cacheCleared = QStringLiteral("Attachment cache cleared. Bodies stay in the message cache.");
const QString cacheNotCleared = QStringLiteral("Couldn't clear the attachment cache. The attachments "
                                               "folder could not be emptied.");

// Takes the result of find directly, so a missing or hidden button is reported here. A failed
// ASSERT leaves only this helper and the calling test goes on, so cleanup after a click still
// runs.
void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Lets replaced content go away and queued rebuilds run.
void settle()
{
    // Plain processEvents does not carry out deleteLater requests, so they are sent by hand in
    // between. The first pass runs queued rebuilds that may drop old widgets, and the last one
    // handles whatever the deletions posted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

MailAccount account(const char *name, const char *email, MailProvider provider)
{
    // A fresh id on every call keeps two accounts apart even if their other values match.
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = QString::fromUtf8(email),
                              .displayName = QString::fromUtf8(name),
                              .provider = provider});
}

// Tests set up the store first, then call open, and reach the sheet through find and showPage,
// which see only what is visible to a person.
class SettingsSheetFixture : public testing::Test {
protected:
    AppSettingsSheet &open()
    {
        // Calling this again builds a new sheet on the same store and then destroys the old one,
        // so pointers into the earlier sheet must not be used afterwards.
        sheet = std::make_unique<AppSettingsSheet>(store);
        sheet->show();
        return *sheet;
    }
    template <typename T = QAbstractButton>
    T *find(const QString &name) const
    {
        // Hidden matches are skipped, since a replaced page can still be in the tree until its
        // deletion runs. The nullptr for no visible match lets tests check that something is not
        // offered.
        for (T *found : sheet->findChildren<T *>(name)) {
            if (found->isVisible())
                return found;
        }
        return nullptr;
    }
    void showPage(SettingsPage page)
    {
        click(sheet->pageButton(page));
        // The page's cards may be exchanged through queued events, so these are run before the
        // page is checked or searched.
        settle();
        ASSERT_EQ(sheet->page(), page);
    }
    bool statusLineShown() const { return find<QWidget>(QStringLiteral("statusLine")) != nullptr; }
    QStringList accountRowNames() const
    {
        QStringList names;
        // Rows come in child order, which is what lets tests compare the names as an ordered list.
        for (const AccountRow *row : sheet->findChildren<AccountRow *>())
            if (row->isVisible())
                names.append(row->nameText());
        return names;
    }

    // Declared first, so it is set up before the store and sheet exist and destroyed after both
    // are gone.
    const test::KeptSettings kept{demoOptInSetting, test::appearanceSetting};
    MailStore store{nullptr};
    std::unique_ptr<AppSettingsSheet> sheet;
};

// The application folder of a test of its own, restored afterwards.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString &path) : m_saved(qgetenv("XDG_DATA_HOME"))
    {
        // On Linux this variable names the base folder for user data, so the application folder
        // moves with it. The old value was already saved in the initializer.
        qputenv("XDG_DATA_HOME", path.toLocal8Bit());
    }
    // If the variable was not set before, it ends up set but empty, which the XDG rules treat the
    // same as unset.
    ~ScopedDataHome() { qputenv("XDG_DATA_HOME", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

TEST_F(SettingsSheetFixture, OpensOnAppearanceAndShowsEachPageWithItsCards)
{
    open();
    EXPECT_EQ(sheet->page(), SettingsPage::appearance);
    EXPECT_THAT(sheet->sectionTitles(), ElementsAre("Appearance"));
    EXPECT_FALSE(statusLineShown());
    EXPECT_GE(sheet->width(), AppSettingsSheet::minimumSheetSize.width());

    // Appearance comes last because the sheet opens on it: by then another page is shown, so
    // returning to it is a real change. It also leaves the sheet there for the check after the
    // loop.
    const struct {
        SettingsPage page;
        QStringList cards;
    } pages[] = {
        {SettingsPage::mail, {"Mail & Sync"}},
        {SettingsPage::privacy, {"Productivity & Privacy", "Privacy & Storage"}},
        {SettingsPage::ai, {"AI"}},
        {SettingsPage::mcp, {"Grok / MCP"}},
        {SettingsPage::composing, {"Signatures & Snippets", "Templates", "Booking link"}},
        {SettingsPage::rules, {"Rules"}},
        {SettingsPage::accounts, {"Accounts", "Google OAuth"}},
        {SettingsPage::shortcuts, {"Keyboard shortcuts"}},
        {SettingsPage::about, {"About"}},
        {SettingsPage::appearance, {"Appearance"}},
    };
    for (const auto &expected : pages) {
        showPage(expected.page);
        EXPECT_EQ(sheet->sectionTitles(), expected.cards) << rawValue(expected.page).toStdString();
    }

    // Choosing the page already shown keeps its cards as they are.
    QWidget *shown = sheet->findChild<QWidget *>(QStringLiteral("settingsTab"));
    click(sheet->pageButton(SettingsPage::appearance));
    settle();
    // The same pointer means that the page was not rebuilt; a rebuild would have put a new widget
    // under this name.
    EXPECT_EQ(sheet->findChild<QWidget *>(QStringLiteral("settingsTab")), shown);
}

TEST_F(SettingsSheetFixture, ShowsEveryPageTitleWholeAtTheMinimumWidth)
{
    open().resize(AppSettingsSheet::minimumSheetSize);
    settle();
    for (const SettingsPage page : allSettingsPages) {
        QAbstractButton *button = sheet->pageButton(page);
        // A button narrower than its size hint would have to cut its title.
        EXPECT_GE(button->width(), button->sizeHint().width()) << rawValue(page).toStdString();
    }
}

// Every text of every page is shown whole, wrapped to as many lines as it needs and never cut at
// the page's edge, at the sheet's first size and at its smallest; in demo mode and with no rule,
// so the Accounts page's demo caption and the Rules page's empty state are among them.
TEST_F(SettingsSheetFixture, ShowsEveryTextOfEveryPageWholeAtTheIdealAndTheSmallestSize)
{
    // The rules key is put under KeptSettings before it is removed, and the removal comes before
    // the sheet opens, so the Rules page is built with nothing to list.
    const test::KeptSettings rules{QStringLiteral("tavixmail.rules")};
    UserDefaults::standard().remove(QStringLiteral("tavixmail.rules"));
    store.enableDemoMode();
    open();
    for (const QSize size : {AppSettingsSheet::idealSheetSize, AppSettingsSheet::minimumSheetSize}) {
        sheet->resize(size);
        for (const SettingsPage page : allSettingsPages) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(rawValue(page)).arg(size.width()).arg(size.height()).toStdString());
            showPage(page);
            QWidget *content = find<QWidget>(QStringLiteral("settingsTab"));
            ASSERT_NE(content, nullptr);
            // Counts the labels really tested, so a page on which every label was skipped fails
            // instead of passing unseen.
            int checked = 0;
            for (const QLabel *label : content->findChildren<QLabel *>()) {
                // Symbols, one-line ellipsised texts and empty status lines have no text to wrap.
                if (!label->isVisible() || label->text().isEmpty() || qobject_cast<const ElidedLabel *>(label))
                    continue;
                EXPECT_TRUE(test::showsWholeText(label));
                ++checked;
            }
            EXPECT_GT(checked, 0);
            // The page is no wider than the room it has: nothing is cut at its right edge.
            EXPECT_LE(content->width(), content->parentWidget()->width());
        }
    }
}

TEST_F(SettingsSheetFixture, DoneOrEscapeClosesAndTheNextOpeningStartsAfresh)
{
    open();
    showPage(SettingsPage::privacy);
    // Produces a status line first, so that the next opening has something it must not carry over.
    click(find(QStringLiteral("clearAttachmentCache")));
    ASSERT_TRUE(statusLineShown());
    click(find(QStringLiteral("doneButton")));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    // This is a new sheet, so neither the privacy page nor the message from the last one may come
    // back.
    open();
    EXPECT_EQ(sheet->page(), SettingsPage::appearance);
    EXPECT_FALSE(sheet->statusMessage().has_value());
    EXPECT_FALSE(statusLineShown());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SettingsSheetFixture, KeepsTheStatusLineAcrossPagesAndReportsEachClearingOfTheCache)
{
    const QString folder = AppSupport::filePath(QStringLiteral("attachments"));
    MailAttachment file{.id = QStringLiteral("a1"), .filename = QStringLiteral("a.pdf")};
    AttachmentStore::save(QStringLiteral("message-1"), file, QByteArrayLiteral("pdf bytes"));
    // Makes sure there is a file to clear; otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(AttachmentStore::fileExists(QStringLiteral("message-1"), QStringLiteral("a1")));

    open();
    showPage(SettingsPage::privacy);
    EXPECT_EQ(find<QLabel>(QStringLiteral("dataFolderPath"))->text(), AppSupport::rootDirectory());
    // Twice in a row: the second finds an empty folder and succeeds as well.
    for (int round = 0; round < 2; ++round) {
        click(find(QStringLiteral("clearAttachmentCache")));
        EXPECT_EQ(sheet->statusMessage(), cacheCleared) << round;
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // Clearing must leave the folder itself in place but with nothing in it, and hidden
        // entries are counted too.
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
    EXPECT_FALSE(AttachmentStore::fileExists(QStringLiteral("message-1"), QStringLiteral("a1")));
    ASSERT_TRUE(statusLineShown());
    EXPECT_EQ(find<QLabel>(QStringLiteral("statusText"))->text(), cacheCleared);

    // The status line belongs to the sheet and not to the page that caused it, so the message has
    // to outlast the change to About.
    showPage(SettingsPage::about);
    EXPECT_TRUE(statusLineShown());
    EXPECT_EQ(find<QLabel>(QStringLiteral("statusText"))->text(), cacheCleared);
}

TEST_F(SettingsSheetFixture, ClearsALinkInPlaceOfTheCacheFolderWithoutTouchingWhatItPointsTo)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString keep = elsewhere.filePath(QStringLiteral("keep.txt"));
    {
        QFile file(keep);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    // The parent folder must exist before a link can be made in it.
    AppSupport::ensureDirectory();
    const QString folder = AppSupport::filePath(QStringLiteral("attachments"));
    // QFile::link does not overwrite, so any attachments folder left by an earlier test has to go
    // first.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));

    open();
    showPage(SettingsPage::privacy);
    click(find(QStringLiteral("clearAttachmentCache")));
    EXPECT_EQ(sheet->statusMessage(), cacheCleared);
    // Clearing must remove the link and not follow it: the file behind it survives, and a real
    // folder stands where the link was.
    EXPECT_TRUE(QFile::exists(keep));
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(SettingsSheetFixture, SaysSoWhenTheCacheFolderCannotBeMade)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // A file where the data folder's parent should be: nothing can be made below it, even by root.
    const QString blocker = scratch.filePath(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Set before the sheet is opened and used, so the data folder would have to lie below a plain
    // file. The failure therefore comes from the file system itself and needs no fake.
    const ScopedDataHome home(blocker + QStringLiteral("/data"));

    open();
    showPage(SettingsPage::privacy);
    click(find(QStringLiteral("clearAttachmentCache")));
    EXPECT_EQ(sheet->statusMessage(), cacheNotCleared);
    EXPECT_EQ(find<QLabel>(QStringLiteral("statusText"))->text(), cacheNotCleared);
}

TEST_F(SettingsSheetFixture, OpensTheDataFolderThroughTheDesktop)
{
    QList<QUrl> opened;
    // folderOpener returns a reference to the opener shared by all sheets, so exchange installs
    // the recorder and keeps the old one in a single step. The recorder answers false, as a
    // desktop that refuses would.
    AppSettingsSheet::FolderOpener saved = std::exchange(AppSettingsSheet::folderOpener(), [&](const QUrl &url) {
        opened.append(url);
        return false;
    });
    open();
    showPage(SettingsPage::privacy);
    click(find(QStringLiteral("openDataFolder")));
    // Put back straight after the click, because the recorder refers to a local list that ends
    // with this test.
    AppSettingsSheet::folderOpener() = saved;
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile(AppSupport::rootDirectory())));
    // The desktop's refusal is not reported.
    EXPECT_FALSE(sheet->statusMessage().has_value());
}

TEST_F(SettingsSheetFixture, OffersOnlyTheWayOutOfDemoMailAndThenSaysNoAccountIsConnected)
{
    store.enableDemoMode();
    open();
    showPage(SettingsPage::accounts);
    EXPECT_EQ(find<QLabel>(QStringLiteral("demoNote"))->text(),
              QStringLiteral("Using demo mail. Add a real account to sync your inbox."));
    // Demo accounts must not appear as rows, since these could be taken for real ones; the note
    // stands in their place.
    EXPECT_TRUE(accountRowNames().isEmpty());
    EXPECT_NE(find(QStringLiteral("addAccount")), nullptr);

    // Leaving demo mode changes the store while the card is shown, so the card must rebuild itself
    // from three parts to two: the empty note and the add button.
    click(find(QStringLiteral("exitDemoMode")));
    settle();
    EXPECT_FALSE(store.usingDemoAccounts());
    EXPECT_EQ(find<QLabel>(QStringLiteral("demoNote")), nullptr);
    EXPECT_EQ(find(QStringLiteral("exitDemoMode")), nullptr);
    ASSERT_NE(find<QLabel>(QStringLiteral("noAccounts")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("noAccounts"))->text(), QStringLiteral("No accounts connected yet."));
    EXPECT_NE(find(QStringLiteral("addAccount")), nullptr);
}

TEST_F(SettingsSheetFixture, ListsTheAccountsAndOpensEachInItsEditorInsideTheSheet)
{
    store.setAccounts({account("Ada", "ada@example.test", MailProvider::gmail),
                       account("Bob", "bob@example.test", MailProvider::icloud)});
    open();
    showPage(SettingsPage::accounts);
    EXPECT_THAT(accountRowNames(), ElementsAre("Ada", "Bob"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("noAccounts")), nullptr);

    // The list follows the store while it is shown.
    store.setAccounts({store.accounts().at(1)});
    settle();
    EXPECT_THAT(accountRowNames(), ElementsAre("Bob"));

    click(find<AccountRow>(QStringLiteral("accountRow")));
    settle();
    ASSERT_NE(sheet->accountEditor(), nullptr);
    EXPECT_TRUE(sheet->accountEditor()->isVisible());
    // While the editor is shown, Done is out of reach and Back is the way to the list; Done
    // returns once the editor has closed.
    EXPECT_EQ(find(QStringLiteral("doneButton")), nullptr);
    click(find(QStringLiteral("backButton")));
    settle();
    EXPECT_EQ(sheet->accountEditor(), nullptr);
    EXPECT_THAT(accountRowNames(), ElementsAre("Bob"));
    EXPECT_NE(find(QStringLiteral("doneButton")), nullptr);

    // The editor's own ending takes it away as well: here the account deleted from it.
    test::FakeAccountSecrets secrets;
    // Installed before the deletion, so that account secrets are looked up in the fake. The guard
    // is declared after the fake and so runs first, letting go of it before it is destroyed.
    AccountStore::resetForTests(&secrets);
    const auto restoreSecrets = qScopeGuard([] { AccountStore::resetForTests(); });
    click(find<AccountRow>(QStringLiteral("accountRow")));
    ASSERT_NE(sheet->accountEditor(), nullptr);
    click(sheet->accountEditor()->deleteButton());
    // Deleting asks first: the click on the delete button only brings up this question, and the
    // account goes after its confirm button is pressed.
    QMessageBox *question = sheet->accountEditor()->deleteConfirmation();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton *>(QStringLiteral("confirmDeleteButton")), Qt::LeftButton);
    settle();
    // The deletion may finish after settle returns, so the editor gets up to two seconds to
    // disappear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->accountEditor() == nullptr; }, 2000));
    EXPECT_TRUE(store.accounts().isEmpty());
    EXPECT_EQ(sheet->page(), SettingsPage::accounts);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(SettingsSheetFixture, AddAccountClosesTheSheetBeforeAskingForTheAddAccountFlow)
{
    open();
    showPage(SettingsPage::accounts);
    // Starts without a value, so a sheet that never emits finished fails the comparison with false
    // instead of passing as \"not yet asked\".
    std::optional<bool> askedWhenClosed;
    // Reads the store's flag at the moment the sheet closes. False here and true after the click
    // prove the order: close first, then ask for the add-account flow.
    QObject::connect(sheet.get(), &QDialog::finished, [&] { askedWhenClosed = store.showAddAccount(); });
    click(find(QStringLiteral("addAccount")));
    EXPECT_EQ(askedWhenClosed, false);
    EXPECT_TRUE(store.showAddAccount());
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SettingsSheetFixture, ShowsTheApplicationVersionOrOnePointZero)
{
    // The version belongs to the whole process, so it is saved here and put back after the last
    // case.
    const QString saved = QCoreApplication::applicationVersion();
    const struct {
        const char *version;
        const char *shown;
    } cases[] = {{"", "Version 1.0"}, {"  ", "Version 1.0"}, {"2.4.1", "Version 2.4.1"}};
    // A blank version counts as none: both the empty text and two spaces give \"Version 1.0\",
    // while \"2.4.1\" is shown unchanged. Every case opens a new sheet after setting its version.
    for (const auto &c : cases) {
        QCoreApplication::setApplicationVersion(QString::fromUtf8(c.version));
        open();
        showPage(SettingsPage::about);
        EXPECT_EQ(find<QLabel>(QStringLiteral("versionText"))->text(), QString::fromUtf8(c.shown)) << c.version;
    }
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(SettingsSheetFixture, FollowsAThemeChosenWhileItIsOpen)
{
    // Starts from dark explicitly, so that choosing light below is a real change whatever
    // appearance was stored before.
    store.setAppearance(AppAppearance::dark);
    open();
    showPage(SettingsPage::accounts);
    EXPECT_EQ(ViewEnvironment::palette(sheet.get()), ThemePalette::dark());
    store.setAppearance(AppAppearance::light);
    // The new palette is checked only after queued rebuilds have run and the replaced widgets are
    // gone.
    settle();
    EXPECT_EQ(ViewEnvironment::palette(sheet.get()), ThemePalette::light());
    // Rebuilt in the new colours, on the page it showed.
    EXPECT_EQ(sheet->page(), SettingsPage::accounts);
    EXPECT_EQ(sheet->palette().color(QPalette::Window), ThemePalette::light().surface);
}

TEST_F(SettingsSheetFixture, SavesScreenshotsOfTheAccountsPageInBothAppearances)
{
    store.setAccounts({account("Ada Lovelace", "ada@example.test", MailProvider::gmail),
                       account("Work", "bob@example.test", MailProvider::icloud)});
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        // Set before open, so each picture shows a sheet built in its appearance from the start
        // and not one recoloured while shown.
        store.setAppearance(appearance);
        open();
        showPage(SettingsPage::accounts);
        // Gives layout and painting 100 ms of event loop before the picture is taken.
        QTest::qWait(100);
        const QString path =
            QStringLiteral(TAVIX_SCREENSHOT_DIR "/settings-accounts-") + rawValue(appearance) + QStringLiteral(".png");
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(*sheet, path, tavix::ViewEnvironment::palette(&*sheet)));
    }
}

} // namespace app_settings_sheet_test
