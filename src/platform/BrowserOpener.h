#pragma once

#include <QUrl>

#include <functional>

namespace tavix {

// Opens a web address in the user's default browser. The core cannot link the desktop's GUI
// module, so the application installs the real opener at start-up and tests install a fake one.
namespace BrowserOpener {

// Answers whether the browser took the address.
using Opener = std::function<bool(const QUrl &url)>;

// Replaces the installed opener; an empty one uninstalls it.
void install(Opener opener);
// False when no opener is installed or the installed one could not open the address.
bool open(const QUrl &url);

} // namespace BrowserOpener
} // namespace tavix
