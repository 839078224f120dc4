#pragma once

#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailModels.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <stop_token>
#include <utility>

namespace tavix {

class POP3Session;

// Inbox-only accounts over POP3: download the newest messages as inbox messages, or test the
// sign-in. Each call runs one session from connection to QUIT and blocks its thread, so callers
// use a worker. Nothing on the server is ever changed: no DELE is ever sent, and a message still
// on the server gets the same id on every download, derived from its UIDL.
class POP3Client {
public:
    static constexpr auto statusLimit = std::chrono::seconds(45);
    static constexpr auto multilineLimit = std::chrono::seconds(120);
    // A UIDL line is a few dozen bytes: this is room for about a million messages.
    static constexpr qsizetype maxListingBytes = 64 * 1024 * 1024;
    // The most text the messages of one download hold together, counted as the bytes of their
    // bodies' UTF-16: the download reaches the store whole, and forty messages cut at the cap would
    // otherwise hold a gigabyte. Room for a few messages whose 12 MiB are all text; mail whose size
    // lies in its attachments, which go to files as each message is read, barely counts.
    static constexpr qsizetype batchTextBudget = 64 * 1024 * 1024;

    struct ListingEntry {
        qint64 num = 0; // the message number in this session
        QString uid;    // the server's unique id (UIDL)

        friend bool operator==(const ListingEntry &, const ListingEntry &) = default;
    };

    // The newest max(limitPerFolder, 1) messages, highest message number first, each complete
    // with its body and attachments (stored through AttachmentStore); a message over the download
    // cap is parsed from its first 12 MiB, and its body text ends with the cap's note. A stop
    // requested through `stop` is looked at before each RETR: the download then ends with QUIT and
    // returns what it has; so does it once the messages downloaded hold `textBudget` bytes of
    // text. A stop requested through `abandon`, from any thread, shuts the connection down at
    // once: the pending wait fails and the call throws. Failures are MailClientError sentences.
    static QList<MailMessage> fetchAccountMail(const MailAccount &account, const MailAuthSession &auth,
                                               int limitPerFolder, std::stop_token stop = {},
                                               std::stop_token abandon = {}, qsizetype textBudget = batchTextBudget);
    // What a downloaded message holds of text, as counted against the budget.
    static qsizetype heldTextBytes(const MailMessage &message);
    // Returns when the server accepted the sign-in; `abandon` as for fetchAccountMail.
    static void testConnection(const MailAccount &account, const MailAuthSession &auth,
                               std::stop_token abandon = {});

    // The UIDL listing, in its order; lines that are not "number uid" are skipped.
    static QList<ListingEntry> parseUIDL(QByteArrayView listing);
    // A From value as (display name, lower-cased address), read as AddressList::receivedMailbox
    // reads a sender; the name loses surrounding quotes of either kind.
    static std::pair<QString, QString> parseAddress(QStringView from);
    // 0 to 2147483647, the same for a UIDL in every run.
    static qint64 stableUID(const QString &uidl);
    static MailMessage buildMessage(QByteArrayView raw, const QString &uidl, const MailAccount &account);

private:
    // Connects to the account's incoming server, reads the greeting and signs in.
    static void open(POP3Session &session, const MailAccount &account, const MailAuthSession &auth);
    static void authenticate(POP3Session &session, const MailAccount &account, const MailAuthSession &auth);
};

} // namespace tavix
