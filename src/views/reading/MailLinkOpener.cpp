#include "views/reading/MailLinkOpener.h"

#include "core/text/PhishingGuard.h"
#include "services/base/FeatureSettings.h"

#include <QDesktopServices>

namespace tavix::MailLinkOpener {

namespace {

Openers &openers()
{
    static Openers instance{[](const QUrl &url) { QDesktopServices::openUrl(url); }, {}};
    return instance;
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
    if (phishingGuard && PhishingGuard::suspicion(url))
        return LinkDestination::inAppBrowser;
    return openLinksInDefaultBrowser ? LinkDestination::defaultApplication : LinkDestination::inAppBrowser;
}

void install(Openers replacement)
{
    openers() = std::move(replacement);
}

const Openers &installed()
{
    return openers();
}

void open(const QUrl &url)
{
    const bool guard = FeatureSettings::phishingGuard();
    const Openers &current = openers();
    switch (destination(url, guard, FeatureSettings::openLinksInDefaultBrowser())) {
    case LinkDestination::nowhere:
        return;
    case LinkDestination::defaultApplication:
        if (current.defaultApplication)
            current.defaultApplication(url);
        return;
    case LinkDestination::inAppBrowser:
        if (current.inAppBrowser)
            current.inAppBrowser(url);
        else if (current.defaultApplication && !(guard && PhishingGuard::suspicion(url)))
            current.defaultApplication(url);
        return;
    }
}

} // namespace tavix::MailLinkOpener
