#pragma once

// The engine of the change journal and the mailbox actions: read and star, moves, Undo, trash and
// the held moves. It owns its bookkeeping and timers and works on the shared mail state through the
// state's public interface.

#include "services/state/MailState.h"

#include <QObject>

namespace tavix {

class ActionEngine : public QObject {
    Q_OBJECT

public:
    ActionEngine(MailState &state, QObject *parent = nullptr);
    ~ActionEngine() override;

private:
    MailState &m_state;
};

} // namespace tavix
