// The main of the benchmark program: like the tests' own, a private set of XDG folders so no
// benchmark touches the user's files, and the test servers' certificate trusted when they run.
#include "LaunchChild.h"
#include "FreshProcess.h"
#include "ScratchHome.h"
#include "TestMailServers.h"
#include "views/reading/MailWebProfile.h"

#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char **argv)
{
    const tavix::test::ScratchHome home;
    if (!home.isValid())
        return 2;
    // The list benchmarks paint widgets; without a display they draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The body benchmarks render in the web engine, as the widget tests do: no sandbox, no GPU.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
    // A launch the launch benchmark times runs on its own, in this same setting.
    if (const std::optional<int> status = tavix::bench::runLaunchChild(argc, argv))
        return *status;
    // Mail documents load from their own scheme, which the engine only takes before start-up.
    tavix::MailWebProfile::registerScheme();
    QApplication app(argc, argv);
    tavix::test::TestMailServers::trustCertificateIfRunning();
    if (const int child = tavix::bench::runFreshProcessChildIfAsked(); child >= 0)
        return child;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
