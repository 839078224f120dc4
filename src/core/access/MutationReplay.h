#pragma once

#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailMutation.h"

#include <QHash>
#include <QList>

namespace tavix {

// The journal of local changes replayed on the server: flags, moves and deletions by UID.
namespace MutationReplay {

// A refusal concerns one change, so the others go on; a broken connection ends the call with what
// it settled so far, and a refused sign-in ends it with the error. `internetMessageIds` gives the
// Message-ID of the messages the changes name (by their store id), where known: a read or star
// change whose UID the server no longer has reaches the message where that Message-ID lies now.
MutationFlushResult applyMutations(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                   const QList<MailMutation> &mutations,
                                   const QHash<QString, QString> &internetMessageIds = {});

} // namespace MutationReplay
} // namespace tavix
