#pragma once

// Assistant summaries of messages, kept in "ai-summaries.json" (message id → summary and the body
// hash it was made for), so a summary is made once per message body. The file is read once and
// kept in memory (a look-up happens every time a message is shown); every store writes it whole.
// A file that is present but unreadable is never replaced: new summaries are then kept in memory
// for the run only. Main thread only; nothing throws.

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
// Forgets what was read, so the next call reads the file again: for a file changed behind the
// store's back (tests, and a new run's view of the same folder).
void forgetLoadedFile();
} // namespace SummaryStore

} // namespace tavix
