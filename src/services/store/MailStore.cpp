#include "services/store/MailStore.h"

namespace tavix {

MailStore::MailStore(QObject *parent, TimeSource now)
    : MailState(parent, std::move(now))
{
}

MailStore::~MailStore() = default;

} // namespace tavix
