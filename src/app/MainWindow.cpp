#include "app/MainWindow.h"

#include "services/MailStore.h"

#include <QLabel>
#include <QShowEvent>

namespace tavix {

MainWindow::MainWindow(MailStore &store, QWidget *parent)
    : QMainWindow(parent), m_store(store), m_banner(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Tavix Mail"));
    resize(1200, 760);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setWordWrap(true);
    setCentralWidget(m_banner);
    connect(&m_store, &MailStore::statusChanged, this, &MainWindow::showBanner);
    showBanner();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The store runs its start-up once however often a window appears.
    if (!m_store.bootstrapStarted())
        m_store.bootstrap();
}

void MainWindow::showBanner()
{
    m_banner->setText(m_store.errorMessage().value_or(QString()));
}

} // namespace tavix
