#pragma once

// The user's booking-page link and the sentence put in front of it when compose inserts it, under
// "tavixmail.bookingURL" and "tavixmail.bookingBlurb" in the user defaults. Values are stored as
// given; trimming happens only when they are used. Main thread only; nothing throws.

#include <QString>

namespace tavix::BookingSettings {

// "" while nothing is stored.
QString url();
void setUrl(const QString &url);
// "Grab a time that works for you here:" while nothing is stored; a stored "" stays empty.
QString blurb();
void setBlurb(const QString &blurb);

// A link is set once trimmed.
bool isConfigured();
// The trimmed blurb, a space and the trimmed link; the link alone without a blurb; "" without a link.
QString insertionText();

} // namespace tavix::BookingSettings
