/*
 * Turns a clicked link into a destination and then either opens it at once or holds it behind a
 * warning. open() reads the settings, destination() chooses from them, and openIn() calls the
 * matching opener. The openers sit in one instance shared by the whole process, which install()
 * replaces.
 */
#include "views/reading/MailLinkOpener.h"

#include "core/text/PhishingGuard.h"
#include "services/base/FeatureSettings.h"
#include "views/reading/PhishingWarningView.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QPointer>
#include <QWidget>

namespace tavix::MailLinkOpener {

namespace {

Openers &openers()
{
    // Built on first use: until install() runs, links go to the desktop's default handler and the
    // in-app slot is empty.
    static Openers instance{[](const QUrl &url) { QDesktopServices::openUrl(url); }, {}};
    return instance;
}

void openIn(LinkDestination destination, const QUrl &url)
{
    const Openers &current = openers();
    // With no in-app opener, inAppBrowser falls through to the second branch and uses the default
    // application.
    if (destination == LinkDestination::inAppBrowser && current.inAppBrowser)
        current.inAppBrowser(url);
    else if (destination != LinkDestination::nowhere && current.defaultApplication)
        current.defaultApplication(url);
}

// Holds the link behind the warning over `window`; a newer warning there replaces an older one.
void warnBeforeOpening(const QUrl &url, const QString &reason, LinkDestination destination, QWidget *window)
{
    // deleteLater() leaves an older warning alive until control returns to the event loop, so one
    // whose own signal is still being handled is not destroyed under it.
    for (PhishingWarningView *older : window->findChildren<PhishingWarningView *>(Qt::FindDirectChildrenOnly))
        older->deleteLater();
    auto *warning = new PhishingWarningView(BrowserWarning{QUuid::createUuid(), url, reason}, window);
    QPointer<PhishingWarningView> guard(warning);
    QObject::connect(warning, &PhishingWarningView::cancelRequested, warning, [guard] {
        if (guard)
            guard->deleteLater();
    });
    // Link and destination are captured by value: the choice made at the click holds even if the
    // settings change while the warning stands.
    QObject::connect(warning, &PhishingWarningView::proceedRequested, warning, [guard, url, destination] {
        if (!guard)
            return;
        // Hidden first, because the deletion waits for the event loop and the warning would
        // otherwise still show while the link opens.
        guard->hide();
        guard->deleteLater();
        openIn(destination, url);
    });
    warning->show();
    // The focus starts on going back, so a stray press of Space does not open the link.
    warning->goBackButton()->setFocus();
}

} // namespace

LinkDestination destination(const QUrl &url, bool phishingGuard, bool openLinksInDefaultBrowser)
{
    if (!url.isValid())
        return LinkDestination::nowhere;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto")
        return LinkDestination::defaultApplication;
    if (scheme != u"http" && scheme != u"https")
        return LinkDestination::nowhere;
    // Tested before the user's preference, so a flagged https link yields inAppBrowser even when
    // links are set to open in the default browser.
    if (phishingGuard && PhishingGuard::suspicion(url))
        return LinkDestination::inAppBrowser;
    return openLinksInDefaultBrowser ? LinkDestination::defaultApplication : LinkDestination::inAppBrowser;
}

void install(Openers replacement)
{
    // Replaces both slots, so an opener left empty in the replacement clears the earlier one.
    openers() = std::move(replacement);
}

const Openers &installed()
{
    return openers();
}

void open(const QUrl &url, QWidget *origin)
{
    // Read once, so the destination and the warning below follow the same setting.
    const bool guard = FeatureSettings::phishingGuard();
    const LinkDestination where = destination(url, guard, FeatureSettings::openLinksInDefaultBrowser());
    if (where == LinkDestination::nowhere)
        return;
    if (guard) {
        // Asked again here because destination() returns no reason, and the warning needs the
        // text.
        if (const std::optional<QString> reason = PhishingGuard::suspicion(url)) {
            // Whichever browser the link would go to, it gets there only past the warning.
            if (QWidget *window = origin ? origin->window() : nullptr)
                warnBeforeOpening(url, *reason, where, window);
            return;
        }
    }
    openIn(where, url);
}

} // namespace tavix::MailLinkOpener
