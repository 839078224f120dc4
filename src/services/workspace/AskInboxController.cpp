#include "services/workspace/AskInboxController.h"

namespace tavix {

AskInboxController::AskInboxController(QObject *parent) : QObject(parent) {}

AskInboxController &AskInboxController::shared()
{
    static auto *controller = new AskInboxController;
    return *controller;
}

void AskInboxController::setTurns(QList<AskTurn> turns)
{
    if (m_turns == turns)
        return;
    m_turns = std::move(turns);
    Q_EMIT turnsChanged();
}

void AskInboxController::appendTurn(AskTurn turn)
{
    m_turns.append(std::move(turn));
    Q_EMIT turnsChanged();
}

bool AskInboxController::updateTurn(const QUuid &id, const std::function<void(AskTurn &)> &change)
{
    for (AskTurn &turn : m_turns) {
        if (turn.id == id) {
            change(turn);
            Q_EMIT turnsChanged();
            return true;
        }
    }
    return false;
}

void AskInboxController::setThinking(bool thinking)
{
    if (m_thinking == thinking)
        return;
    m_thinking = thinking;
    Q_EMIT thinkingChanged(thinking);
}

void AskInboxController::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
}

void AskInboxController::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

} // namespace tavix
