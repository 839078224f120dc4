#pragma once

#include <QString>

// The local MCP server's pieces that other areas need before the server itself runs.
namespace tavix::TavixMailMCP {

// A new bearer token: 24 bytes from the system's secure random source in the URL-safe Base64
// alphabet without padding, so 32 characters of letters, digits, "-" and "_". Never fails.
QString makeToken();

} // namespace tavix::TavixMailMCP
