#pragma once

// Where a link the user clicked in a mail goes: web links to the default browser or the in-app
// browser by the user's setting, and always to the in-app browser (which warns first) when the
// deceptive-link guard flags them; mail links to the system's mail handler; nothing else opens.

#include <QUrl>

#include <functional>

namespace tavix {

enum class LinkDestination { nowhere, defaultApplication, inAppBrowser };

namespace MailLinkOpener {

// Pure: the destination for the settings given.
LinkDestination destination(const QUrl &url, bool phishingGuard, bool openLinksInDefaultBrowser);

using Opener = std::function<void(const QUrl &url)>;
struct Openers {
    Opener defaultApplication;
    // Empty while the application has no in-app browser: a link meant for it then opens in the
    // default browser only when the guard has nothing against it, and otherwise not at all.
    Opener inAppBrowser;
};

// Replaces the openers; the application installs the real ones, tests a fake.
void install(Openers openers);
const Openers &installed();

// Decides by the current settings and opens.
void open(const QUrl &url);

} // namespace MailLinkOpener
} // namespace tavix
