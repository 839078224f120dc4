#include "app/MainWindow.h"

namespace tavix {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tavix Mail"));
    resize(1200, 760);
}

} // namespace tavix
