#include "app/AppArguments.h"

namespace tavix {

bool AppArguments::runsMcpBridge(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--mcp"), Qt::CaseSensitive);
}

} // namespace tavix
