#pragma once

// The bots a message can be handed to (agents of the separate Tarn Bot application, reached by
// mail or opened in that application) and the selected one, in the user defaults: the roster as
// JSON data under "tavixmail.tarnBots", the selection under "tavixmail.tarnBot.selectedId". The
// roster is never empty: with none stored, one default bot is made and selected. Main thread
// only; nothing throws.

#include "core/model/MailModels.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct TarnBotTarget {
    QUuid id{};
    QString name{};
    QString email{}; // may be empty
    std::optional<QString> appAgentId{}; // the agent's id inside the bot application

    QString trimmedEmail() const;
    bool canSend() const; // the trimmed address holds "@"
    QString trimmedAppAgentId() const;
    // The trimmed agent id is 1 to 128 characters of letters, marks, numbers (any script), "_"
    // and "-": nothing else may reach the application's URL.
    bool canOpenInApp() const;

    QJsonObject toJson() const;
    static TarnBotTarget fromJson(const QJsonValue &value); // throws StoredFormError

    friend bool operator==(const TarnBotTarget &a, const TarnBotTarget &b);
};

size_t qHash(const TarnBotTarget &target, size_t seed = 0);

// A send of one message to a bot, waiting for the user in the dispatch sheet; never stored.
struct TarnBotDispatchDraft {
    QUuid id{}; // new for every draft
    MailMessage message{};
    QString selectedText{}; // what the user had selected in the message; may be empty
    QUuid botId{};          // the bot preselected for the send
};

namespace TarnBotRosterStore {

// The stored roster; otherwise one new bot named "Chief of Staff" without address or agent id,
// which is stored and selected when nothing or an empty roster was stored. A stored value that
// cannot be read is left in place, and the selection with it.
QList<TarnBotTarget> load();
// Stores the whole roster in the order given; an empty one makes the next load start afresh.
void save(const QList<TarnBotTarget> &roster);

// Not checked against the roster: it may name a bot that has left it. Nothing for a stored value
// that is not a UUID; setting nothing removes it.
std::optional<QUuid> selectedId();
void setSelectedId(const std::optional<QUuid> &id);

} // namespace TarnBotRosterStore
} // namespace tavix
