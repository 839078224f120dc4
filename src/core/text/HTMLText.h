#pragma once

// The reading side of message HTML: telling stored HTML from text, HTML to readable plain text
// and back, cutting the quoted history out of replies, tightening the paragraphs our own editor
// writes, and the HTML the reading pane shows or a reply quotes. Stateless; any thread.

#include "core/model/MailModels.h"
#include "core/base/Regex.h"
#include "core/text/InlineImages.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tavix::HTMLText {

// True when the first 4096 characters hold "<html", "<body", "<table", "<div" or "<img" in any
// letter case; a body of only <p> or <br> tags does not count.
bool looksLikeHTML(QStringView text);

// Readable text: no style, script, head or comment text, block ends as line breaks, entities
// decoded after the tags are gone, at most one empty line in a row, trimmed.
QString htmlToPlainText(const QString &html);

// Source whitespace collapsed to single spaces, except inside <pre> where line breaks become <br>.
QString collapsingSourceWhitespace(const QString &html);

// Escaped text with <br> line breaks and linked bare addresses, for bodies without HTML.
QString htmlFromPlainText(const QString &text);

// The body without the quoted history of replies and forwards, trimmed; may be empty.
QString stripQuotedHTML(const QString &html);
// Cut before the <div> of an Outlook reply header (a "border-top" followed by "From:" and "Sent:").
QString cuttingOutlookReply(const QString &html);
// Cut before the first "... wrote:" paragraph that has text before it.
QString cuttingReplyAttribution(const QString &html);

// Zero margins (a left margin kept) on the paragraphs our editor writes, and at most one blank
// paragraph in a row.
QString tightenEditorParagraphs(const QString &html);
bool editorParagraphIsBlank(const QString &content);
QString editorParagraphStyle(const QString &style);

// The HTML the reading pane renders, before it is sanitised: tightened, quoted history cut unless
// asked for (kept when cutting leaves nothing), inline images from the saved attachment bytes.
// Bare addresses are linked by the sanitiser, in text only. Nothing when the message has no HTML,
// so the caller shows plain text.
std::optional<QString> displayHTMLBody(const MailMessage &message, bool includeQuotedContent,
                                       const SavedAttachmentBytes &saved = {});
// The message's own HTML with its inline images resolved, for quoting under a reply or forward.
std::optional<QString> quotedHTMLContent(const MailMessage &message, const SavedAttachmentBytes &saved = {});

// Every match of `pattern` (case-insensitive, "." matching line breaks) replaced by the template.
QString replacingMatches(const QString &text, QStringView pattern, QStringView replacementTemplate);

} // namespace tavix::HTMLText
