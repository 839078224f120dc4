// The main of every test program: a Qt application object of the right kind, and a private
// set of XDG folders so no test touches the user's own files or another test program's.
#include "ScratchHome.h"
#include "TestMailServers.h"

#include <gmock/gmock.h>

#include <QtGlobal>

#ifdef TAVIX_TEST_WIDGETS
#include "views/reading/MailWebProfile.h"

#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    const tavix::test::ScratchHome home;
    if (!home.isValid())
        return 2;
#ifdef TAVIX_TEST_WIDGETS
    // Set here rather than through CTest, whose discovered tests keep only one environment entry.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    // Mail documents load from their own scheme, which the engine only takes before start-up.
    tavix::MailWebProfile::registerScheme();
#endif

    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Tavix Mail Tests"));
    testing::InitGoogleMock(&argc, argv);

#ifdef TAVIX_TEST_INTEGRATION
    // Verification stays on: the servers' own certificate is simply trusted, as a user's CA would be.
    tavix::test::TestMailServers::trustCertificateIfRunning();
#endif
    return RUN_ALL_TESTS();
}
