#pragma once

// The plain and HTML bodies of a message being sent or saved as a draft: the user's text (plain,
// Markdown or the rich editor's HTML), then for replies and forwards the referenced message under
// an attribution line or a forwarded-message header, and an optional drawn signature. Stateless.

#include "core/base/Date.h"
#include "core/model/MailModels.h"
#include "core/text/InlineImages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tavix::OutgoingBody {

// "&", "<", ">" and the double quote as entities; single quotes stay.
QString escapeHTML(QStringView text);

// The full weekday and date and the short time, in the user's locale and time zone.
QString formattedComposeDate(Date date);

// The line over a reply's quote, as the compose window shows it: "On ", the date (abbreviated,
// short time), ", ", the sender's list title and " wrote:".
QString replyAttribution(const MailMessage &message);
// The forwarded-message header, as the compose window shows it: the separator, From, Date and
// Subject, and To when the message names anyone.
QStringList forwardHeaderLines(const MailMessage &message);

// Always present: the trimmed user text, then the quoted message of a reply behind "> " markers,
// or a forward's header and message. Nothing is escaped; links keep their addresses.
QString buildOutgoingPlain(const QString &userBody, const std::optional<MailMessage> &referenceMessage,
                           ComposeKind kind);

// A whole HTML document, or nothing for a new message with nothing to format. A rich body that is
// blank after trimming falls back to the paragraphs of the plain body.
std::optional<QString> buildOutgoingHTML(const QString &userBody, const std::optional<MailMessage> &referenceMessage,
                                         ComposeKind kind, bool renderMarkdown,
                                         const std::optional<QString> &richHTML, const SavedAttachmentBytes &saved = {});

// The drawn signature as a PNG image right after the user's own text: before the quoted message
// of a reply or forward (whose own </body> must not be taken for ours), else before the
// document's closing </body>, else at the end. Without HTML, a document holding only the image.
QString appendingSignatureImage(const QByteArray &imageData, const std::optional<QString> &html);

// The attribution paragraph and the quoted message, its inline images from `saved`; empty for a
// new message.
QString quoteBlockHTML(const MailMessage &message, ComposeKind kind, const SavedAttachmentBytes &saved = {});

// Markdown, or one zero-margin paragraph per line with "&nbsp;" for empty lines.
QString userParagraphsHTML(const QString &text, bool renderMarkdown);

// The fixed outgoing style block, the fragment, and "</body></html>".
QString wrapOutgoingHTML(const QString &fragment);

// The user's own markup of an HTML body this client wrote (a saved draft read back from the
// server): what sits between the style block and the quoted message or the document's end, line
// ends as they were written. Nothing for any other document.
std::optional<QString> userFragment(const QString &html);

} // namespace tavix::OutgoingBody
