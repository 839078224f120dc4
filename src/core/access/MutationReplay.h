#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailMutation.h"

#include <QList>

namespace tavix {

// The journal of local changes replayed on the server: flags, moves and deletions by UID.
namespace MutationReplay {

// A refusal concerns one change, so the others go on; a broken connection ends the call with what
// it settled so far, and a refused sign-in ends it with the error.
MutationFlushResult applyMutations(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                   const QList<MailMutation> &mutations);

} // namespace MutationReplay
} // namespace tavix
