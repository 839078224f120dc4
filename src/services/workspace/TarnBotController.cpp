#include "services/workspace/TarnBotController.h"

namespace tavix {

TarnBotController::TarnBotController(QObject *parent)
    : QObject(parent)
{
}

TarnBotController &TarnBotController::shared()
{
    static TarnBotController *instance = new TarnBotController;
    return *instance;
}

void TarnBotController::setPresented(bool presented)
{
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged(presented);
}

} // namespace tavix
