#include "core/mime/OutgoingMIMEMessage.h"

#include "core/mime/AddressList.h"
#include "core/mime/HeaderEncoder.h"
#include "core/model/MailClientError.h"
#include "core/mime/QuotedPrintableEncoder.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QLocale>
#include <QSet>
#include <QUuid>

namespace tavix::OutgoingMIMEMessage {

namespace {

// Appends the addresses whose lower-cased form is not in `seen` yet: the first spelling wins.
void appendDistinct(QStringList &list, const QStringList &more, QSet<QString> &seen)
{
    for (const QString &address : more) {
        const QString key = text::lowercased(address);
        if (!seen.contains(key)) {
            seen.insert(key);
            list.append(address);
        }
    }
}

// The sentence for an entry of an address field that validAddress refuses, the entry shortened to
// 80 characters.
MailClientError notAnAddress(const QString &entry, QStringView field)
{
    QString shown = entry.simplified();
    if (shown.size() > 80)
        shown = text::graphemePrefix(shown, 77) + QStringLiteral("\u2026");
    return MailClientError::protocolError(
        QStringLiteral("\u201c%1\u201d in the %2 field is not an email address.").arg(shown, field));
}

constexpr qsizetype base64LineInput = 57; // bytes that make one 76-character line
constexpr qsizetype base64Block = base64LineInput * 1024;

QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool holdsLineBreakOrNul(QStringView value)
{
    return value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0));
}

// The header check of the threading headers, which are left out rather than failing the send.
std::optional<QString> checkedHeaderValue(const QString &value)
{
    if (holdsLineBreakOrNul(value))
        return std::nullopt;
    return value;
}

// RFC 2045 token characters, for the type and subtype of an attachment.
bool isMIMEToken(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || QStringView(u"()<>@,;:\\\"/[]?=").contains(c))
            return false;
    }
    return true;
}

bool isMIMEType(QStringView type)
{
    const qsizetype slash = type.indexOf(u'/');
    return slash > 0 && isMIMEToken(type.left(slash)) && isMIMEToken(type.mid(slash + 1));
}

// A display name that holds one of RFC 5322's specials goes in quotes, or a comma in it would
// split the From header into two entries.
QString displayNamePhrase(const QString &name)
{
    static const QStringView specials = u"()<>[]:;@\\,.\"";
    bool needsQuotes = false;
    for (const QChar c : name)
        needsQuotes = needsQuotes || specials.contains(c);
    if (!needsQuotes)
        return name;
    QString quoted = name;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

// The field's mailboxes with the names they were typed with, each address once (the first
// spelling wins), as recipients() lists them.
QString headerAddressList(QStringView typed, QStringView field)
{
    const QStringList addresses = recipients(typed, field);
    if (addresses.isEmpty())
        return typedFieldValue(typed, field);
    QStringList entries;
    QSet<QString> seen;
    for (const AddressList::Mailbox &mailbox : AddressList::parse(typed).mailboxes) {
        const QString key = text::lowercased(mailbox.address);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        const QString name = strippedHeader(QString(mailbox.displayName).replace(QChar(0), u' '));
        entries.append(name.isEmpty() ? mailbox.address : displayNamePhrase(name) + QStringLiteral(" <") + mailbox.address + u'>');
    }
    return entries.join(QStringLiteral(", "));
}

struct TextPart {
    QByteArray bytes; // escaped, CR LF line ends, no final CR LF
    bool quotedPrintable = false;
};

// Where the laid-out message goes: one buffer that becomes the whole message, or pieces of about
// `pieceSize` bytes handed on as soon as they are full, so a message with large attachments never
// exists whole.
class Output {
public:
    Output() = default;
    Output(const PieceSink &sink, qsizetype pieceSize) : m_sink(&sink), m_pieceSize(std::max<qsizetype>(pieceSize, 1))
    {
        m_buffer.reserve(m_pieceSize + base64PieceSlack);
    }

    Output &operator+=(QByteArrayView bytes)
    {
        if (!m_sink) {
            m_buffer.append(bytes);
            return *this;
        }
        // Filled up to the piece size and handed on, so no piece outgrows it.
        while (!bytes.isEmpty()) {
            const qsizetype room = m_pieceSize - m_buffer.size();
            const qsizetype taken = std::min(room, bytes.size());
            m_buffer.append(bytes.first(taken));
            bytes = bytes.sliced(taken);
            if (m_buffer.size() >= m_pieceSize)
                flush();
        }
        return *this;
    }
    Output &operator+=(const QByteArray &bytes) { return *this += QByteArrayView(bytes); }
    Output &operator+=(const char *text) { return *this += QByteArrayView(text); }
    template <typename A, typename B>
    Output &operator+=(const QStringBuilder<A, B> &built)
    {
        return *this += QByteArray(built);
    }
    void append(const char *bytes, qsizetype length) { *this += QByteArrayView(bytes, length); }

    // Reserving the whole message up front: growing a buffer of tens of megabytes would copy it.
    void expectWhole(qsizetype size)
    {
        if (!m_sink)
            m_buffer.reserve(size);
    }

    // The rest of the message: the last piece, or the whole message.
    QByteArray finish()
    {
        if (m_sink) {
            flush();
            return {};
        }
        return std::exchange(m_buffer, {});
    }

    // Room kept beyond a piece for the Base64 block being laid out.
    static constexpr qsizetype base64PieceSlack = 4096;

private:
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        (*m_sink)(QByteArrayView(m_buffer));
        m_buffer.resize(0); // keeps the allocation for the next piece
    }

    const PieceSink *m_sink = nullptr;
    qsizetype m_pieceSize = 0;
    QByteArray m_buffer;
};

// CR LF line ends; lines opening with "." get one more only where SMTP's DATA would take them
// for its end.
QString crlfLines(QStringView body, Framing framing)
{
    QString normalized = body.toString();
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QString escaped;
    escaped.reserve(normalized.size() + normalized.size() / 32 + 2);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = normalized.indexOf(u'\n', start);
        const QStringView line = QStringView(normalized).mid(start, (end < 0 ? normalized.size() : end) - start);
        if (framing == Framing::smtpData && line.startsWith(u'.'))
            escaped.append(u'.');
        escaped.append(line);
        if (end < 0)
            break;
        escaped.append(QStringLiteral("\r\n"));
        start = end + 1;
    }
    return escaped;
}

// True when no line of the CR LF separated text passes SMTP's line limit.
bool linesFit(QByteArrayView escaped)
{
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype end = escaped.indexOf("\r\n", lineStart);
        if ((end < 0 ? escaped.size() : end) - lineStart > maxLineOctets)
            return false;
        if (end < 0)
            return true;
        lineStart = end + 2;
    }
}

// The 8bit form unless the transport takes only 7-bit data or a line would pass the line limit,
// which servers enforce by breaking the line and with it the text; quoted-printable keeps every
// line short and ASCII.
TextPart encodeTextPart(QStringView text, Framing framing, Transport transport)
{
    if (transport == Transport::eightBit) {
        QByteArray escaped = crlfLines(text, framing).toUtf8();
        if (linesFit(escaped))
            return {std::move(escaped), false};
    }

    QString normalized = text.toString();
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // The encoder escapes a leading dot, so its lines need no stuffing.
    return {QuotedPrintableEncoder::encodeText(normalized.toUtf8()), true};
}

void appendTextPartHeaders(Output &out, const char *subtype, const TextPart &part)
{
    out += "Content-Type: text/";
    out += subtype;
    out += "; charset=utf-8\r\nContent-Transfer-Encoding: ";
    out += part.quotedPrintable ? "quoted-printable" : "8bit";
    out += "\r\n\r\n";
}

void appendTextPart(Output &out, const char *subtype, const TextPart &part)
{
    appendTextPartHeaders(out, subtype, part);
    out += part.bytes;
    out += "\r\n";
}

qsizetype base64Size(qsizetype bytes)
{
    const qsizetype characters = (bytes + 2) / 3 * 4;
    const qsizetype lines = (characters + 75) / 76;
    return characters + 2 * std::max<qsizetype>(lines, 1);
}

// Base64 straight into the message in 76-character lines, a block at a time, so a large file
// never exists a second time as one long Base64 text.
void appendBase64Lines(Output &out, const QByteArray &data)
{
    if (data.isEmpty()) {
        out += "\r\n";
        return;
    }
    for (qsizetype at = 0; at < data.size(); at += base64Block) {
        const qsizetype length = std::min(base64Block, data.size() - at);
        const QByteArray encoded = QByteArray::fromRawData(data.constData() + at, length).toBase64();
        for (qsizetype line = 0; line < encoded.size(); line += 76) {
            out.append(encoded.constData() + line, std::min<qsizetype>(76, encoded.size() - line));
            out += "\r\n";
        }
    }
}

struct CheckedAttachment {
    const ComposeAttachment *attachment;
    QByteArray headers; // Content-Type and Content-Disposition, each CR LF ended
};

QList<CheckedAttachment> checkedAttachments(const QList<ComposeAttachment> &attachments)
{
    QList<CheckedAttachment> checked;
    for (const ComposeAttachment &attachment : attachments) {
        // A pasted name's line breaks become spaces; only a NUL, which no header can carry, refuses the send.
        if (attachment.filename.contains(QChar(0))) {
            const QString shown = strippedHeader(QString(attachment.filename).replace(QChar(0), u' '));
            throw MailClientError::protocolError(
                QStringLiteral("The attachment name \u201c%1\u201d holds a character that cannot be sent.").arg(shown));
        }
        const QString name = sanitizedFilename(attachment.filename);
        const QString type = attachment.mimeType.trimmed();
        if (!isMIMEType(type))
            throw MailClientError::protocolError(
                QStringLiteral("The attachment \u201c%1\u201d has an invalid file type.").arg(name));
        checked.append({&attachment, (HeaderEncoder::parameterField(u"Content-Type", type, u"name", name)
                                      + HeaderEncoder::parameterField(u"Content-Disposition", u"attachment", u"filename", name))
                                         .toUtf8()});
    }
    return checked;
}

void appendAttachments(Output &out, const QList<CheckedAttachment> &attachments, const QByteArray &boundary)
{
    for (const CheckedAttachment &part : attachments) {
        out += "--" + boundary + "\r\n";
        out += part.headers;
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        appendBase64Lines(out, part.attachment->data);
    }
}

void appendAlternativePart(Output &out, const QByteArray &boundary, const TextPart &plain, const TextPart &html)
{
    out += "--" + boundary + "\r\n";
    appendTextPart(out, "plain", plain);
    out += "--" + boundary + "\r\n";
    appendTextPart(out, "html", html);
    out += "--" + boundary + "--\r\n";
}

QString formattedDate(const QDateTime &date, const QTimeZone &timeZone)
{
    const QDateTime local = date.toTimeZone(timeZone);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss "))
        + (offset < 0 ? u'-' : u'+') + QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString strippedHeader(QStringView value)
{
    QString stripped = value.toString();
    stripped.replace(u'\r', u' ').replace(u'\n', u' ');
    return trimmedSpacesAndTabs(stripped).toString();
}

QString angleBracketed(QStringView value)
{
    QString bracketed = text::trimmedWhitespaceAndNewlines(value);
    if (!bracketed.startsWith(u'<'))
        bracketed.prepend(u'<');
    if (!bracketed.endsWith(u'>'))
        bracketed.append(u'>');
    return bracketed;
}

QString sanitizedFilename(QStringView filename)
{
    QString name = strippedHeader(filename);
    name.replace(u'"', u'\'').replace(u'\\', u'_');
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

QString escapeSMTPBody(QStringView body)
{
    return crlfLines(body, Framing::smtpData);
}

QString messageIDHost(QStringView address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QStringView domain = at < 0 ? address : address.mid(at + 1);
    QString host;
    for (const QChar c : domain) {
        if (isAsciiLetterOrDigit(c) || c == u'.' || c == u'-')
            host.append(c);
    }
    if (host.isEmpty() || !host.contains(u'.') || host.startsWith(u'.') || host.endsWith(u'.'))
        return QString::fromLatin1(fallbackMessageIDDomain);
    return host;
}

QString identityHeaderLines(const QString &email, const QDateTime &date, const std::optional<QString> &messageID,
                            const QTimeZone &timeZone)
{
    QString id = messageID ? *messageID : u'<' + newUUID() + u'@' + messageIDHost(email) + u'>';
    id.remove(u'\r').remove(u'\n');
    return HeaderEncoder::structuredField(u"Date", formattedDate(date, timeZone))
        + HeaderEncoder::structuredField(u"Message-ID", id);
}

QString typedFieldValue(QStringView typed, QStringView field)
{
    const QString stripped = strippedHeader(typed);
    if (stripped.contains(QChar(0)))
        throw MailClientError::protocolError(QStringLiteral("The %1 field holds a character that cannot be sent.").arg(field));
    return stripped;
}

// A subject pasted with line breaks goes on one line, so the breaks can never start a header of their own.
QString subjectValue(QStringView subject)
{
    return typedFieldValue(subject, u"Subject");
}

QString fromValue(const MailAccount &account, const std::optional<QString> &fromOverride)
{
    if (fromOverride && !text::trimmedWhitespaceAndNewlines(*fromOverride).isEmpty())
        return typedFieldValue(*fromOverride, u"From");
    const QString name = strippedHeader(QString(account.displayName).replace(QChar(0), u' '));
    return strippedHeader(QString((name.isEmpty() ? QString() : displayNamePhrase(name)) + QStringLiteral(" <")
                                  + account.email + u'>'));
}


QString threadingHeaderLines(const std::optional<QString> &inReplyTo, const QStringList &references)
{
    QString lines;
    if (inReplyTo && !text::trimmedWhitespaceAndNewlines(*inReplyTo).isEmpty())
        if (const auto value = checkedHeaderValue(angleBracketed(*inReplyTo)))
            lines += HeaderEncoder::structuredField(u"In-Reply-To", *value);
    QStringList bracketed;
    for (const QString &reference : references)
        if (!text::trimmedWhitespaceAndNewlines(reference).isEmpty())
            bracketed.append(angleBracketed(reference));
    if (!bracketed.isEmpty())
        if (const auto value = checkedHeaderValue(bracketed.join(u' ')))
            lines += HeaderEncoder::structuredField(u"References", *value);
    return lines;
}

namespace {

// The message after its own header lines, in one of the four layouts. Every refusal comes before
// the first byte reaches `out`.
void layOut(Output &out, const QByteArray &headerLines, const OutgoingMail &mail, Framing framing, Transport transport,
            const QString &boundaryID = {})
{
    const auto boundaryToken = [&boundaryID] { return boundaryID.isEmpty() ? newUUID() : boundaryID; };
    const QList<CheckedAttachment> attachments = checkedAttachments(mail.attachments);
    const TextPart plain = encodeTextPart(mail.body, framing, transport);
    const std::optional<TextPart> html =
        mail.htmlBody ? std::optional(encodeTextPart(*mail.htmlBody, framing, transport)) : std::nullopt;
    qsizetype size = headerLines.size() + plain.bytes.size() + (html ? html->bytes.size() : 0) + 1024;
    for (const CheckedAttachment &part : attachments)
        size += base64Size(part.attachment->data.size()) + part.headers.size() + 256;
    out.expectWhole(size);
    out += headerLines;
    out += "MIME-Version: 1.0\r\n";

    if (!html && attachments.isEmpty()) {
        appendTextPart(out, "plain", plain);
    } else if (!html) {
        const QByteArray mixed = "TavixMail-" + boundaryToken().toLatin1();
        out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";
        out += "--" + mixed + "\r\n";
        appendTextPart(out, "plain", plain);
        appendAttachments(out, attachments, mixed);
        out += "--" + mixed + "--\r\n";
    } else if (attachments.isEmpty()) {
        const QByteArray alternative = "TavixMail-alt-" + boundaryToken().toLatin1();
        out += "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n\r\n";
        appendAlternativePart(out, alternative, plain, *html);
    } else {
        const QByteArray alternative = "TavixMail-alt-" + boundaryToken().toLatin1();
        const QByteArray mixed = "TavixMail-mix-" + boundaryToken().toLatin1();
        out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";
        out += "--" + mixed + "\r\n";
        out += "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n\r\n";
        appendAlternativePart(out, alternative, plain, *html);
        appendAttachments(out, attachments, mixed);
        out += "--" + mixed + "--\r\n";
    }
    if (framing == Framing::smtpData)
        out += ".\r\n";
}

// From, To, Cc, Subject, Date, Message-ID and the threading headers of a message to send.
QByteArray sendingHeaderLines(const MailAccount &account, const OutgoingMail &mail,
                              const std::optional<Identity> &identity = std::nullopt)
{
    const QString subject = subjectValue(mail.subject);
    const QString to = headerAddressList(mail.to, u"To");
    const QString cc = mail.cc ? headerAddressList(*mail.cc, u"Cc") : QString();
    const QString from = fromValue(account, mail.fromOverride);

    QString headers = HeaderEncoder::addressField(u"From", from) + HeaderEncoder::addressField(u"To", to);
    if (!cc.isEmpty())
        headers += HeaderEncoder::addressField(u"Cc", cc);
    headers += HeaderEncoder::unstructuredField(u"Subject", subject);
    headers += identity ? identityHeaderLines(account.email, identity->date, identity->messageID, QTimeZone::systemTimeZone())
                        : identityHeaderLines(account.email, QDateTime::currentDateTime(), std::nullopt,
                                              QTimeZone::systemTimeZone());
    headers += threadingHeaderLines(mail.inReplyTo, mail.references);
    return headers.toUtf8();
}

} // namespace

QByteArray assemble(const QByteArray &headerLines, const OutgoingMail &mail, Framing framing, Transport transport)
{
    Output out;
    layOut(out, headerLines, mail, framing, transport);
    return out.finish();
}

QByteArray build(const MailAccount &account, const OutgoingMail &mail, Transport transport)
{
    // Everything that can refuse the message is checked before any of it is laid out.
    return assemble(sendingHeaderLines(account, mail), mail, Framing::smtpData, transport);
}

QByteArray buildStored(const MailAccount &account, const OutgoingMail &mail, Transport transport,
                       const Identity &identity)
{
    Output out;
    layOut(out, sendingHeaderLines(account, mail, identity), mail, Framing::whole, transport, identity.boundaryID);
    return out.finish();
}

Identity newIdentity(const MailAccount &account)
{
    return {QDateTime::currentDateTime(), u'<' + newUUID() + u'@' + messageIDHost(account.email) + u'>', newUUID()};
}

void write(const MailAccount &account, const OutgoingMail &mail, Transport transport, const PieceSink &sink,
           qsizetype pieceSize, const std::optional<Identity> &identity)
{
    const QByteArray headers = sendingHeaderLines(account, mail, identity);
    Output out(sink, pieceSize);
    layOut(out, headers, mail, Framing::smtpData, transport, identity ? identity->boundaryID : QString());
    out.finish();
}

void check(const MailAccount &account, const OutgoingMail &mail)
{
    sendingHeaderLines(account, mail);
    checkedAttachments(mail.attachments);
}

bool hasEightBitPart(const OutgoingMail &mail)
{
    return linesFit(crlfLines(mail.body, Framing::smtpData).toUtf8())
        || (mail.htmlBody && linesFit(crlfLines(*mail.htmlBody, Framing::smtpData).toUtf8()));
}

QStringList recipients(QStringView text, QStringView field)
{
    const AddressList::Parsed parsed = AddressList::parse(text);
    if (!parsed.isValid())
        throw notAnAddress(parsed.invalidEntries.first(), field);
    QStringList found;
    for (const AddressList::Mailbox &mailbox : parsed.mailboxes)
        found.append(mailbox.address);
    QStringList addresses;
    QSet<QString> seen;
    appendDistinct(addresses, found, seen);
    return addresses;
}

QString envelopeSender(const MailAccount &account)
{
    if (const auto address = AddressList::validAddress(account.email))
        return *address;
    throw notAnAddress(account.email, u"From");
}

QStringList envelopeRecipients(const OutgoingMail &mail)
{
    QStringList all;
    QSet<QString> seen;
    appendDistinct(all, recipients(mail.to, u"To"), seen);
    appendDistinct(all, recipients(mail.cc.value_or(QString()), u"Cc"), seen);
    appendDistinct(all, recipients(mail.bcc.value_or(QString()), u"Bcc"), seen);
    return all;
}

} // namespace tavix::OutgoingMIMEMessage
