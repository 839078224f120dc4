#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tavix {

// Whether some application on this desktop opens links of a URL scheme, asked of the desktop's
// MIME registry ("xdg-mime query default x-scheme-handler/<scheme>"), so that a link is only
// handed to the desktop when something will take it.
namespace SchemeHandlers {

// True when the registry names a handler for the scheme. A scheme of anything but letters,
// digits, "+", "-" and "." is never asked about.
bool hasHandler(const QString &scheme);

// Tests only: answers in place of the registry; an empty function asks the registry again.
void setAnswerForTests(std::function<bool(const QString &scheme)> answer);

} // namespace SchemeHandlers
} // namespace tavix
