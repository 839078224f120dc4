#pragma once

// The card of the MCP page: the local MCP server switched on and off, sending through it allowed
// or not, the endpoint and the (masked) token clients need, ready-made client configurations, the
// Cursor installation and a new token. The status line reports the server as it really is after a
// switch: listening, or why it could not.

#include <QObject>

#include <chrono>

namespace tavix {

class MailStore;
class SettingsSection;

void fillMCPSection(SettingsSection *section, MailStore &store);

// A copied configuration carries the token: it is marked as a secret for clipboard managers and
// taken off the clipboard after this long, unless something else was copied meanwhile.
namespace MCPClipboard {
inline constexpr char secretHintType[] = "x-kde-passwordManagerHint";
std::chrono::milliseconds &lifetime();
} // namespace MCPClipboard

} // namespace tavix
