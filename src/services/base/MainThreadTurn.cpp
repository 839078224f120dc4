#include "services/base/MainThreadTurn.h"

#include <QCoroTimer>
#include <QTimer>

namespace tavix {

QCoro::Task<void> nextTurn()
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
}

} // namespace tavix
