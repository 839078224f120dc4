#pragma once

// The compose templates, kept whole in "templates.json" in the application folder in the
// editor's order. A file that is present but unreadable reads as no templates and is never
// written over until a later load reads it or finds none. Main thread only; nothing throws.

#include "core/store/ProtectedStoreFile.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct MailTemplate {
    QUuid id{};
    QString name{}; // shown in the compose templates menu
    QString subject{};
    QString body{};

    QJsonObject toJson() const;
    static MailTemplate fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const MailTemplate &a, const MailTemplate &b);
};

size_t qHash(const MailTemplate &mailTemplate, size_t seed = 0);

struct TemplatesFile {
    static QString name() { return QStringLiteral("templates.json"); }
    static QString unreadableSentence()
    {
        return QStringLiteral("Couldn't read saved templates. The templates file was left unchanged.");
    }
};

// Its static operations: load(), save(list), refusedOverwrite() and loadProblem().
using TemplateStore = ProtectedRecordsStore<MailTemplate, TemplatesFile>;

} // namespace tavix
