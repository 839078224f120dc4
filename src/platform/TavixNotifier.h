#pragma once

#include <QString>

// New-mail notifications through the desktop's notification service (the freedesktop
// org.freedesktop.Notifications interface on the session bus). Failures, a missing service
// included, are ignored: notifications are a courtesy. Main thread only.
namespace tavix::TavixNotifier {

// The freedesktop service needs no permission; this only wakes the service (a bus-activated
// one starts) so the first notification is not delayed. The answer is ignored.
void requestAuthorization();

// Posts one notification at once: the sender as the title, the subject (or "New message") as the
// body, escaped for the service's markup. A second notification for the same message id replaces
// the first.
void notifyNewMail(const QString &sender, const QString &subject, const QString &id);

// Tests only: the bus name that receives the calls, instead of the desktop's own service.
void setServiceForTests(const QString &busName);

} // namespace tavix::TavixNotifier
