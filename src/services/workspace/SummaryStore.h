#pragma once

// Assistant summaries of messages, kept in "ai-summaries.json" (message id → summary and the body
// hash it was made for), so a summary is made once per message body. A file that is present but
// unreadable is never replaced: summaries are then not kept. Main thread only; nothing throws.

#include <QString>

#include <optional>

namespace tavix {

struct StoredSummary {
    QString summary{};
    qint64 bodyHash = 0; // MailMessage::bodyHashForSummary when the summary was made

    friend bool operator==(const StoredSummary &, const StoredSummary &) = default;
};

namespace SummaryStore {
// The stored summary while its hash equals the message's current one.
std::optional<QString> summary(const QString &messageId, qint64 bodyHash);
// Records the summary, replacing any earlier one of the message.
void store(const QString &summary, const QString &messageId, qint64 bodyHash);
} // namespace SummaryStore

} // namespace tavix
