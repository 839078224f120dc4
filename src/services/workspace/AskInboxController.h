#pragma once

// The Ask-inbox panel's shared controller: the transcript of questions and answers, and whether a
// question is being answered. The store writes answers into it; the panel shows it and clears it.
// Main thread only; nothing is saved.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix {

// One numbered source under an answer; the panel opens the message by its id.
struct AskCitation {
    QString messageId{};
    qsizetype index = 0; // the source's number, from 1
    QString title{};     // the message's display subject
    QString sender{};    // the message's display sender

    friend bool operator==(const AskCitation &, const AskCitation &) = default;
};

// One question of the transcript and what came of it.
struct AskTurn {
    QUuid id{};
    QString question{};
    QString answer{};
    QList<AskCitation> citations{};
    bool isError = false;
    bool isThinking = false;

    friend bool operator==(const AskTurn &, const AskTurn &) = default;
};

class AskInboxController : public QObject {
    Q_OBJECT
public:
    explicit AskInboxController(QObject *parent = nullptr);
    // Made on first use and kept until the process ends.
    static AskInboxController &shared();

    const QList<AskTurn> &turns() const { return m_turns; }
    void setTurns(QList<AskTurn> turns);
    void appendTurn(AskTurn turn);
    // The turn with this id, changed in place; false (and nothing changed) when the transcript no
    // longer holds it, as after Clear.
    bool updateTurn(const QUuid &id, const std::function<void(AskTurn &)> &change);
    // The panel's Clear: the transcript empties, also while a question is being answered, whose
    // answer is then dropped.
    void clear() { setTurns({}); }

    bool isThinking() const { return m_thinking; }
    void setThinking(bool thinking);

    // Whether the pane is shown. Closing keeps the transcript, the typed text and a pending answer.
    bool isPresented() const { return m_presented; }
    void present() { setPresented(true); }
    void close() { setPresented(false); }

    // The text in the panel's question field; outlives the panel.
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);

Q_SIGNALS:
    void turnsChanged();
    void thinkingChanged(bool thinking);
    void presentedChanged(bool presented);
    void draftChanged();

private:
    void setPresented(bool presented);

    QList<AskTurn> m_turns;
    bool m_thinking = false;
    bool m_presented = false;
    QString m_draft;
};

} // namespace tavix
