/*
 * Signs in to a POP3 server, downloads the newest messages and turns each into a MailMessage.
 * fetchAccountMail() and testConnection() each own one POP3Session and start with open(), which
 * connects, reads the greeting and authenticates. The download then lists the mailbox through
 * parseUIDL() and passes each retrieved block to buildMessage(), which joins parsed bodies, header
 * fields and stored attachments. The dialogue is strictly in step: the reply to a command must be
 * read in full before the next command is written. A failure up to the listing throws, while a
 * message the server refuses to send is merely skipped.
 */
#include "core/pop3/POP3Client.h"

#include "core/store/AttachmentStore.h"
#include "core/model/AttachmentLimits.h"
#include "core/base/DecimalInteger.h"
#include "core/text/DisplayText.h"
#include "core/text/MIMEDates.h"
#include "core/mime/AddressList.h"
#include "core/mime/MIMEParser.h"
#include "core/model/MailClientError.h"
#include "core/mail/MailThreadKey.h"
#include "core/text/MessagePreview.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "core/pop3/POP3Session.h"
#include "core/pop3/POP3StableUID.h"
#include "core/model/StoredMessageRef.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <algorithm>

namespace tavix {

namespace {

constexpr qsizetype previewLimit = 240;

bool positive(const QString &statusLine)
{
    // Both "-ERR" and a bare "+" continuation fail this test, so authenticate() can treat either
    // as a refusal.
    return statusLine.startsWith(QLatin1String("+OK"));
}

bool holdsLineBreakOrNul(QStringView value)
{
    return value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0));
}

// QUIT ends the dialogue politely; the server's answer changes nothing.
void quit(POP3Session &session)
{
    // Session errors are swallowed because the work is already done by now: a connection lost
    // during QUIT must not cost the caller the messages it downloaded.
    try {
        session.write(QStringLiteral("QUIT\r\n"));
        session.readStatusLine(POP3Client::statusLimit);
    } catch (const MailClientError &) {
    }
}

} // namespace

void POP3Client::open(POP3Session &session, const MailAccount &account, const MailAuthSession &auth)
{
    // For a POP3 account, the account fields named for IMAP hold the POP3 host and port.
    session.connect(account.resolvedIMAPHost(), account.imapPort);
    // The greeting must be taken off the stream here, or it would be read as the answer to the
    // first sign-in command.
    session.readStatusLine(statusLimit); // the greeting; the sign-in decides
    authenticate(session, account, auth);
}

void POP3Client::authenticate(POP3Session &session, const MailAccount &account, const MailAuthSession &auth)
{
    if (auth.kind() == MailAuthSession::Kind::oauth) {
        // Comes before the token is put into any command, so a throw here leaves it unsent.
        OAuthProviderSettings::requireTokenRecipient(account.provider, session.host());
        const MailClientError refused = MailClientError::authenticationFailed(account.provider, MailAuthMethod::oauth);
        // The literals are split after "\x01" on purpose: a hex escape takes every hex digit that
        // follows, so "\x01auth" would begin with the single character 0x1A instead of 0x01 and
        // "a".
        const QByteArray initial =
            "user=" + account.email.toUtf8() + "\x01" + "auth=Bearer " + auth.secret().toUtf8() + "\x01\x01";
        // Base64 puts the whole value on one line whatever it contains, so this path needs no
        // line-break check like the one for USER and PASS.
        session.write(QStringLiteral("AUTH XOAUTH2 ") + QString::fromLatin1(initial.toBase64()) + QStringLiteral("\r\n"));
        // A "+" continuation carries the error; it is never answered.
        if (!positive(session.readStatusLine(statusLimit)))
            throw refused;
        return;
    }

    // One error serves each step below, so the caller cannot tell a refused user name from a
    // refused password.
    const MailClientError refused = MailClientError::authenticationFailed(account.provider, MailAuthMethod::appPassword);
    // A line break would end the command early and start another one of the value's choosing.
    if (holdsLineBreakOrNul(account.email) || holdsLineBreakOrNul(auth.secret()))
        throw refused;
    session.write(QStringLiteral("USER ") + account.email + QStringLiteral("\r\n"));
    if (!positive(session.readStatusLine(statusLimit)))
        throw refused;
    session.write(QStringLiteral("PASS ") + auth.secret() + QStringLiteral("\r\n"));
    if (!positive(session.readStatusLine(statusLimit)))
        throw refused;
}

QList<MailMessage> POP3Client::fetchAccountMail(const MailAccount &account, const MailAuthSession &auth,
                                                int limitPerFolder, std::stop_token stop, std::stop_token abandon,
                                                qsizetype textBudget)
{
    POP3Session session;
    // Registered before open(), so a connection attempt or sign-in can be interrupted too. It is
    // declared after the session and thus destroyed first, which keeps the captured reference
    // valid for as long as the callback can run.
    const std::stop_callback shutDown(abandon, [&session] { session.abandon(); });
    open(session, account, auth);

    session.write(QStringLiteral("UIDL\r\n"));
    if (!positive(session.readStatusLine(statusLimit)))
        throw MailClientError::connectionFailed();
    // A cut listing would lose its last entries, which are the newest messages.
    const POP3Session::Block listing = session.readMultiline(multilineLimit, maxListingBytes);
    if (listing.cut())
        throw MailClientError::protocolError(QStringLiteral("POP3 server sent a listing that is too long."));
    QList<ListingEntry> entries = parseUIDL(listing.data);
    // The server's listing order is not relied on; the highest numbers, the latest arrivals, come
    // first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListingEntry &a, const ListingEntry &b) { return a.num > b.num; });
    // With messages 1 to 50 and a limit of 20, numbers 50 down to 31 remain. The lower bound of 1
    // keeps a zero or negative limit from emptying the list or giving a negative size, and the min
    // keeps resize() from adding blank entries to a short list.
    entries.resize(std::min<qsizetype>(entries.size(), std::max(limitPerFolder, 1)));

    QList<MailMessage> messages;
    qsizetype heldText = 0;
    for (const ListingEntry &entry : entries) {
        // Newest first, so what a full download leaves out is its oldest mail.
        if (stop.stop_requested() || heldText >= textBudget)
            break;
        session.write(QStringLiteral("RETR ") + QString::number(entry.num) + QStringLiteral("\r\n"));
        // No message block follows a refusal, so the dialogue is still in step and the next RETR
        // can go out.
        if (!positive(session.readStatusLine(statusLimit)))
            continue;
        // Each message is parsed into its record before the next RETR, so only one raw message,
        // and at most the download cap of it, is ever held.
        const POP3Session::Block raw = session.readMultiline(multilineLimit, AttachmentLimits::messageDownloadCap);
        MailMessage message = buildMessage(raw.data, entry.uid, account);
        // The note is added before the text is counted, so it is part of the total. value_or()
        // covers a message without body text.
        if (raw.cut())
            message.bodyText = message.bodyText.value_or(QString()) + AttachmentLimits::downloadCapNote();
        // Has to precede the append, which moves the message's contents away.
        heldText += heldTextBytes(message);
        messages.append(std::move(message));
    }
    quit(session);
    return messages;
}

void POP3Client::testConnection(const MailAccount &account, const MailAuthSession &auth, std::stop_token abandon)
{
    POP3Session session;
    const std::stop_callback shutDown(abandon, [&session] { session.abandon(); });
    open(session, account, auth);
    // Reaching this line is the success: open() throws when the server cannot be reached or
    // refuses the sign-in.
    quit(session);
}

QList<POP3Client::ListingEntry> POP3Client::parseUIDL(QByteArrayView listing)
{
    QString text = QString::fromUtf8(listing);
    // A lone CR ends a line as well. CRLF is replaced first so that it counts as one line end.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QList<ListingEntry> entries;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        // Split at the first space after any leading ones; the rest, however spaced, is the uid.
        qsizetype start = 0;
        while (start < line.size() && line[start] == u' ')
            ++start;
        const qsizetype space = line.indexOf(u' ', start);
        // Skips a line with no space, such as "12", and one that ends right at the space, such as
        // "12 ".
        if (space < 0 || space + 1 >= line.size())
            continue;
        const auto num = parseDecimalInteger(line.sliced(start, space - start));
        if (!num)
            continue;
        // For "12 abc" this stores number 12 and uid "abc". toString() makes a copy of its own,
        // since the views point into the local text, which is gone after the return.
        entries.append({*num, trimmedSpacesAndTabs(line.sliced(space + 1)).toString()});
    }
    return entries;
}

std::pair<QString, QString> POP3Client::parseAddress(QStringView from)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(from);
    const auto mailbox = AddressList::receivedMailbox(trimmed);
    // When no mailbox can be read, the whole trimmed value stands in as the address and the name
    // stays empty; buildMessage() then shows the address as the name.
    if (!mailbox)
        return {QString(), text::lowercased(trimmed)};
    return {trimmedOfAny(mailbox->displayName, u" \"'").toString(), text::lowercased(mailbox->address)};
}

qsizetype POP3Client::heldTextBytes(const MailMessage &message)
{
    const auto length = [](const MailBody &text) { return text.size(); };
    // 1000 characters of HTML, 500 of text and a preview of 100 make 1600 characters of two bytes,
    // so 3200. Attachments are left out.
    return qsizetype(sizeof(QChar)) * (length(message.bodyHTML) + length(message.bodyText) + message.preview.size());
}

qint64 POP3Client::stableUID(const QString &uidl)
{
    return pop3StableUID(uidl);
}

MailMessage POP3Client::buildMessage(QByteArrayView raw, const QString &uidl, const MailAccount &account)
{
    // The header block is read once, by the parse; a message whose header section never ends gives
    // the parse none, and is read as a header block of its own.
    std::optional<MIMEParser::HeaderMap> ownHeaders;
    const ParsedEmail parsed = MIMEParser::parse(raw, MIMEParser::recordFieldNames, ownHeaders);
    const MIMEParser::HeaderMap headers = ownHeaders ? std::move(*ownHeaders) : MIMEParser::parseHeaderBlock(raw);
    const auto [fromName, fromEmail] = parseAddress(headers.value(QStringLiteral("from")));
    const QString subject = DisplayText::displayText(headers.value(QStringLiteral("subject")), DisplayTextRole::header);
    const QString name = DisplayText::displayText(fromName, DisplayTextRole::header);
    const std::optional<Date> date = MIMEDates::parseEmailDate(headers.value(QStringLiteral("date")));
    // Built from account, folder and uid hash alone, so downloading the message again gives the
    // same id. The attachments are saved under it as well, so both uses must keep the same value.
    const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, stableUID(uidl));

    // Each kept part is a file and a row: a message of a hundred thousand tiny parts keeps the
    // first ones and says so. A part that cannot be stored leaves the message worth having; its
    // row just finds no file.
    const QList<MailAttachment> attachments =
        parsed.attachments.first(std::min(parsed.attachments.size(), AttachmentLimits::partsKeptCap));
    AttachmentStore::saveAll(id, attachments, parsed.attachmentData);

    // The first plain-text part, else the text the parse made of the HTML body.
    const QString previewSource = parsed.textBody.value_or(QString());
    const auto unsubscribe = headers.constFind(QStringLiteral("list-unsubscribe"));
    const QString unsubscribeValue =
        unsubscribe == headers.cend() ? QString() : text::trimmedWhitespaceAndNewlines(*unsubscribe);
    // Keeps an absent header, nullopt, apart from one that is present but empty.
    const auto optionalHeader = [&](const char *key) -> std::optional<QString> {
        const auto found = headers.constFind(QLatin1String(key));
        return found == headers.cend() ? std::nullopt : std::optional(*found);
    };

    // Designated initialisers have to follow the order in which MailMessage declares its fields.
    // The parts note depends on the parsed count, not on the shortened list, which can never
    // exceed the cap. hasAttachments ignores inline parts, so a message with only embedded images
    // reports none. An unreadable or missing date becomes the time of download, and one-click
    // unsubscribing needs both list headers.
    return MailMessage{
        .id = id,
        .accountId = account.id,
        .folder = MailFolder::inbox,
        .fromName = name.isEmpty() ? fromEmail : name,
        .fromEmail = fromEmail,
        .to = DisplayText::displayText(headers.value(QStringLiteral("to")), DisplayTextRole::header),
        .cc = DisplayText::displayText(headers.value(QStringLiteral("cc")), DisplayTextRole::header),
        .subject = subject.isEmpty() ? QStringLiteral("(No subject)") : subject,
        .preview = MessagePreview::looksLikeTransportHeaders(previewSource)
            ? QString()
            : MessagePreview::clippedPreview(previewSource, previewLimit),
        .bodyHTML = parsed.htmlBody,
        .bodyText = parsed.attachments.size() > AttachmentLimits::partsKeptCap
            ? QString(previewSource + AttachmentLimits::partsCapNote())
            : previewSource,
        .date = date.value_or(Date::now()),
        .unread = true,
        .starred = false,
        .hasAttachments = std::any_of(attachments.cbegin(), attachments.cend(),
                                      [](const MailAttachment &attachment) { return !attachment.isInline; }),
        .isUrgent = false,
        .sourceMessageId = std::nullopt,
        .bucketSubId = std::nullopt,
        .attachments = attachments,
        .trashedAt = std::nullopt,
        .internetMessageId = MailThreadKey::bareMessageId(optionalHeader("message-id")),
        .inReplyTo = MailThreadKey::bareMessageId(optionalHeader("in-reply-to")),
        .references = MailThreadKey::bareMessageIdList(optionalHeader("references")),
        .snoozeUntil = std::nullopt,
        .listUnsubscribe = unsubscribeValue.isEmpty() ? std::nullopt : std::optional(unsubscribeValue),
        .listUnsubscribeOneClick =
            unsubscribe != headers.cend()
            && headers.value(QStringLiteral("list-unsubscribe-post")).toLower().contains(QLatin1String("one-click")),
        .bodyLoaded = true,
    };
}

} // namespace tavix
