// The main of the benchmark program: like the tests' own, a private set of XDG folders so no
// benchmark touches the user's files, and the test servers' certificate trusted when they run.
#include "ScratchHome.h"
#include "TestMailServers.h"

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
    QApplication app(argc, argv);
    tavix::test::TestMailServers::trustCertificateIfRunning();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
