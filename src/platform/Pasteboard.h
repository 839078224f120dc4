#pragma once

#include <QString>

#include <functional>

namespace tavix {

// The desktop's clipboard for plain text. The layers below the views cannot link the GUI module,
// so the application installs the real writer at start-up and tests install their own.
namespace Pasteboard {

using Writer = std::function<void(const QString &text)>;

// Replaces the installed writer; an empty one uninstalls it.
void install(Writer writer);
// Replaces the clipboard's contents with the text; does nothing when no writer is installed.
void setString(const QString &text);

} // namespace Pasteboard
} // namespace tavix
