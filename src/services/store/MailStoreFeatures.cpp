#include "services/store/MailStore.h"

#include "services/features/FeatureEngine.h"

namespace tavix {

// The engine is gone only while the store is being destroyed; nothing is left to answer then.

void MailStore::refreshFollowUps()
{
    if (m_features)
        m_features->reconcileFollowUps();
}

} // namespace tavix
