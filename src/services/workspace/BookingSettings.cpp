#include "services/workspace/BookingSettings.h"

#include "core/base/TextSemantics.h"
#include "platform/UserDefaults.h"

namespace tavix::BookingSettings {

namespace {

const QString urlKey = QStringLiteral("tavixmail.bookingURL");
const QString blurbKey = QStringLiteral("tavixmail.bookingBlurb");

} // namespace

QString url()
{
    return UserDefaults::standard().stringValue(urlKey).value_or(QString());
}

void setUrl(const QString &url)
{
    UserDefaults::standard().set(urlKey, url);
}

QString blurb()
{
    return UserDefaults::standard().stringValue(blurbKey).value_or(QStringLiteral("Grab a time that works for you here:"));
}

void setBlurb(const QString &blurb)
{
    UserDefaults::standard().set(blurbKey, blurb);
}

bool isConfigured()
{
    return !text::trimmedWhitespaceAndNewlines(url()).isEmpty();
}

QString insertionText()
{
    const QString link = text::trimmedWhitespaceAndNewlines(url());
    if (link.isEmpty())
        return {};
    const QString lead = text::trimmedWhitespaceAndNewlines(blurb());
    return lead.isEmpty() ? link : QString(lead + QLatin1Char(' ') + link);
}

} // namespace tavix::BookingSettings
