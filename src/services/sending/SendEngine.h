#pragma once

// The engine of sending: compose drafts, preparation, undo-send, the Outbox, scheduling, server and
// kept drafts. It owns its bookkeeping and timers and works on the shared mail state through the
// state's public interface.

#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/sync/SyncEngine.h"
#include "services/state/MailState.h"

#include <QObject>

namespace tavix {

class SendEngine : public QObject {
    Q_OBJECT

public:
    SendEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, SyncEngine &sync,
               QObject *parent = nullptr);
    ~SendEngine() override;

private:
    MailState &m_state;
    ActionEngine &m_actions;
    FeatureEngine &m_features;
    SyncEngine &m_sync;
};

} // namespace tavix
