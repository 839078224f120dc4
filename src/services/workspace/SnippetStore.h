#pragma once

// The user's snippets, kept in order as JSON data under "tavixmail.snippets". A value that is
// present but does not decode reads as no snippets and is never written over, so the user's
// snippets are not lost to the next save; loadProblem() says so. Main thread only.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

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
// Replaces the stored list; refused (false) while the stored value cannot be read.
bool save(const QList<MailSnippet> &snippets);
// unreadableSentence while the stored snippets cannot be read.
std::optional<QString> loadProblem();
inline const QString unreadableSentence =
    QStringLiteral("Couldn't read saved snippets. The saved snippets were left unchanged.");
} // namespace SnippetStore

} // namespace tavix
