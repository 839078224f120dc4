#include "app/AppUpdateService.h"

#include "app/AppArguments.h"

#include <QCoreApplication>
#include <QPointer>

namespace tavix {

AppUpdateService &AppUpdateService::shared()
{
    // Made once, thread-safely, on first use.
    static AppUpdateService service(QProcessEnvironment::systemEnvironment(), QCoreApplication::arguments());
    return service;
}

bool AppUpdateService::startsUpdater(const QProcessEnvironment &environment, const QStringList &arguments)
{
    return !environment.contains(testHarnessKey) && !AppArguments::runsMcpBridge(arguments);
}

AppUpdateService::AppUpdateService(const QProcessEnvironment &environment, const QStringList &arguments)
    : m_started(startsUpdater(environment, arguments)), m_updater(std::make_unique<PackageManagedUpdater>(m_started))
{
}

CheckForUpdatesAction::CheckForUpdatesAction(SoftwareUpdater &updater, QObject *parent)
    : QAction(QStringLiteral("Check for Updates\u2026"), parent)
{
    setObjectName(QStringLiteral("Check for Updates\u2026"));
    setEnabled(false);
    QPointer<SoftwareUpdater> source(&updater);
    connect(this, &QAction::triggered, this, [source] {
        if (source && source->canCheckForUpdates())
            source->checkForUpdates();
    });
    connect(&updater, &SoftwareUpdater::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    setEnabled(updater.canCheckForUpdates());
}

} // namespace tavix
