/*
 * Holds the rules that turn mail into client records, select and order messages, and check what a
 * client typed. A listing uses folderScope and inScope to choose messages, then newestFirst to
 * order positions and cut them to the limit, then messageSummary for each one left.
 * MCPAccountResolver decides which account a call concerns, working on id and address pairs.
 * Results depend only on the arguments, including the current time, which is passed in; refusals
 * come back as a sentence or, from the resolver, as MCPToolError.
 */
#include "services/mcp/MCPMailOperations.h"

#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"
#include "core/mime/OutgoingMIMEMessage.h"
#include "core/model/MailClientError.h"
#include "core/text/MessagePreview.h"
#include "services/mcp/MCPToolError.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace MCPMailOperations {

// Flooring differs from a plain cast before 1970: -0.5 becomes -1, whereas the cast would give 0,
// a later second. The Z is fixed text in the format, so the time has to be built in UTC.
QString internetDateTime(Date date)
{
    // Floored, so a message never appears dated later than it was.
    const double seconds = std::floor(date.unixSeconds());
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'");
}

QJsonObject accountRecord(const MailAccount &account)
{
    return QJsonObject{
        {QStringLiteral("id"), json::uuidString(account.id)},
        {QStringLiteral("email"), account.email},
        {QStringLiteral("name"), account.displayName},
        {QStringLiteral("provider"), rawValue(account.provider)},
    };
}

QJsonObject messageSummary(const MailMessage &message, const QString &accountEmail)
{
    // A sender with a name reads as the name followed by the address in angle brackets; without
    // one the bare address stands alone. from_email carries the bare address either way.
    const QString from =
        message.fromName.isEmpty() ? message.fromEmail : message.fromName + QStringLiteral(" <") + message.fromEmail + u'>';
    return QJsonObject{
        {QStringLiteral("id"), message.id},
        {QStringLiteral("account"), accountEmail},
        {QStringLiteral("folder"), rawValue(message.folder)},
        {QStringLiteral("from"), from},
        {QStringLiteral("from_email"), message.fromEmail},
        {QStringLiteral("to"), message.to},
        {QStringLiteral("cc"), message.cc},
        {QStringLiteral("subject"), message.subject},
        {QStringLiteral("preview"), message.preview},
        {QStringLiteral("date"), internetDateTime(message.date)},
        {QStringLiteral("unread"), message.unread},
        {QStringLiteral("starred"), message.starred},
        {QStringLiteral("has_attachments"), message.hasAttachments},
    };
}

// Extends messageSummary, so a field added there also appears here. The body is cut by grapheme,
// which keeps a character built from several code units whole at the limit.
QJsonObject readRecord(const MailMessage &message, const QString &accountEmail)
{
    QJsonObject record = messageSummary(message, accountEmail);
    const QString body = MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
    record.insert(QStringLiteral("body"), text::graphemePrefix(body, readBodyLimit));
    record.insert(QStringLiteral("body_loaded"), message.bodyLoaded);
    return record;
}

// " All_Mail " is trimmed and lower-cased to all_mail and selects everything in scope. Words added
// here must be lower case or they can never match.
FolderScope folderScope(const std::optional<QString> &word)
{
    if (!word)
        return FolderScope::inbox;
    const QString folder = text::lowercased(text::trimmedWhitespaceAndNewlines(*word));
    if (folder == u"all" || folder == u"allmail" || folder == u"all_mail")
        return FolderScope::all;
    if (folder == u"starred")
        return FolderScope::starred;
    if (folder == u"sent")
        return FolderScope::sent;
    if (folder == u"drafts")
        return FolderScope::drafts;
    if (folder == u"archive")
        return FolderScope::archive;
    if (folder == u"trash")
        return FolderScope::trash;
    return FolderScope::inbox;
}

// Scopes can overlap: a starred message in the trash is in both starred and trash. Snoozing only
// affects the inbox, so a snoozed message still shows under all.
bool inScope(const MailMessage &message, FolderScope scope, Date now)
{
    switch (scope) {
    case FolderScope::all:
        return message.folder != MailFolder::trash && message.folder != MailFolder::mindful;
    case FolderScope::starred:
        return message.starred;
    case FolderScope::sent:
        return message.folder == MailFolder::sent;
    case FolderScope::drafts:
        return message.folder == MailFolder::drafts;
    case FolderScope::archive:
        return message.folder == MailFolder::archive;
    case FolderScope::trash:
        return message.folder == MailFolder::trash;
    case FolderScope::inbox:
        return message.folder == MailFolder::inbox && !message.isSnoozed(now);
    }
    return false;
}

// With dates 5, 9, 5 at positions 0, 1, 2 and a limit of 2 the result is 1, 0. `kept` may arrive
// in any order, since ties are settled by position and not by place in the list.
QList<qsizetype> newestFirst(const QList<MailMessage> &messages, QList<qsizetype> kept, qsizetype limit)
{
    // Position breaks ties, which makes the order total: a partial sort then gives exactly the
    // head of a stable sort without sorting the whole list.
    const auto newer = [&messages](qsizetype a, qsizetype b) {
        const Date da = messages.at(a).date;
        const Date db = messages.at(b).date;
        return da != db ? da > db : a < b;
    };
    // A negative limit becomes 0 and gives an empty list; a limit above the size keeps everything.
    // This also keeps the end of the sorted range inside the list.
    const qsizetype head = std::clamp<qsizetype>(limit, 0, kept.size());
    std::partial_sort(kept.begin(), kept.begin() + head, kept.end(), newer);
    kept.resize(head);
    return kept;
}

// Fields are tested one at a time, so a query cannot match across the end of one and the start of
// the next. The body is not searched.
bool plainTextMatch(const MailMessage &message, const text::CaselessNeedle &query)
{
    for (const QString *field : {&message.subject, &message.fromName, &message.fromEmail, &message.preview, &message.to,
                                 &message.cc}) {
        if (query.foundIn(*field))
            return true;
    }
    return false;
}

// Has to cover the same fields as the overload for messages; otherwise a search result would
// depend on whether a document happens to be cached. The two ranges rely on the order of the field
// constants.
bool plainTextMatch(const MailSearchDocument &document, const text::CaselessNeedle &query)
{
    // Every field but the body, in two runs of the document's order.
    return document.holds(query, MailSearchDocument::subjectField, MailSearchDocument::previewField)
           || document.holds(query, MailSearchDocument::toField, MailSearchDocument::ccField);
}

QString replyBodyWithText(const QString &composeBody, const QString &text, const QString &signatureBlock)
{
    if (text::trimmedWhitespaceAndNewlines(text).isEmpty())
        return composeBody;
    const QString blankLine = QStringLiteral("\n\n");
    // Compared without surrounding whitespace, so blank lines around the block do not matter. With
    // compose text "\n\nAnn", block "Ann" and text "Thanks" the result is "Thanks\n\nAnn"; with
    // both empty it is the text alone, without trailing blank lines.
    if (text::trimmedWhitespaceAndNewlines(composeBody) == text::trimmedWhitespaceAndNewlines(signatureBlock))
        return signatureBlock.isEmpty() ? text : text + blankLine + signatureBlock;
    return text + blankLine + composeBody;
}

std::optional<QString> typedFieldsRefusal(const QString &to, const QString &cc, const QString &subject)
{
    for (const auto &[field, value] : {std::pair{u"To", &to}, std::pair{u"Cc", &cc}, std::pair{u"subject", &subject}}) {
        // Tabs and line breaks are in this category too, so a subject spanning two lines is
        // refused.
        const bool control = std::any_of(value->cbegin(), value->cend(),
                                         [](QChar c) { return c.category() == QChar::Other_Control; });
        if (control)
            return QStringLiteral("The %1 field holds a control character.").arg(QString::fromUtf16(field));
    }
    // Parsed only for the exception an unfit entry raises; the lists are dropped. Catching it here
    // turns the failure into a returned sentence, which callers wrap in their own error type.
    try {
        (void)OutgoingMIMEMessage::recipients(to, u"To");
        (void)OutgoingMIMEMessage::recipients(cc, u"Cc");
    } catch (const MailClientError &error) {
        return error.errorDescription();
    }
    return std::nullopt;
}

} // namespace MCPMailOperations

namespace MCPAccountResolver {

QList<AccountPair> pairsOf(const QList<MailAccount> &accounts)
{
    QList<AccountPair> pairs;
    pairs.reserve(accounts.size());
    for (const MailAccount &account : accounts)
        pairs.append({account.id, account.email});
    return pairs;
}

// A given name either matches exactly one account or throws; the fallbacks serve only an absent or
// blank name.
QUuid resolve(const std::optional<QString> &raw, const QList<AccountPair> &accounts, const std::optional<QUuid> &selected)
{
    const QString wanted = raw ? text::lowercased(text::trimmedWhitespaceAndNewlines(*raw)) : QString();
    if (!wanted.isEmpty()) {
        // All matches are collected rather than stopping at the first, so two accounts with the
        // same address are reported as ambiguous.
        QList<QUuid> matching;
        for (const AccountPair &pair : accounts)
            if (text::lowercased(pair.email) == wanted)
                matching.append(pair.id);
        if (matching.size() == 1)
            return matching.first();
        if (matching.size() > 1)
            throw MCPToolError(QStringLiteral("More than one account matches %1. Use the full email address.").arg(*raw));
        throw MCPToolError(QStringLiteral("No account matches %1. Use the full email address.").arg(*raw));
    }
    // The selected id counts only if it is in the list, since it may belong to an account that is
    // no longer there. With two accounts and no valid selection the last throw is reached, as it
    // is with no accounts.
    if (selected && std::any_of(accounts.cbegin(), accounts.cend(), [&](const AccountPair &p) { return p.id == *selected; }))
        return *selected;
    if (accounts.size() == 1)
        return accounts.first().id;
    throw MCPToolError(QStringLiteral("Name the account by its full email address."));
}

} // namespace MCPAccountResolver

} // namespace tavix
