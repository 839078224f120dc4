#pragma once

// The plain-text side of reading: list snippets, clipped previews, the plain text quoted under
// replies, the plain body with or without its quoted history, and the detectors for style-sheet
// fragments and transport headers that arrive in place of body text. Stateless; any thread.

#include "core/model/MailModels.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tavix::MessagePreview {

inline constexpr qsizetype kSnippetLength = 240;

// The snippet of a list row: the stored preview when it is usable, else the start of the body
// without its quoted history; empty when neither gives text.
QString listSnippet(const QString &preview, const std::optional<QString> &bodyText,
                    const std::optional<QString> &bodyHTML);

// The text cleaned for display and cut to `limit` characters. Damaged text is cleaned from a
// longer start (8000 characters), since cleaning may shrink it a lot.
QString clippedPreview(const QString &text, qsizetype limit);

// The best plain text of a message: its HTML as text, else its cleaned text body, else its
// cleaned preview; style-sheet junk is refused. May be empty. A text body keeps its angle
// brackets and line breaks; only one that is itself an HTML document is converted.
QString plainTextForReply(const std::optional<QString> &bodyText, const std::optional<QString> &bodyHTML,
                          const QString &preview);

// The plain body shown for a message; without quoted content the quoted tail is cut unless that
// leaves nothing.
QString displayPlainBody(const MailMessage &message, bool includeQuotedContent);

// Cuts a plain-text reply before the earliest quoted-tail marker (forward and original-message
// separators, "On ...", "From:", ">" quotes, a dash line, the signature separator) or an
// "On ... wrote:" line, unless nothing would be left before it.
QString stripQuotedReplyTail(const QString &text);

// Two or more CSS markers in the first 4096 characters.
bool looksLikeCSSArtifact(QStringView text);
bool isCSSArtifact(QStringView text);
// Starts with a transport header name such as "Received:" or "DKIM-Signature:".
bool looksLikeTransportHeaders(QStringView text);
// Whether a stored preview may have lost the "<…>" text of its plain body to an earlier cleaning
// that took it for tags: the body has such text near its start and the preview has no "<".
bool previewMayHaveLostBrackets(const QString &preview, const MailBody &bodyText);
// The lines that are not style-sheet rules, selectors or braces.
QString stripCSSArtifactLines(const QString &text);

// A forwarded-message or original-message block in the body or preview.
bool containsForwardedContent(const MailMessage &message);

// displayText with the body role.
QString sanitizePreviewText(const QString &text);

} // namespace tavix::MessagePreview
