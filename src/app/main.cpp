#include "app/AppArguments.h"
#include "app/AppIdentity.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/WindowFrameGuard.h"
#include "platform/BrowserOpener.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "services/base/AttachmentExport.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/mcp/TavixMailMCPStdio.h"
#include "services/store/MailStore.h"
#include "views/reading/MailWebProfile.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QThreadPool>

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
    QApplication app(argc, argv);
    tavix::AppIdentity::apply();
    // OAuth sign-in sends the user to the provider's page in the default browser; exported
    // attachments open in the desktop's viewer for their kind the same way.
    tavix::BrowserOpener::install([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    // Text handed to another application (a message for the bot) goes through the clipboard.
    tavix::Pasteboard::install([](const QString &text) { QGuiApplication::clipboard()->setText(text); });

    // Attachment copies handed to viewers in earlier runs; the walk stays off the main thread.
    QThreadPool::globalInstance()->start([] { tavix::AttachmentExport::removeStaleExports(); });

    // The one store of the run, made before any window draws.
    tavix::MailStore store;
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
    // The tray icon with the unread-mail panel, while the menu-bar switch is on.
    tavix::MenuBarExtra menuBarExtra(store, bringForward);
    window.show();
    const int status = QApplication::exec();
    // Clients must not find a discovery file naming a port nobody serves any more.
    tavix::TavixMailMCPHTTPServer::shared().stop();
    tavix::MailStore::setForegroundActivator({});
    // Settings changed in the last moments are written before the process ends.
    tavix::UserDefaults::standard().synchronize();
    return status;
}
