#include "services/workspace/TaskStore.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"

namespace tavix {

QJsonObject TavixTask::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("done"), done)
        .setOptional(QStringLiteral("dueDate"), dueDate)
        .setOptional(QStringLiteral("linkedMessageId"), linkedMessageId)
        .setOptional(QStringLiteral("linkedSubject"), linkedSubject)
        .set(QStringLiteral("createdAt"), createdAt)
        .object();
}

TavixTask TavixTask::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("task"));
    return TavixTask{
        .id = reader.requiredUuid(QStringLiteral("id")),
        .title = reader.requiredString(QStringLiteral("title")),
        .done = reader.requiredBool(QStringLiteral("done")),
        .dueDate = reader.optionalDate(QStringLiteral("dueDate")),
        .linkedMessageId = reader.optionalString(QStringLiteral("linkedMessageId")),
        .linkedSubject = reader.optionalString(QStringLiteral("linkedSubject")),
        .createdAt = reader.requiredDate(QStringLiteral("createdAt")),
    };
}

bool operator==(const TavixTask &a, const TavixTask &b)
{
    return a.id == b.id && record::sameText(a.title, b.title) && a.done == b.done && a.dueDate == b.dueDate
           && record::sameText(a.linkedMessageId, b.linkedMessageId) && record::sameText(a.linkedSubject, b.linkedSubject)
           && a.createdAt == b.createdAt;
}

size_t qHash(const TavixTask &task, size_t seed)
{
    return record::Hasher(seed)
        .add(task.id)
        .add(task.title)
        .add(task.done)
        .add(task.dueDate)
        .add(task.linkedMessageId)
        .add(task.linkedSubject)
        .add(task.createdAt)
        .result();
}

} // namespace tavix
