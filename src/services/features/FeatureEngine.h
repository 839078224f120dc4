#pragma once

// The engine of the time features: snooze, follow-ups and nudges, rules, VIP and mute, saved
// searches and quick actions. It owns its bookkeeping and timers and works on the shared mail state
// through the state's public interface.

#include "services/actions/ActionEngine.h"
#include "services/state/MailState.h"

#include <QObject>

namespace tavix {

class FeatureEngine : public QObject {
    Q_OBJECT

public:
    FeatureEngine(MailState &state, ActionEngine &actions, QObject *parent = nullptr);
    ~FeatureEngine() override;

private:
    MailState &m_state;
    ActionEngine &m_actions;
};

} // namespace tavix
