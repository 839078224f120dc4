#include "app/MainWindow.h"
#include "platform/BrowserOpener.h"
#include "services/MailStore.h"

#include <QApplication>
#include <QDesktopServices>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavix Mail"));
    QApplication::setOrganizationName(QStringLiteral("Tavix"));
    // OAuth sign-in sends the user to the provider's page in the default browser.
    tavix::BrowserOpener::install([](const QUrl &url) { return QDesktopServices::openUrl(url); });

    // The one store of the run, made before any window draws.
    tavix::MailStore store;
    tavix::MainWindow window(store);
    window.show();
    return QApplication::exec();
}
