#include "services/state/ToastCenter.h"

#include "platform/Clock.h"
#include "services/base/MainThreadTurn.h"

#include <QCoroTask>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <cmath>

namespace tavix {

namespace {

QCoro::Task<void> dismissLater(QPointer<ToastCenter> center, Clock::Duration duration, std::shared_ptr<bool> cancelled)
{
    if (duration > Clock::Duration::zero()) {
        co_await Clock::shared().sleep(duration);
    } else {
        // Even a zero length lets the toast be published first: it goes on the next turn.
        co_await nextTurn();
    }
    if (*cancelled || !center)
        co_return;
    center->dismiss();
}

Clock::Duration durationOf(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return Clock::Duration::zero();
    // A day is far beyond any toast; the cap keeps the nanosecond count in range.
    const double capped = std::min(seconds, 86400.0);
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(capped));
}

} // namespace

ToastCenter::ToastCenter(QObject *parent) : QObject(parent) {}

ToastCenter &ToastCenter::shared()
{
    static ToastCenter *center = new ToastCenter();
    return *center;
}

void ToastCenter::show(const QString &message, const QString &systemImage, const std::optional<QString> &actionTitle,
                       double durationSeconds, bool isError, std::function<void()> action)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_dismissTimerCancelled)
        *m_dismissTimerCancelled = true;
    m_action = std::move(action);
    m_current = ToastItem{.id = QUuid::createUuid(),
                          .message = message,
                          .systemImage = systemImage,
                          .actionTitle = actionTitle,
                          .isError = isError};
    m_dismissTimerCancelled = std::make_shared<bool>(false);
    Q_EMIT currentChanged();
    dismissLater(QPointer(this), durationOf(durationSeconds), m_dismissTimerCancelled);
}

void ToastCenter::dismiss()
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_dismissTimerCancelled) {
        *m_dismissTimerCancelled = true;
        m_dismissTimerCancelled.reset();
    }
    m_action = nullptr;
    if (m_current) {
        m_current.reset();
        Q_EMIT currentChanged();
    }
}

void ToastCenter::performAction()
{
    std::function<void()> action = std::move(m_action);
    m_action = nullptr;
    dismiss();
    if (action)
        action();
}

} // namespace tavix
