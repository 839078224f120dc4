#pragma once

// The sender's markup made inert before it joins a document that also carries our own scripts:
// everything that can run or navigate by itself goes, everything that draws stays. Pure; any
// thread; linear in the input.

#include <QString>
#include <QStringView>

namespace tavix::MailMarkupSanitizer {

// Whether web addresses written as plain text come out as links.
enum class BareAddresses { asText, linked };

// The markup is read as the browser's tokenizer reads it in the body of a page: the content of
// style, xmp, iframe, noembed, noframes, noscript and script is text up to its own end tag, as is
// that of textarea and title (where character references still count), and everything after
// plaintext is text.
//
// Removed with their content: script, iframe, noscript, noembed, noframes. Removed as tags,
// content kept: object, applet, form, base, meta, link, embed, frame, frameset, param and the SVG
// animation elements that can rewrite a link. Removed attributes: every on*, the form targets,
// srcdoc, http-equiv, ping, and links or sources whose scheme is not a plain web, mail, cid or (for
// sources) data address; of a repeated attribute only the first counts, as in the browser.
// Comments and declarations are dropped.
//
// What comes out reads as the same tags wherever the browser puts it: the only "<" in it starts a
// tag written here, so no text, attribute value or style sheet can end an element early or be
// taken for markup (an xmp or plaintext element comes out as pre with its text escaped), and every
// style, textarea and title element is closed.
QString sanitized(QStringView html, BareAddresses bareAddresses = BareAddresses::asText);

// The scheme a URL attribute value would be followed with, lower case, after the browser's own
// clean-up (character references decoded, tabs, line breaks and leading controls ignored);
// empty for a relative address, and "?" when it cannot be told safely.
QString effectiveScheme(QStringView attributeValue);

} // namespace tavix::MailMarkupSanitizer
