#pragma once

// The sender's markup made inert before it joins a document that also carries our own scripts:
// everything that can run or navigate by itself goes, everything that draws stays. Pure; any
// thread; linear in the input.

#include <QString>
#include <QStringView>

namespace tavix::MailMarkupSanitizer {

// Removed with their content: script, iframe, noscript, noembed, noframes. Removed as tags,
// content kept: object, applet, form, base, meta, link, embed, frame, frameset, param, plaintext
// and the SVG animation elements that can rewrite a link. Removed attributes: every on*, the form
// targets, srcdoc, http-equiv, ping, and links or sources whose scheme is not a plain web, mail,
// cid or (for sources) data address. Comments and declarations are dropped, and every "<" that
// does not start a tag we write back comes out as "&lt;", so the browser reads exactly the tags
// that were checked.
QString sanitized(QStringView html);

// The scheme a URL attribute value would be followed with, lower case, after the browser's own
// clean-up (character references decoded, tabs, line breaks and leading controls ignored);
// empty for a relative address, and "?" when it cannot be told safely.
QString effectiveScheme(QStringView attributeValue);

} // namespace tavix::MailMarkupSanitizer
