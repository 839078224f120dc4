#pragma once

#include <QStringList>

namespace tavix::AppArguments {

// True when any argument, the program path included, is exactly "--mcp": the process then runs
// the stdio bridge and shows no window. "--MCP", "-mcp" and "--mcp=1" do not count.
bool runsMcpBridge(const QStringList &arguments);

} // namespace tavix::AppArguments
