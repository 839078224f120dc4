#include "app/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavix Mail"));
    QApplication::setOrganizationName(QStringLiteral("Tavix"));

    tavix::MainWindow window;
    window.show();
    return QApplication::exec();
}
