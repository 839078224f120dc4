#include "app/MainWindow.h"
#include "platform/BrowserOpener.h"

#include <QApplication>
#include <QDesktopServices>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavix Mail"));
    QApplication::setOrganizationName(QStringLiteral("Tavix"));
    // OAuth sign-in sends the user to the provider's page in the default browser.
    tavix::BrowserOpener::install([](const QUrl &url) { return QDesktopServices::openUrl(url); });

    tavix::MainWindow window;
    window.show();
    return QApplication::exec();
}
