#include "app/OrderlyQuit.h"

#include "platform/QuitSignals.h"
#include "platform/UserDefaults.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/store/MailStore.h"

#include <QApplication>

namespace tavix::OrderlyQuit {

void endRunOnSignals(QuitSignals &signals)
{
    QObject::connect(&signals, &QuitSignals::quitRequested, &signals, [] {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::closeAllWindows();
        // Also when a window would not close: a logout does not wait for it.
        QCoreApplication::quit();
    });
}

void finish()
{
    // Clients must not find a discovery file naming a port nobody serves any more.
    TavixMailMCPHTTPServer::shared().stop();
    MailStore::setForegroundActivator({});
    // Settings changed in the last moments are written before the process ends.
    UserDefaults::standard().synchronize();
}

} // namespace tavix::OrderlyQuit
