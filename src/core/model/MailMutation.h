#pragma once

#include "core/model/MailModels.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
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

    // Where a move or an ordinary delete puts the message; nothing for the other kinds.
    std::optional<MailFolder> destination() const;

    QJsonObject toJson() const;
    // Throws StoredFormError; an object naming no case or more than one fails with the problem
    // "Invalid number of keys found, expected one.". Keys that name no case are ignored.
    static MailMutationKind fromJson(const QJsonValue &value);

    friend bool operator==(const MailMutationKind &, const MailMutationKind &) = default;
};

// A move the server made without saying the message's new UID. The entry stays in the journal
// with it, and so do the message's later changes, until a replay finds the message in `folder` by
// its Message-ID (or settles that it is not there). Stored as {"folder":"archive","messageId":"<x@y>"},
// with "moved":false when the server moved nothing.
struct MailMutationHold {
    MailFolder folder = MailFolder::inbox; // where the move puts the message
    QString internetMessageId{};           // its Message-ID; empty when it has none
    // False when the message had left its mailbox before the move reached it (a server with
    // UIDPLUS names no new UID only then): the server moved nothing. Found again where our own
    // changes left it, the move is still made from there; anywhere else another client moved it.
    bool moved = true;

    friend bool operator==(const MailMutationHold &, const MailMutationHold &) = default;
};

// One change the user made locally that the server has not settled yet.
struct MailMutation {
    QUuid id{};        // reported back by the replay when the server settles the change
    QUuid accountId{};
    QString messageId{};
    MailMutationKind kind{};
    qint64 attempts = 0; // replays that sent it without the server settling it
    // Set once the server made this move without a new UID: the next replay finds the message by
    // its Message-ID before anything else of it is sent.
    std::optional<MailMutationHold> held{};
    // The message's Message-ID when the change was made, so that the replay can find the message
    // should the UID it names be gone; stored as "internetMessageId", absent when unknown.
    std::optional<QString> internetMessageId{};

    QJsonObject toJson() const;
    // Throws StoredFormError; all five keys are required, "held" and "internetMessageId" are optional.
    static MailMutation fromJson(const QJsonValue &value);

    friend bool operator==(const MailMutation &, const MailMutation &) = default;
};

// What one replay of an account's pending changes settled on the server.
struct MutationFlushResult {
    QSet<QUuid> settled{};           // changes that need no further replay
    QHash<QString, QString> remaps{}; // message id before a move -> id after it; entries can chain
    QSet<MailFolder> invalidatedFolders{}; // mailboxes whose UIDVALIDITY differs from the stored one
    // Unsettled changes that failed themselves: refused by the server, or under way when the
    // session broke. The other unsettled ones were held back (their own mailbox or the one they
    // move to missing among them) or never reached.
    QSet<QUuid> failed{};
    // Moves the server made without reporting the message's new UID (no COPYUID from a server
    // without UIDPLUS): change id -> the message's id when it moved. Also in `settled`.
    QHash<QUuid, QString> movedWithoutUID{};
    // Of those, the moves a server with UIDPLUS answered without a new UID: the message had left
    // its mailbox before (another client moved or removed it, or an earlier replay moved it and
    // its answer was lost). Nothing of it is known but its Message-ID.
    QSet<QUuid> leftBeforeMove{};
    // Held moves whose message the server has in none of the mailboxes searched for its
    // Message-ID (its destination first): settled, and the changes behind them left unsent.
    QSet<QUuid> heldLost{};
    // Folders that changes of this call move messages to and that have no mailbox on the server:
    // those changes wait, with nothing counted against them.
    QSet<MailFolder> missingMailboxes{};

    friend bool operator==(const MutationFlushResult &, const MutationFlushResult &) = default;
};

} // namespace tavix
