#include "app/AppIdentity.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tavix::AppIdentity {

const char *version()
{
    return TAVIX_VERSION;
}

void apply()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tavix Mail"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavix"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(version()));
}

} // namespace tavix::AppIdentity
