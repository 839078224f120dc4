#pragma once

// Two rewrites the reading side applies to HTML before it is shown or quoted: `cid:` image
// references become `data:` URLs carrying the image bytes, and web addresses written as plain
// text become links. Stateless; any thread.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tavix {

// The saved bytes of one of a message's attachments; empty when none are saved. Kept a parameter
// so that reading HTML never reaches into the files itself.
using SavedAttachmentBytes = std::function<QByteArray(const MailAttachment &)>;

} // namespace tavix

namespace tavix::InlineImages {

// Replaces `cid:` references with `data:` URLs. The bytes of an attachment come from
// `inlineImages` (keyed by Content-ID as written, or lowercased), else from `saved` when given; an
// attachment without bytes leaves its references as they were.
QString htmlWithInlineImages(const QString &html, const QHash<QString, QByteArray> &inlineImages,
                             const QList<MailAttachment> &attachments, const SavedAttachmentBytes &saved = {});

// The keys under which the `cid:` references of `html` find a part in htmlWithInlineImages: each
// reference lowercased, and the first non-empty text before an "@" in it.
QSet<QString> contentIdReferences(QStringView html);
// Whether one of those references shows the part with this Content-ID.
bool isReferenced(const QSet<QString> &references, QStringView contentId);

// The image type told by the first bytes (GIF, JPEG, PNG, BMP, WebP); nothing for fewer than
// four bytes or an unknown start. Markup such as SVG is never recognised as an image.
std::optional<QString> sniffImageMIME(const QByteArray &data);

// The type written into a `data:` URL: the declared type only when it names a raster format by a
// plain subtype, else the sniffed type, else "image/png". Never anything that could end the
// attribute the URL stands in, and never SVG.
QString renderableImageMIME(QStringView declared, const QByteArray &data);

// Links the bare http://, https:// and www. addresses in a run of text that holds no tag. Markup
// is linked only once sanitised, text run by text run (MailMarkupSanitizer): a scan of raw markup
// cannot tell where its tags end.
QString linkifyText(QStringView text);

struct TrimmedURL {
    QString url;
    QString trailing; // punctuation moved out of the link, to be written after it

    friend bool operator==(const TrimmedURL &, const TrimmedURL &) = default;
};

// Splits sentence punctuation and unbalanced closing brackets off the end of a candidate link.
TrimmedURL trimTrailingURLPunctuation(QStringView candidate);

} // namespace tavix::InlineImages
