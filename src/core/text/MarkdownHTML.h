#pragma once

// The small Markdown dialect of the compose window, rendered into the HTML fragment of an
// outgoing message: paragraphs with hard line breaks, bullet and numbered lists, links, bold,
// italic and inline code, each block with its margins inline. Stateless; any thread.

#include <QString>
#include <QStringView>

#include <optional>

namespace tavix::MarkdownHTML {

// Never empty: a text that makes no block gives "<p>&nbsp;</p>". Typed HTML shows as text.
QString render(QStringView text);

// One line or list item: escaped, then links, bold, italic and code spans.
QString inlineMarkup(QStringView text);
// "&", "<", ">" and the double quote as entities.
QString escape(QStringView text);
// The item of a line (already trimmed) that starts with "- ", "* " or "• "; nothing otherwise.
std::optional<QString> bulletContent(QStringView line);
// The item of a line (already trimmed) such as "12. Buy milk": numbers, a full stop and a space.
std::optional<QString> numberedContent(QStringView line);
// Every match of `pattern` replaced by `replacementTemplate`; a broken pattern changes nothing.
QString replace(QStringView text, QStringView pattern, QStringView replacementTemplate);

} // namespace tavix::MarkdownHTML
