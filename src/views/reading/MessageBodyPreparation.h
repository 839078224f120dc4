#pragma once

// The pure steps behind a shown body: whether a message has a body worth rendering, the key its
// prepared document is cached under, the preparation itself (any thread, copied values only) and
// the process-wide cache of the last 48 prepared documents (main thread).

#include "core/model/MailModels.h"

#include <QString>

#include <optional>

namespace tavix {

struct PreparedDocument {
    QString html;
    bool hadRemote = false;

    friend bool operator==(const PreparedDocument &, const PreparedDocument &) = default;
};

namespace MessageBodyPreparation {

// An HTML body, or a loaded text body that is not leaked style-sheet text.
bool hasRealBody(const MailMessage &message);
// Attachments with a Content-ID whose file is on disk.
int inlineFilesReady(const MailMessage &message);
// User-perceived characters, not code units.
qsizetype characterCount(const std::optional<QString> &text);

// Nine fields joined by "|": id, dark, quoted content, remote blocked, HTML length, text length
// (-1 when absent), attachment count, inline files ready, and the layout version.
QString bodyCacheKey(const MailMessage &message, bool isDark, bool includeQuotedContent, bool blockRemote,
                     int inlineFilesReady);

// The text a body without HTML is shown with, as written (its quoted tail cut unless asked), or
// nothing when it has no usable text. The reading pane and printing both show this.
std::optional<QString> readingPlainText(const MailMessage &message, bool includeQuotedContent);

// The complete document for the body, or nothing when neither HTML nor usable text is there.
std::optional<PreparedDocument> prepareDocument(const MailMessage &message, bool includeQuotedContent,
                                                bool blockRemote, bool isDark);

// Prepares two small sample bodies, one HTML and one plain text, once per process on a worker, so
// that the first real preparation finds the patterns and tables it uses already built.
void warmUp();

// Whether the next document counts as built from HTML.
bool builtFromHTML(const MailMessage &message, bool hasDocument);
// A styled document stays on screen rather than give way to one built from plain text.
bool shouldKeepStyledDocument(const std::optional<QString> &currentHTML, bool nextBuiltFromHTML);

} // namespace MessageBodyPreparation

// The last prepared documents, by body cache key; an entry may hold "nothing could be prepared".
namespace PreparedBodyCache {

inline constexpr int capacity = 48;
std::optional<std::optional<PreparedDocument>> find(const QString &key);
void insert(const QString &key, std::optional<PreparedDocument> document);
int size();
void clear();

} // namespace PreparedBodyCache

} // namespace tavix
