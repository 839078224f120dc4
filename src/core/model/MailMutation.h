#pragma once

#include "core/model/MailModels.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <type_traits>
#include <variant>

namespace tavix {

// What one pending change asks of the server. Stored as an object with exactly one key, the case
// name, holding the payload: {"seen":{"_0":true}}, {"flagged":{"_0":false}},
// {"move":{"_0":"archive"}}, {"delete":{"permanent":true}}.
// The cases carry no member initialisers, which would keep the variant from being default
// constructible inside the enclosing class; a default kind is Seen{false}.
struct MailMutationKind {
    struct Seen { // true: mark read; false: mark unread
        bool value;
        friend bool operator==(const Seen &, const Seen &) = default;
    };
    struct Flagged { // true: star; false: remove the star
        bool value;
        friend bool operator==(const Flagged &, const Flagged &) = default;
    };
    struct Move {
        MailFolder folder;
        friend bool operator==(const Move &, const Move &) = default;
    };
    struct Delete { // false: into the server's trash; true: removed for good
        bool permanent;
        friend bool operator==(const Delete &, const Delete &) = default;
    };
    using Value = std::variant<Seen, Flagged, Move, Delete>;

    Value value;

    MailMutationKind() = default;
    template <typename Case>
        requires std::is_constructible_v<Value, Case>
    MailMutationKind(Case kind) : value(std::move(kind)) // implicit: a case is a kind
    {
    }

    QJsonObject toJson() const;
    // Throws StoredFormError; an object naming no case or more than one fails with the problem
    // "Invalid number of keys found, expected one.". Keys that name no case are ignored.
    static MailMutationKind fromJson(const QJsonValue &value);

    friend bool operator==(const MailMutationKind &, const MailMutationKind &) = default;
};

// One change the user made locally that the server has not settled yet.
struct MailMutation {
    QUuid id{};        // reported back by the replay when the server settles the change
    QUuid accountId{};
    QString messageId{};
    MailMutationKind kind{};
    qint64 attempts = 0; // replays that sent it without the server settling it

    QJsonObject toJson() const;
    // Throws StoredFormError; all five keys are required.
    static MailMutation fromJson(const QJsonValue &value);

    friend bool operator==(const MailMutation &, const MailMutation &) = default;
};

// What one replay of an account's pending changes settled on the server.
struct MutationFlushResult {
    QSet<QUuid> settled{};           // changes that need no further replay
    QHash<QString, QString> remaps{}; // message id before a move -> id after it; entries can chain
    QSet<MailFolder> invalidatedFolders{}; // mailboxes whose UIDVALIDITY differs from the stored one
    // Unsettled changes that failed themselves: refused by the server, the mailbox they move to
    // missing, or under way when the session broke. The other unsettled ones were held back (their
    // own mailbox missing among them) or never reached.
    QSet<QUuid> failed{};

    friend bool operator==(const MutationFlushResult &, const MutationFlushResult &) = default;
};

} // namespace tavix
