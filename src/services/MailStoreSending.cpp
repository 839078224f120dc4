#include "services/MailStore.h"

// The sending engine fills these in; start-up calls them already.

namespace tavix {

void MailStore::startOutboxTimer() {}

void MailStore::restoreKeptDraftIfPresent() {}

QCoro::Task<void> MailStore::processDueOutbox(Date)
{
    co_return;
}

} // namespace tavix
