#include "core/mime/DraftMIMEBuilder.h"

#include "core/base/TextSemantics.h"

#include <QDateTime>
#include <QTimeZone>

namespace tavix::DraftMIMEBuilder {

namespace {

using namespace OutgoingMIMEMessage;

void appendFieldLine(QByteArray &headers, const char *name, const QString &value)
{
    if (text::trimmedWhitespaceAndNewlines(value).isEmpty())
        return;
    headers += name;
    headers += ": " + value.toUtf8() + "\r\n";
}

} // namespace

QByteArray build(const MailAccount &account, const OutgoingMail &draft)
{
    // The same order of checks as a sent message, so both refuse a draft with the same sentence.
    const QString subject = subjectValue(draft.subject);
    const QString to = typedFieldValue(draft.to, u"To");
    const QString cc = draft.cc ? typedFieldValue(*draft.cc, u"Cc") : QString();
    const QString bcc = draft.bcc ? typedFieldValue(*draft.bcc, u"Bcc") : QString();
    const QString from = fromValue(account, draft.fromOverride);

    QByteArray headers;
    headers += "From: " + from.toUtf8() + "\r\n";
    appendFieldLine(headers, "To", to);
    appendFieldLine(headers, "Cc", cc);
    appendFieldLine(headers, "Bcc", bcc);
    headers += "Subject: " + subject.toUtf8() + "\r\n";
    headers += identityHeaderLines(account.email, QDateTime::currentDateTime(), std::nullopt, QTimeZone::systemTimeZone())
                   .toUtf8();
    headers += threadingHeaderLines(draft.inReplyTo, draft.references).toUtf8();
    return assemble(headers, draft, Framing::whole);
}

} // namespace tavix::DraftMIMEBuilder
