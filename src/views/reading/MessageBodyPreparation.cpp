/*
 * Turns a message's HTML or text into one complete page and remembers recent results by key. HTML
 * is tried first; plain text is the fallback, wrapped into markup before the same final rendering.
 * Preparation works on copied values and reads attachment files from disk, so it can run on a
 * worker, whereas the cache takes no lock and has to stay on one thread. Even "nothing could be
 * prepared" is stored, which spares a repeat of the work.
 */
#include "views/reading/MessageBodyPreparation.h"

#include "core/model/RemoteContentPolicy.h"
#include "core/store/AttachmentStore.h"
#include "core/text/HTMLText.h"
#include "core/text/MailDocument.h"
#include "core/text/MessagePreview.h"

#include <QCache>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <mutex>

namespace tavix {

namespace MessageBodyPreparation {

// HTML counts even before the body is marked loaded; text counts only afterwards.
bool hasRealBody(const MailMessage &message)
{
    if (message.bodyHTML && !message.bodyHTML.isEmpty())
        return true;
    if (message.bodyText && !message.bodyText.isEmpty() && !MessagePreview::isCSSArtifact(*message.bodyText))
        return message.bodyLoaded;
    return false;
}

// The count is part of the cache key: when a missing file lands on disk the count rises, the key
// changes and the page is prepared again.
int inlineFilesReady(const MailMessage &message)
{
    int ready = 0;
    for (const MailAttachment &attachment : message.attachments) {
        if (attachment.contentId && AttachmentStore::fileExists(message.id, attachment.id))
            ++ready;
    }
    return ready;
}

// Absent text gives -1 and empty text 0, so the key tells the two apart.
qsizetype characterCount(const std::optional<QString> &text)
{
    if (!text)
        return -1;
    // Most bodies have no combining marks, surrogates or CR LF pairs: one unit is one character.
    bool simple = true;
    for (QChar c : *text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u >= 0x300) {
            simple = false;
            break;
        }
    }
    if (simple)
        return text->size();
    // For the four units a, CR, LF, b the boundaries come at 1, 3 and 4, then -1 ends the loop
    // with a count of 3.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// A dark view without quotes of message m1, with no HTML, five characters of text and one of two
// attachments ready, gives "m1|true|false|false|-1|5|2|1|al6".
QString bodyCacheKey(const MailMessage &message, bool isDark, bool includeQuotedContent, bool blockRemote,
                     int inlineFilesReady)
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringList{message.id,
                       flag(isDark),
                       flag(includeQuotedContent),
                       flag(blockRemote),
                       QString::number(characterCount(message.bodyHTML)),
                       QString::number(characterCount(message.bodyText)),
                       QString::number(message.attachments.size()),
                       QString::number(inlineFilesReady),
                       QStringLiteral("al6")}
        .join(u'|');
}

std::optional<QString> readingPlainText(const MailMessage &message, bool includeQuotedContent)
{
    QString text = message.bodyText.value_or(QString());
    if (MessagePreview::isCSSArtifact(text))
        return std::nullopt;
    if (!includeQuotedContent) {
        // A message that is nothing but quoted text would strip to empty, so it keeps its full
        // text instead.
        const QString stripped = MessagePreview::stripQuotedReplyTail(text);
        if (!stripped.isEmpty())
            text = stripped;
    }
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

std::optional<PreparedDocument> prepareDocument(const MailMessage &message, bool includeQuotedContent,
                                                bool blockRemote, bool isDark)
{
    const QString bodyText = message.bodyText.value_or(QString());
    // Without HTML, an unloaded text body gives no page yet.
    if (!message.bodyHTML || message.bodyHTML.isEmpty()) {
        if (bodyText.isEmpty() || MessagePreview::isCSSArtifact(bodyText) || !message.bodyLoaded)
            return std::nullopt;
    }
    // Only what the MIME code reads: nothing of the real message's headers goes into the page.
    MailMessage carrier;
    carrier.id = message.id;
    carrier.accountId = QUuid::createUuid();
    carrier.preview = message.preview;
    carrier.bodyHTML = message.bodyHTML;
    carrier.bodyText = message.bodyText;
    carrier.hasAttachments = !message.attachments.isEmpty();
    carrier.attachments = message.attachments;
    carrier.bodyLoaded = message.bodyLoaded;

    const QString messageId = message.id;
    // An attachment whose file cannot be loaded is handed over as empty bytes, so the lookup
    // itself does not stop the preparation.
    std::optional<QString> markup = HTMLText::displayHTMLBody(
        carrier, includeQuotedContent,
        [messageId](const MailAttachment &attachment) {
            return AttachmentStore::load(messageId, attachment.id).value_or(QByteArray());
        });
    if (!markup) {
        const std::optional<QString> text = readingPlainText(message, includeQuotedContent);
        if (!text)
            return std::nullopt;
        markup = HTMLText::htmlFromPlainText(*text);
    }
    // Remote content is never blocked here (the policy says so for every message), so nothing is
    // stripped and nothing is reported as removed.
    Q_UNUSED(blockRemote);
    return PreparedDocument{MailDocument::renderedHTML(*markup, isDark), false};
}

void warmUp()
{
    static std::once_flag started;
    // Later calls return without queueing anything. The sample pages are thrown away and never
    // enter the cache.
    std::call_once(started, [] {
        QThreadPool::globalInstance()->start([] {
            MailMessage html;
            html.id = QStringLiteral("warm-up");
            html.bodyLoaded = true;
            html.bodyHTML = QStringLiteral(
                "<div><p style=\"margin:0\">Hello <b>there</b>, see <a href=\"https://example.org/a\">this</a>.</p>"
                "<p>A second line with an image <img src=\"https://example.org/i.png\" alt=\"\"></p></div>"
                "<div class=\"gmail_quote\">On Monday, Someone &lt;someone@example.org&gt; wrote:"
                "<blockquote>Earlier text</blockquote></div>");
            html.preview = QStringLiteral("Hello there, see this.");
            for (const bool quoted : {true, false}) {
                for (const bool dark : {false, true})
                    prepareDocument(html, quoted, false, dark);
            }
            MailMessage text = html;
            text.bodyHTML.reset();
            text.bodyText = QStringLiteral("Hello there,\n\nsee https://example.org/a today.\n\n"
                                           "On Monday, Someone <someone@example.org> wrote:\n> Earlier text\n");
            for (const bool quoted : {true, false})
                prepareDocument(text, quoted, false, false);
        });
    });
}

bool builtFromHTML(const MailMessage &message, bool hasDocument)
{
    if (!hasDocument)
        return false;
    // A text body that itself looks like HTML counts too, since its page may carry the sender's
    // markup.
    return (message.bodyHTML && !message.bodyHTML.isEmpty())
           || HTMLText::looksLikeHTML(message.bodyText.value_or(QString()));
}

bool shouldKeepStyledDocument(const std::optional<QString> &currentHTML, bool nextBuiltFromHTML)
{
    return !nextBuiltFromHTML && currentHTML && MailDocument::documentHasAuthorStyle(*currentHTML);
}

} // namespace MessageBodyPreparation

namespace PreparedBodyCache {

namespace {

// The cache stores pointers and reports a miss as null, so the box lets "nothing could be
// prepared" be an entry of its own.
struct Box {
    std::optional<PreparedDocument> document;
};

QCache<QString, Box> &cache()
{
    // Each insert costs 1, so the capacity is a number of documents, not of bytes.
    static QCache<QString, Box> instance(capacity);
    return instance;
}

} // namespace

// The outer optional is empty on a miss; the inner one is empty when the key is known to have no
// document. The result is a copy, because a later insert may delete the box.
std::optional<std::optional<PreparedDocument>> find(const QString &key)
{
    const Box *box = cache().object(key);
    if (!box)
        return std::nullopt;
    return box->document;
}

void insert(const QString &key, std::optional<PreparedDocument> document)
{
    cache().insert(key, new Box{std::move(document)}, 1);
}

int size()
{
    return static_cast<int>(cache().size());
}

void clear()
{
    cache().clear();
}

} // namespace PreparedBodyCache

} // namespace tavix
