#pragma once

// The agenda's task list, kept whole in "tasks.json" in the application folder in the order the
// agenda gives it. A file that is present but unreadable reads as no tasks and is never written
// over until a later load reads it or finds none. Main thread only; nothing throws.

#include "core/base/Date.h"
#include "core/store/ProtectedStoreFile.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct TavixTask {
    QUuid id{};
    QString title{}; // trimmed and never empty, as the agenda stores it
    bool done = false;
    std::optional<Date> dueDate{};
    std::optional<QString> linkedMessageId{}; // the message the task was made from
    std::optional<QString> linkedSubject{};   // that message's subject, shown as a link
    Date createdAt{};

    QJsonObject toJson() const;
    static TavixTask fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const TavixTask &a, const TavixTask &b);
};

size_t qHash(const TavixTask &task, size_t seed = 0);

struct TasksFile {
    static QString name() { return QStringLiteral("tasks.json"); }
    static QString unreadableSentence()
    {
        return QStringLiteral("Couldn't read saved tasks. The tasks file was left unchanged.");
    }
};

// Its static operations: load(), save(list), refusedOverwrite() and loadProblem().
using TaskStore = ProtectedRecordsStore<TavixTask, TasksFile>;

} // namespace tavix
