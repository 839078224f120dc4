#include "app/AppArguments.h"
#include "app/AppIdentity.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/OrderlyQuit.h"
#include "app/WindowFrameGuard.h"
#include "platform/AppSupport.h"
#include "platform/BrowserOpener.h"
#include "platform/Pasteboard.h"
#include "platform/ProfileOwnership.h"
#include "platform/QuitSignals.h"
#include "services/base/AttachmentExport.h"
#include "services/mcp/TavixMailMCPStdio.h"
#include "services/store/MailStore.h"
#include "views/reading/MailWebProfile.h"
#include "views/reading/WebEngineGLContext.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(appLog, "tavixmail.app")

QString profileInUseSentence()
{
    return QStringLiteral("Tavix Mail is already running with this profile, and it did not respond. Quit the other "
                          "copy of Tavix Mail, or wait until it responds, then open Tavix Mail again.");
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (tavix::AppArguments::runsMcpBridge(arguments)) {
        tavix::TavixMailMCPStdio::adoptHomeFolder();
        QCoreApplication app(argc, argv);
        tavix::AppIdentity::apply();
        // The one store of the run exists before the mode is chosen; the bridge leaves it idle.
        tavix::MailStore store;
        tavix::TavixMailMCPStdio::runForever();
    }

    // Mail bodies load from their own scheme, which the web engine only takes before start-up.
    tavix::MailWebProfile::registerScheme();
    // The engine's shared OpenGL context is made once the mail is shown, not in the application
    // object's constructor.
    tavix::WebEngineGLContext::deferCreation();
    QApplication app(argc, argv);
    tavix::AppIdentity::apply();

    // One process owns the application folder: a second copy would overwrite the journal and the
    // caches the first one writes. A second start brings the running copy to the front instead.
    tavix::AppSupport::ensureDirectory();
    tavix::ProfileOwnership ownership(tavix::AppSupport::rootDirectory());
    switch (ownership.claim()) {
    case tavix::ProfileOwnership::Claim::owned:
        break;
    case tavix::ProfileOwnership::Claim::handedOver:
        qCInfo(appLog) << "the running copy was asked to come to the front";
        return 0;
    case tavix::ProfileOwnership::Claim::inUse: {
        const QString sentence = profileInUseSentence();
        qCWarning(appLog).noquote() << "the profile is in use:" << ownership.problem();
        std::fprintf(stderr, "%s\n", qPrintable(sentence));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tavix Mail"), sentence, QMessageBox::Ok);
        box.exec();
        return 1;
    }
    }
    // A logout, a service manager or Ctrl-C ends the run as closing the last window does.
    tavix::QuitSignals quitSignals;
    tavix::OrderlyQuit::endRunOnSignals(quitSignals);

    // OAuth sign-in sends the user to the provider's page in the default browser; exported
    // attachments open in the desktop's viewer for their kind the same way.
    tavix::BrowserOpener::install([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    // Text handed to another application (a message for the bot) goes through the clipboard.
    tavix::Pasteboard::install([](const QString &text) { QGuiApplication::clipboard()->setText(text); });

    // Attachment copies handed to viewers in earlier runs; the walk stays off the main thread.
    QThreadPool::globalInstance()->start([] { tavix::AttachmentExport::removeStaleExports(); });

    // The one store of the run, made before any window draws.
    tavix::MailStore store;
    // Start-up reads the saved files on workers while the window is built, not after it shows.
    store.bootstrap();
    tavix::MainWindow window(store);
    // Only the main window keeps its frame across runs and screens; it owns the guard.
    new tavix::WindowFrameGuard(&window);
    const auto bringForward = [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    };
    // After a browser sign-in the user comes back to the window, not to the browser.
    tavix::MailStore::setForegroundActivator(bringForward);
    // A second start on this profile brings this window forward.
    QObject::connect(&ownership, &tavix::ProfileOwnership::activationRequested, &window, [bringForward] {
        bringForward();
        qCInfo(appLog) << "brought to the front for a second start";
    });
    // The tray icon with the unread-mail panel, while the menu-bar switch is on.
    tavix::MenuBarExtra menuBarExtra(store, bringForward);
    window.show();
    // From the first turn of the event loop on, a second start is answered.
    QTimer::singleShot(0, &window, [] { qCInfo(appLog) << "owns the profile"; });
    const int status = QApplication::exec();
    tavix::OrderlyQuit::finish();
    return status;
}
