#pragma once

// The one form every HTML body is shown in: a self-contained document whose policy forbids every
// script in it, the theme's colours and style sheets, and the sender's markup (made inert first)
// inside the element "tx-body". The page's own scripts are not part of the document: the web view
// host injects them, so no inline script ever has to be allowed. Pure; any thread.

#include <QString>
#include <QStringView>

namespace tavix::MailDocument {

struct Colours {
    const char *scheme;
    const char *page;
    const char *text;
    const char *link;
    const char *quoteBar;
    const char *quoteText;
};
const Colours &colours(bool isDark);

inline constexpr QStringView bodyElementId = u"tx-body";
inline constexpr QStringView openLinkMessage = u"tavixOpenLink";
inline constexpr QStringView heightMessage = u"tavixHeight";

// The content-security policy of every document.
QString contentSecurityPolicy();

// The complete document around a markup fragment.
QString renderedHTML(QStringView markup, bool isDark);

// Whether the document carries the sender's own styling: "color:#" or "msonormal" in it (any
// case), or at least three "<style" (the template writes two).
bool documentHasAuthorStyle(QStringView document);

// The colour repair that runs once at load for one appearance (`pageBg` and `link` as "#rrggbb").
QString emailColorFixScript(bool isDark, QStringView pageBg, QStringView link);

// Wraps every emoji cluster in a "tx-emoji" span and marks emoji images.
QString emojiSelectionScript();

// What the host injects into every document once its tree is parsed: image boxes, editor
// paragraph gaps, bare links, colour repair for the document's own appearance, emoji and link
// clicks. Messages go out through `__tavixPost(name, body)`, which the host's bridge defines.
QString pageScript();

// Installs `__tavixFit` and `__tavixReport` (posting to `handlerName`) and the observers that
// report again when images load or the page resizes; run again, it only reports.
QString heightObserverScript(QStringView handlerName);

// Reports the fitted height once every image has loaded or failed.
QString measuringScript();

} // namespace tavix::MailDocument
