// LIST replies as a server may send them, and the pairing of their names with folders.

#include "core/imap/IMAPListReply.h"
#include "core/imap/MailboxRoles.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<tavix::ListedMailbox> mailboxes = tavix::parseListReply(bytes);
    (void)tavix::MailboxRoles::mapMailboxes(mailboxes, tavix::MailProvider::custom);
    (void)tavix::MailboxRoles::mailboxName(tavix::MailFolder::trash, tavix::MailProvider::gmail, mailboxes);
    return 0;
}
