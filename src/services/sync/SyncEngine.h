#pragma once

// The engine of sync: coordination, merge, bodies, older mail, server search, the auto-sync and
// IDLE watchers, banners and notifications. It owns its bookkeeping and timers and works on the
// shared mail state through the state's public interface.

#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"
#include "services/state/MailState.h"

#include <QObject>

namespace tavix {

class SyncEngine : public QObject {
    Q_OBJECT

public:
    SyncEngine(MailState &state, ActionEngine &actions, FeatureEngine &features, QObject *parent = nullptr);
    ~SyncEngine() override;

private:
    MailState &m_state;
    ActionEngine &m_actions;
    FeatureEngine &m_features;
};

} // namespace tavix
