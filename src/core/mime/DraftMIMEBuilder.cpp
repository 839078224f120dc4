#include "core/mime/DraftMIMEBuilder.h"

#include "core/base/TextSemantics.h"
#include "core/mime/HeaderEncoder.h"

#include <QDateTime>
#include <QTimeZone>

namespace tavix::DraftMIMEBuilder {

namespace {

using namespace OutgoingMIMEMessage;

void appendFieldLine(QString &headers, QStringView name, const QString &value)
{
    if (!text::trimmedWhitespaceAndNewlines(value).isEmpty())
        headers += HeaderEncoder::addressField(name, value);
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

    QString headers = HeaderEncoder::addressField(u"From", from);
    appendFieldLine(headers, u"To", to);
    appendFieldLine(headers, u"Cc", cc);
    appendFieldLine(headers, u"Bcc", bcc);
    headers += HeaderEncoder::unstructuredField(u"Subject", subject);
    headers += identityHeaderLines(account.email, QDateTime::currentDateTime(), std::nullopt, QTimeZone::systemTimeZone());
    headers += threadingHeaderLines(draft.inReplyTo, draft.references);
    // IMAP stores 8bit text as it is; only the headers must be 7-bit for the readers that open it.
    return assemble(headers.toUtf8(), draft, Framing::whole, Transport::eightBit);
}

} // namespace tavix::DraftMIMEBuilder
