#pragma once

#include "core/model/MailModels.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavix {

// The store's message array lent to a background job until the job has copied it. As long as a
// job holds the array itself, the store's next change of one message would copy all of them on
// the main thread first; a lease lets the store take the array back instead, and the job then
// gives up and is started again from the array as it is after the change.
class MessagesLease {
public:
    explicit MessagesLease(QList<MailMessage> messages) : m_messages(std::move(messages)) {}

    // On the job's thread: a copy of the array of its own, made a slice at a time so that taking
    // the array back never waits long; nothing when the store took it back first.
    std::optional<QList<MailMessage>> copy()
    {
        return project([](const MailMessage &message) { return message; });
    }

    // The same walk keeping only what `take` makes of each message, for a job that needs a few
    // fields of every message rather than whole records.
    template <typename Take>
    auto project(Take take) -> std::optional<QList<std::invoke_result_t<Take, const MailMessage &>>>
    {
        using Made = std::invoke_result_t<Take, const MailMessage &>;
        return walk<Made>(/*reserveAll=*/true, [&take](QList<Made> &own, const MailMessage &message) {
            own.append(take(message));
        });
    }

    // The same walk copying only the messages `keep` accepts (one account's, one folder's), for a
    // job that needs those and not the whole array.
    template <typename Keep>
    std::optional<QList<MailMessage>> select(Keep keep)
    {
        return walk<MailMessage>(/*reserveAll=*/false, [&keep](QList<MailMessage> &own, const MailMessage &message) {
            if (keep(message))
                own.append(message);
        });
    }

    // On the store's thread, before it changes `array` in place: takes the array back when this
    // lease still holds that very array. True when it did.
    bool takeBackIfHolding(const QList<MailMessage> &array)
    {
        const QMutexLocker lock(&m_mutex);
        if (m_copied || m_takenBack || !m_messages.isSharedWith(array))
            return false;
        m_takenBack = true;
        m_messages = {};
        return true;
    }

    // On the store's thread: the job's result is no longer wanted (a newer one is on its way).
    // Returns what the lease still held, which may be the last reference to an older array.
    QList<MailMessage> takeBack()
    {
        const QMutexLocker lock(&m_mutex);
        m_takenBack = !m_copied;
        return std::exchange(m_messages, {});
    }

private:
    template <typename Made, typename Visit>
    std::optional<QList<Made>> walk(bool reserveAll, Visit visit)
    {
        constexpr qsizetype slice = 512;
        QList<Made> own;
        qsizetype next = 0;
        for (;;) {
            const QMutexLocker lock(&m_mutex);
            if (m_takenBack)
                return std::nullopt;
            if (next == 0 && reserveAll)
                own.reserve(m_messages.size());
            const qsizetype end = std::min(next + slice, m_messages.size());
            for (; next < end; ++next)
                visit(own, m_messages.at(next));
            if (next == m_messages.size()) {
                m_messages = {};
                m_copied = true;
                return own;
            }
        }
    }

    QMutex m_mutex;
    QList<MailMessage> m_messages;
    bool m_copied = false;
    bool m_takenBack = false;
};

} // namespace tavix
