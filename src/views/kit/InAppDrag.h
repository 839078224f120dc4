#pragma once

// A dragged message, bucket category or sidebar section travels as one plain string. Drops are
// taken only from drags this process started: text dragged in from another program carries no
// mark of ours and must never move or file mail.

#include <QString>

#include <optional>

class QMimeData;
class QPixmap;
class QWidget;

namespace tavix {

namespace InAppDrag {

// The payload of a drag started here: the plain string plus this process's mark.
QMimeData *mimeData(const QString &text);
// The dragged string when the data comes from a drag of this process and holds text; otherwise
// nothing. Only the first item counts, so a multi-line string is cut at its first line.
std::optional<QString> text(const QMimeData *data);
// Starts a message drag from `source` with the small envelope image; returns when it ends.
void startMessageDrag(QWidget *source, const QString &messageId);
// The faint envelope drawn under the pointer while a message is dragged.
QPixmap messagePreview();

} // namespace InAppDrag

} // namespace tavix
