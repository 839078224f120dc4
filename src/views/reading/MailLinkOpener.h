#pragma once

// Where a link the user clicked in a mail goes: web links to the default browser or the in-app
// browser by the user's setting, and to the in-app browser when the deceptive-link guard flags
// them; mail links to the system's mail handler; nothing else opens. A flagged link opens in no
// browser at all until the user has passed the warning that stands over the clicked view's window.

#include <QUrl>

#include <functional>

class QWidget;

namespace tavix {

enum class LinkDestination { nowhere, defaultApplication, inAppBrowser };

namespace MailLinkOpener {

// Pure: the destination for the settings given.
LinkDestination destination(const QUrl &url, bool phishingGuard, bool openLinksInDefaultBrowser);

// An opener is handed a flagged link only after the user chose "Continue anyway", so it loads
// the link without warning a second time.
using Opener = std::function<void(const QUrl &url)>;
struct Openers {
    Opener defaultApplication;
    // Empty while the application has no in-app browser: a link meant for it then opens in the
    // default browser instead, a flagged one once the user passed the warning.
    Opener inAppBrowser;
};

// Replaces the openers; the application installs the real ones, tests a fake.
void install(Openers openers);
const Openers &installed();

// Decides by the current settings and opens. A link the guard flags is held behind a warning over
// the window of `origin`; with no window to warn in, it is not opened.
void open(const QUrl &url, QWidget *origin = nullptr);

} // namespace MailLinkOpener
} // namespace tavix
