// A launch over saved files: what the window draws before the cached mail is in, and when the web
// engine starts.
#include "app/MainWindow.h"

#include "FakeAccountSecrets.h"
#include "ListMail.h"
#include "WebPageWait.h"

#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"

#include <gmock/gmock.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QTest>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace main_window_launch_test {

using namespace tavix;
using namespace tavix::test;

// The texts of an empty state's labels, one after the other.
QString textsOf(const QWidget *empty)
{
    QStringList texts;
    for (const QLabel *label : empty->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts.join(u' ');
}

// Notes which screens were drawn, paint by paint, until the list first draws rows.
class PaintedScreens : public QObject {
public:
    // Installed on the application, the filter sees the paint events of child widgets too,
    // including those created after this object.
    explicit PaintedScreens(MainWindow &window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintedScreens() override { qApp->removeEventFilter(this); }

    // The names of what was drawn: "onboarding", "emptyState: <its texts>", "placeholder", "rows".
    const std::set<QString> &seen() const { return m_seen; }
    // Counts the paint events of this window's widgets, so a caller can tell that a new one has
    // come since it last looked.
    int paints() const { return m_paints; }
    bool rowsPainted() const { return m_seen.count(QStringLiteral("rows")) > 0; }
    // Whether the web engine had started when the rows were first drawn.
    bool engineStartedAtRows() const { return m_engineAtRows; }
    bool browserPaneAtRows() const { return m_browserPaneAtRows; }

protected:
    // Looks at a paint event before its widget handles it and only takes notes. A screen is
    // recognised by the painted widget being the screen itself or something inside it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // Other top-level windows, such as menus or tooltips, do not count.
        if (widget->window() != &m_window)
            return false;
        ++m_paints;
        // A missing part is simply not a match, so the lookups below may come back null while the
        // window shows another screen.
        const auto within = [widget](const QWidget *part) { return part && (part == widget || part->isAncestorOf(widget)); };
        if (within(m_window.findChild<QWidget *>(QStringLiteral("onboarding"))))
            m_seen.insert(QStringLiteral("onboarding"));
        if (within(m_window.findChild<QWidget *>(QStringLiteral("launchPlaceholder")))
            || within(m_window.findChild<QWidget *>(QStringLiteral("listPlaceholder"))))
            m_seen.insert(QStringLiteral("placeholder"));
        MessageListView *list = m_window.messageList();
        if (TavixEmptyState *empty = list->emptyState(); within(empty))
            m_seen.insert(QStringLiteral("emptyState: ") + textsOf(empty));
        // An empty viewport being painted is not enough, the model must hold messages. The last
        // condition lets this run once, so the two flags keep the state of the first paint with
        // rows.
        if (widget == list->list()->viewport() && list->model().messageCount() > 0 && !rowsPainted()) {
            m_seen.insert(QStringLiteral("rows"));
            m_engineAtRows = m_window.webEngineStarted();
            m_browserPaneAtRows = m_window.browserPanel() != nullptr;
        }
        // Never swallows the event, or the widget would not be painted.
        return false;
    }

private:
    MainWindow &m_window;
    std::set<QString> m_seen;
    int m_paints = 0;
    bool m_engineAtRows = false;
    bool m_browserPaneAtRows = false;
};

// A saved file that reads slowly: replaced by a pipe of the same name, whose reader waits until
// the test hands the file's bytes over.
class HeldFile {
public:
    // Takes the file's bytes into memory, then puts a named pipe in its place. If the pipe cannot
    // be made, held() is false and the file is gone, so tests check held() before they rely on it.
    explicit HeldFile(const QString &path) : m_path(path.toStdString())
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            m_bytes = file.readAll();
        file.close();
        QFile::remove(path);
        m_held = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    // Hands the bytes over even if the test ended early, so a reader is not left waiting, and
    // joins the thread because destroying a joinable one ends the process.
    ~HeldFile()
    {
        release();
        if (m_writer.joinable())
            m_writer.join();
    }
    bool held() const { return m_held; }
    // Returns at once; a thread does the writing, since the reader may not have opened the pipe
    // yet. A second call does nothing while that thread is unjoined, so the destructor can call
    // this too.
    void release()
    {
        if (!m_held || m_writer.joinable())
            return;
        m_writer = std::thread([this] {
            // Opened once the reader waits on the other end; given up after a while without one.
            int fd = -1;
            // 3000 tries, 10 ms apart, give a reader about 30 seconds to turn up.
            for (int attempt = 0; attempt < 3000 && fd < 0; ++attempt) {
                // Opening a pipe for writing without blocking fails while nobody has it open for
                // reading. A blocking open would wait forever for a reader that never comes, and
                // so would the join.
                fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // A write may take only part of the bytes, so the loop goes on from where the last one
            // stopped. The descriptor blocks again by now, so a full pipe makes the thread wait
            // for the reader instead of failing.
            for (qsizetype written = 0; written < m_bytes.size();) {
                const ssize_t step = ::write(fd, m_bytes.constData() + written, size_t(m_bytes.size() - written));
                if (step <= 0)
                    break;
                written += step;
            }
            ::close(fd);
        });
    }

private:
    std::string m_path;
    QByteArray m_bytes;
    bool m_held = false;
    std::thread m_writer;
};

// Starts each test with an empty support directory and account passwords held by a fake. Saved
// files must be placed before the test makes its store, as a real launch would find them.
class MainWindowLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        AccountStore::resetForTests(&secrets);
    }
    void TearDown() override
    {
        // The account store was given the address of the fixture's fake secrets, so it has to let
        // go of them before the fixture is destroyed.
        AccountStore::resetForTests(nullptr);
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }
    // An account whose servers refuse at once, with its cached inbox.
    void placeSavedMail(const QList<MailMessage> &messages)
    {
        const QList<MailAccount> accounts{MailAccount::make({.id = adaAccount,
                                                             .email = QStringLiteral("ada@example.org"),
                                                             .displayName = QStringLiteral("Ada"),
                                                             .imapHost = QStringLiteral("127.0.0.1"),
                                                             .imapPort = 1})};
        AccountStore::save(accounts);
        AccountStore::resetForTests(&secrets);
        ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), accounts.first(), accounts), std::nullopt);
        MessageCache::save(messages);
    }
    // Builds messages with the ids INBOX:1, INBOX:2 and so on, with offsets of 60, 120 and up to
    // 1800 for thirty of them. The last test relies on the first message taking the top row.
    static QList<MailMessage> inbox(int count)
    {
        QList<MailMessage> messages;
        for (int i = 0; i < count; ++i)
            messages.append(listMail(QStringLiteral("INBOX:%1").arg(i + 1).toLatin1().constData(), adaAccount,
                                     MailFolder::inbox, 60.0 * (i + 1)));
        return messages;
    }

    FakeAccountSecrets secrets;
};

TEST_F(MainWindowLaunch, AReturningUserSeesNeitherTheFirstRunPageNorAnEmptyInboxBeforeTheCachedRows)
{
    placeSavedMail(inbox(30));
    MailStore store;
    MainWindow window(store);
    PaintedScreens screens(window);
    // The files become pipes after the store and window are built but before the window is shown;
    // the test relies on neither having read them by then. Declared last, they are destroyed
    // first, so an early return still hands the bytes over while the store exists.
    HeldFile accounts(AppSupport::filePath(QStringLiteral("accounts.json")));
    HeldFile cache(AppSupport::filePath(QStringLiteral("messages.json")));
    ASSERT_TRUE(accounts.held() && cache.held());
    // Asks for a repaint and waits until one arrives, so the checks that follow describe a screen
    // that was really drawn in the current state.
    const auto drawsAgain = [&] {
        const int before = screens.paints();
        window.update();
        return QTest::qWaitFor([&] { return screens.paints() > before; }, 20000);
    };
    // While the accounts are not read, the window shows its backdrop only.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(drawsAgain());
    // Waiting is a state of its own: with the accounts unread, the store must not yet conclude
    // that the user is new.
    EXPECT_TRUE(store.awaitingSavedMail());
    EXPECT_FALSE(store.needsOnboarding());
    EXPECT_EQ(window.currentShell(), QStringLiteral("launchPlaceholder"));
    // Then the mail shell, whose list waits for the cached mail without calling the inbox empty.
    accounts.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.currentShell() == QStringLiteral("standard"); }, 20000));
    ASSERT_TRUE(drawsAgain());
    // The accounts are in but the message cache is still held, so the shell has changed while the
    // wait goes on.
    EXPECT_TRUE(store.awaitingSavedMail());
    EXPECT_EQ(window.messageList()->emptyState(), nullptr);
    cache.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screens.rowsPainted(); }, 30000));
    EXPECT_FALSE(store.awaitingSavedMail());
    std::vector<std::string> seen;
    for (const QString &screen : screens.seen())
        seen.push_back(screen.toStdString());
    // Shows that the recorder did see the time before the rows; without it, the two checks for
    // absent screens could pass on an empty record.
    EXPECT_THAT(seen, testing::Contains("placeholder"));
    EXPECT_THAT(seen, testing::Not(testing::Contains("onboarding")));
    EXPECT_THAT(seen, testing::Each(testing::Not(testing::StartsWith("emptyState"))));

    // The web engine starts only after the rows were drawn, and then by itself.
    EXPECT_FALSE(screens.engineStartedAtRows());
    EXPECT_FALSE(screens.browserPaneAtRows());
    // Nothing is clicked or opened here: running the event loop is enough for the engine and the
    // browser pane to come up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.webEngineStarted() && window.browserPanel(); }, 30000));
}

TEST_F(MainWindowLaunch, TheEmptyStateAndTheFirstRunPageShowOnceTheReadsSayThereIsNothing)
{
    struct Case {
        const char *name;
        bool account;
        QString shell;
    };
    for (const Case &c : {Case{"an account with an empty cache", true, QStringLiteral("standard")},
                          Case{"no account", false, QStringLiteral("onboarding")}}) {
        SCOPED_TRACE(c.name);
        // Both cases run inside one test, so SetUp cleans up only before the first; this clears
        // what that one saved.
        QDir(AppSupport::rootDirectory()).removeRecursively();
        if (c.account)
            placeSavedMail({});
        MailStore store;
        MainWindow window(store);
        PaintedScreens screens(window);
        window.show();
        // Here there are no rows to draw, yet the engine must start all the same.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.awaitingSavedMail() && window.webEngineStarted(); }, 30000));
        EXPECT_EQ(window.currentShell(), c.shell);
        if (c.account) {
            ASSERT_NE(window.messageList()->emptyState(), nullptr);
            EXPECT_THAT(textsOf(window.messageList()->emptyState()).toStdString(), testing::HasSubstr("Inbox zero"));
            EXPECT_TRUE(window.messageList()->emptyState()->isVisible());
        }
    }
}

TEST_F(MainWindowLaunch, TheFirstMessageOpensInTheWebViewWarmedAfterTheRowsAndShowsOnlyItsOwnBody)
{
    QList<MailMessage> messages = inbox(30);
    messages.first().bodyHTML = QStringLiteral("<p>Minutes of the <b>planning</b> meeting</p>");
    // Marked as loaded, the body comes from the cache; the account's server refuses connections
    // and could not supply it.
    messages.first().bodyLoaded = true;
    placeSavedMail(messages);
    MailStore store;
    MainWindow window(store);
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.webEngineStarted() && window.messageList()->model().messageCount() > 0; },
                                30000));

    // Behind the reading pane's empty state, its body's web view is made, and warmed without a
    // document of its own.
    MessageBodyView *body = window.readingPane()->panel()->body();
    ASSERT_NE(body, nullptr);
    MailHTMLView *warmed = body->htmlView();
    ASSERT_NE(warmed, nullptr);
    EXPECT_FALSE(window.readingPane()->showsMessage());
    EXPECT_FALSE(warmed->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return warmed->warmUpState() == MailHTMLView::WarmUp::done; }, 30000));
    // Warming up does not count as a load, so the count of one after the click belongs to the
    // message alone.
    EXPECT_EQ(warmed->loadCount(), 0);
    EXPECT_FALSE(warmed->documentShown());

    // A click on the first row opens the message in that view, which shows the message's body.
    QAbstractItemView *list = window.messageList()->list();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    // visualRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // list around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(store.selectedMessageId(), std::optional<QString>(messages.first().id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return warmed->documentShown(); }, 30000));
    // The same view as before the click: had the pane made a new one, the warm-up would have been
    // wasted.
    EXPECT_EQ(window.readingPane()->panel()->body()->htmlView(), warmed);
    EXPECT_EQ(warmed->loadCount(), 1);
    // innerText drops the markup, so the bold "planning" reads as part of one plain sentence.
    const QString shown = evaluate(warmed->webView()->page(), QStringLiteral("document.body.innerText")).toString();
    EXPECT_THAT(shown.toStdString(), testing::HasSubstr("Minutes of the planning meeting"));
    // These words are not in the message, so finding them would mean that something else was put
    // into its page.
    EXPECT_THAT(shown.toStdString(), testing::Not(testing::HasSubstr("quick reply")));
}

} // namespace main_window_launch_test
