/*
 * Keeps a short list without duplicates by reading it whole, editing it in memory and writing it
 * back.
 */
#include "core/store/RecipientHistoryStore.h"

#include "core/base/TextSemantics.h"
#include "core/model/MailCredentials.h"
#include "platform/UserDefaults.h"

namespace tavix::RecipientHistoryStore {
namespace {

const QString storedKey = QStringLiteral("tavixmail.recentRecipients");

} // namespace

QStringList load()
{
    return UserDefaults::standard().stringArrayValue(storedKey).value_or(QStringList());
}

void record(const QStringList &addresses)
{
    QStringList list = load();
    for (const QString &given : addresses) {
        const std::optional<QString> address = MailCredentials::normalizedAddress(given);
        if (!address)
            continue;
        // Dropping the earlier entry first makes this a move: with A, B, C stored, recording C
        // gives C, A, B.
        list.removeIf([&](const QString &entry) { return text::caseInsensitiveEqual(entry, *address); });
        list.prepend(*address);
    }
    // The oldest entries are at the tail; without the check, resize would pad a shorter list.
    if (list.size() > maximumCount)
        list.resize(maximumCount);
    UserDefaults::standard().set(storedKey, list);
}

} // namespace tavix::RecipientHistoryStore
