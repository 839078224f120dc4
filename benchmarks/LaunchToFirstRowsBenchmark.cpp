// A returning user's launch: a fresh process, from its start to the first painted inbox rows of
// the main window, with the cache of an account's large inbox on disk (its newest 500 messages of
// realistic size; goal: under 250 ms). Read
// against a yardstick in the same run: a fresh process of the same program that reads the same
// cache and paints its subjects in a bare list. The two start in turn, each round in the other
// order. Reported too: the first message opened once the launch settled, from its selection to
// the first frame its body is painted in (goal: within the reading pane's 150 ms).
//
// Each launch is this program started again with "--launch-child=<mode>"; the child writes one
// line per milestone on its output, and the parent times the lines from the process's start.
#include "LaunchChild.h"
#include "RealisticMailbox.h"

#include "FakeAccountSecrets.h"

#include "app/MainWindow.h"
#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "platform/AppSupport.h"
#include "services/store/MailStore.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/MessageBodyView.h"
#include "views/reading/MessageDetailPanel.h"
#include "views/reading/MessageDetailView.h"
#include "views/reading/WebEngineGLContext.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace launch_to_first_rows_benchmark {

using namespace tavix;

// One account's cache: a large inbox keeps its newest 500 messages on disk.
constexpr int accountCount = 1;
constexpr int perAccount = 500;

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Notes the first paint of `viewport` while `hasRows` holds.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *viewport, std::function<bool()> hasRows) : m_hasRows(std::move(hasRows))
    {
        viewport->installEventFilter(this);
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && m_hasRows())
            m_painted = true;
        return false;
    }

private:
    std::function<bool()> m_hasRows;
    bool m_painted = false;
};

bool spinUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void prepareChild(test::FakeAccountSecrets &secrets)
{
    QDir(AppSupport::rootDirectory()).removeRecursively();
    AccountStore::resetForTests(&secrets);
    QList<MailMessage> messages = bench::realisticMailbox(accountCount, perAccount);
    QList<MailAccount> accounts;
    for (const MailAccount &account : bench::accountsOf(messages)) {
        // Servers that refuse at once: the first sync after the launch ends without a network.
        accounts.append(MailAccount::make({.id = account.id,
                                           .email = QStringLiteral("user%1@example.org").arg(accounts.size()),
                                           .imapHost = QStringLiteral("127.0.0.1"),
                                           .imapPort = 1,
                                           .smtpHost = QStringLiteral("127.0.0.1"),
                                           .smtpPort = 1}));
    }
    AccountStore::save(accounts);
    MessageCache::save(messages);
    // The first load after a save of older text rewrites the file; once per install, not per start.
    MessageCache::loadState();
    say("prepared");
}

// The yardstick: the cache read and its subjects painted in a bare list.
void bareChild()
{
    QListWidget list;
    list.resize(1200, 760);
    const MessageCacheLoad loaded = MessageCache::loadState();
    for (qsizetype i = 0; i < std::min<qsizetype>(loaded.messages.size(), 60); ++i)
        list.addItem(loaded.messages.at(i).subject);
    FirstPaint paint(list.viewport(), [&list] { return list.count() > 0; });
    list.show();
    if (spinUntil([&] { return paint.painted(); }))
        say("rows");
}

void launchChild(test::FakeAccountSecrets &secrets, bool openFirst)
{
    AccountStore::resetForTests(&secrets);
    MailStore store;
    // As the program does: start-up reads the saved files while the window is built.
    store.bootstrap();
    MainWindow window(store);
    FirstPaint paint(window.messageList()->list()->viewport(),
                     [&window] { return window.messageList()->model().messageCount() > 0; });
    window.show();
    if (!spinUntil([&] { return paint.painted(); }))
        return;
    say("rows");
    if (!openFirst)
        return;
    // The launch settles: the web engine starts after the rows and makes its pages ahead.
    if (!spinUntil([&] { return window.webEngineStarted(); }))
        return;
    QElapsedTimer settling;
    settling.start();
    spinUntil([&] { return settling.elapsed() > 1500; }, 2000);
    MessageDetailView *pane = window.readingPane();
    bool bodyPainted = false;
    QTimer poll;
    QMetaObject::Connection connection;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        MessageBodyView *body = pane->panel()->body();
        if (!connection && body && body->htmlView())
            connection = QObject::connect(body->htmlView(), &MailHTMLView::documentPainted, &poll,
                                          [&bodyPainted] { bodyPainted = true; });
    });
    poll.start(1);
    say("opening");
    store.selectMessage(store.filteredMessages().at(0).id);
    if (spinUntil([&] { return bodyPainted; }, 20000))
        say("opened");
}

// The milestones of one child run, in milliseconds from its start; empty on a failure.
struct ChildRun {
    std::optional<double> rows;
    std::optional<double> open;
};

ChildRun runChild(const QString &mode, const QString &home, std::optional<QString> &problem)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVIX_TEST_HOME"), home);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--launch-child=") + mode});
    ChildRun run;
    double openingAt = 0;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < 60000) {
        if (!child.canReadLine() && !child.waitForReadyRead(100)) {
            if (child.state() == QProcess::NotRunning)
                break;
            continue;
        }
        const double at = double(clock.nsecsElapsed()) / 1e6;
        const QByteArray line = child.readLine().trimmed();
        if (line == "rows") {
            run.rows = at;
        } else if (line == "opening") {
            openingAt = at;
        } else if (line == "opened") {
            run.open = at - openingAt;
        }
        if (line == "prepared" || (line == "rows" && mode != QStringLiteral("open")) || line == "opened")
            break;
    }
    child.kill();
    child.waitForFinished(10000);
    if (!run.rows && mode != QStringLiteral("prepare"))
        problem = QStringLiteral("the %1 launch painted no rows").arg(mode);
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_LaunchToFirstRowsVsBareList(benchmark::State &state)
{
    QTemporaryDir home;
    std::optional<QString> problem;
    runChild(QStringLiteral("prepare"), home.path(), problem);
    std::vector<double> launches;
    std::vector<double> bares;
    std::vector<double> opens;
    bool bareFirst = false;
    for (auto _ : state) {
        double launch = 0;
        for (int road = 0; road < 2 && !problem; ++road) {
            if ((road == 0) == bareFirst) {
                const ChildRun run = runChild(QStringLiteral("bare"), home.path(), problem);
                if (run.rows)
                    bares.push_back(*run.rows);
            } else {
                // Every other round opens the first message once the launch settled.
                const bool open = launches.size() % 2 == 1;
                const ChildRun run = runChild(open ? QStringLiteral("open") : QStringLiteral("rows"), home.path(), problem);
                if (run.rows)
                    launches.push_back(launch = *run.rows);
                if (open && run.open)
                    opens.push_back(*run.open);
                else if (open && !problem)
                    problem = QStringLiteral("the first message's body was not painted");
            }
        }
        if (problem) {
            state.SkipWithError(problem->toStdString().c_str());
            break;
        }
        bareFirst = !bareFirst;
        state.SetIterationTime(launch / 1000);
    }
    state.counters["launch_to_rows_ms"] = median(launches);
    state.counters["bare_list_ms"] = median(bares);
    state.counters["ratio"] = median(bares) > 0 ? median(launches) / median(bares) : 0;
    state.counters["first_open_ms"] = median(opens);
}
BENCHMARK(BM_LaunchToFirstRowsVsBareList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace launch_to_first_rows_benchmark

namespace tavix::bench {

std::optional<int> runLaunchChild(int argc, char **argv)
{
    const QString flag = QStringLiteral("--launch-child=");
    QString mode;
    for (int i = 1; i < argc; ++i) {
        if (const QString argument = QString::fromLocal8Bit(argv[i]); argument.startsWith(flag))
            mode = argument.mid(flag.size());
    }
    if (mode.isEmpty())
        return std::nullopt;
    using namespace launch_to_first_rows_benchmark;
    // The start of the window's own program: the body scheme before the application object, the
    // engine's shared OpenGL context put off until the engine starts.
    MailWebProfile::registerScheme();
    WebEngineGLContext::deferCreation();
    QApplication app(argc, argv);
    test::FakeAccountSecrets secrets;
    if (mode == QStringLiteral("prepare"))
        prepareChild(secrets);
    else if (mode == QStringLiteral("bare"))
        bareChild();
    else
        launchChild(secrets, mode == QStringLiteral("open"));
    // What the run leaves behind is not the benchmark's: the parent has its milestones.
    std::_Exit(0);
}

} // namespace tavix::bench
