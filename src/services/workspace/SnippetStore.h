#pragma once

// The user's snippets, kept in order as JSON data under "tavixmail.snippets". Undecodable data
// reads as no snippets and is replaced by the next save. Main thread only.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

namespace tavix {

struct MailSnippet {
    QUuid id{};
    QString title{};
    QString body{}; // may hold variables, see SnippetVariables

    QJsonObject toJson() const;
    static MailSnippet fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const MailSnippet &a, const MailSnippet &b);
};

size_t qHash(const MailSnippet &snippet, size_t seed = 0);

namespace SnippetStore {
QList<MailSnippet> load();
void save(const QList<MailSnippet> &snippets);
} // namespace SnippetStore

} // namespace tavix
