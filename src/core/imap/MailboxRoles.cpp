/*
 * Pairs the client's folders with an account's server mailboxes by trying names first and
 * special-use attributes second. The candidate and attribute tables feed one search per folder;
 * the mapping runs that search over a fixed folder list, and the single-folder lookup runs the
 * whole mapping and picks its folder out. Nothing is kept between calls, so a result is only as
 * current as the list passed in.
 */
#include "core/imap/MailboxRoles.h"

#include "core/base/DecimalInteger.h"
#include "core/base/TextSemantics.h"

namespace tavix::MailboxRoles {

bool mailboxMatches(QStringView a, QStringView b)
{
    return text::caseInsensitiveEqual(a, b);
}

QStringList candidateNames(MailFolder folder, MailProvider provider)
{
    switch (folder) {
    case MailFolder::inbox:
        return {QStringLiteral("INBOX")};
    case MailFolder::sent:
        return {QStringLiteral("[Gmail]/Sent Mail"), QStringLiteral("Sent"), QStringLiteral("Sent Items"),
                QStringLiteral("Sent Messages"), QStringLiteral("INBOX.Sent")};
    case MailFolder::drafts:
        return {QStringLiteral("[Gmail]/Drafts"), QStringLiteral("Drafts"), QStringLiteral("INBOX.Drafts")};
    case MailFolder::trash:
        return {QStringLiteral("[Gmail]/Trash"), QStringLiteral("Trash"), QStringLiteral("Deleted"),
                QStringLiteral("Deleted Items"), QStringLiteral("Bin"), QStringLiteral("INBOX.Trash")};
    case MailFolder::archive:
        // Empty because the Gmail archive never goes through the search: mailboxName answers it
        // with a constant and mapMailboxes leaves it out.
        if (provider == MailProvider::gmail)
            return {};
        return {QStringLiteral("Archive"), QStringLiteral("Archives"), QStringLiteral("All Mail")};
    case MailFolder::mindful:
    case MailFolder::people:
    case MailFolder::starred:
        return {};
    }
    return {};
}

QString specialUseAttribute(MailFolder folder)
{
    switch (folder) {
    case MailFolder::sent:
        return QStringLiteral("\\Sent");
    case MailFolder::drafts:
        return QStringLiteral("\\Drafts");
    case MailFolder::trash:
        return QStringLiteral("\\Trash");
    case MailFolder::archive:
        return QStringLiteral("\\Archive");
    case MailFolder::inbox:
    case MailFolder::mindful:
    case MailFolder::people:
    case MailFolder::starred:
        return {};
    }
    return {};
}

namespace {

std::optional<QString> pairedMailbox(MailFolder folder, MailProvider provider, const QList<ListedMailbox> &mailboxes)
{
    // Candidates form the outer loop so that their order wins: with "Sent" listed before
    // "[Gmail]/Sent Mail", the latter is still chosen. The listed spelling is returned, not the
    // table's.
    for (const QString &candidate : candidateNames(folder, provider)) {
        for (const ListedMailbox &listed : mailboxes) {
            if (mailboxMatches(listed.name, candidate))
                return listed.name;
        }
    }
    const QString attribute = specialUseAttribute(folder);
    // Inbox has no attribute, so it can be found by name alone.
    if (attribute.isEmpty())
        return std::nullopt;
    for (const ListedMailbox &listed : mailboxes) {
        if (listed.hasAttribute(attribute))
            return listed.name;
    }
    return std::nullopt;
}

} // namespace

QList<MailboxPairing> mapMailboxes(const QList<ListedMailbox> &mailboxes, MailProvider provider)
{
    QList<MailboxPairing> pairings;
    QList<MailFolder> folders{MailFolder::inbox, MailFolder::sent, MailFolder::drafts, MailFolder::trash};
    if (provider != MailProvider::gmail)
        folders.append(MailFolder::archive);
    // Folders are resolved independently, so one mailbox can appear in two pairings, for example
    // one named "Trash" that also carries "\Archive".
    for (const MailFolder folder : folders) {
        if (auto mailbox = pairedMailbox(folder, provider, mailboxes))
            pairings.append({*mailbox, folder});
    }
    return pairings;
}

std::optional<QString> mailboxName(MailFolder folder, MailProvider provider, const QList<ListedMailbox> &mailboxes)
{
    if (folder == MailFolder::archive && provider == MailProvider::gmail)
        return gmailArchiveMailbox.toString();
    for (const MailboxPairing &pairing : mapMailboxes(mailboxes, provider)) {
        if (pairing.folder == folder)
            return pairing.mailbox;
    }
    // Reached for the inbox only when no listed name matched; other unpaired folders yield
    // nothing.
    if (folder == MailFolder::inbox)
        return QStringLiteral("INBOX");
    return std::nullopt;
}

std::optional<qint64> uidFromMessageId(QStringView messageId)
{
    QStringView last;
    // Skipping empty parts lets a trailing colon pass: "a:b:42:" leaves "42" as the last piece. An
    // empty id, or one of colons alone, leaves none.
    for (const QStringView piece : messageId.tokenize(u':', Qt::SkipEmptyParts))
        last = piece;
    if (last.isEmpty())
        return std::nullopt;
    return parseDecimalInteger(last);
}

} // namespace tavix::MailboxRoles
