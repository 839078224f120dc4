#pragma once

// The sub-bucket the user accepted for each sender's mail, kept in "sender-bucket-rules.json"
// (lower-cased address → sub-bucket UUID). An unreadable file reads as empty and is replaced by
// the next remember(). Main thread only; nothing throws.

#include <QString>
#include <QUuid>

#include <optional>

namespace tavix::SenderBucketRules {

// The learned sub-bucket of the sender, in any letter case; nothing when none is stored or the
// stored value is not a UUID.
std::optional<QUuid> bucket(const QString &senderEmail);
void remember(const QString &senderEmail, const QUuid &bucketSubId);

} // namespace tavix::SenderBucketRules
