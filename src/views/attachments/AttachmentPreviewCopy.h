#pragma once

// The files previews are made from: a private copy of an attachment's bytes that only the user can
// read, never executable, in a folder only the user can enter, so another account on the machine
// cannot read the mail's files nor swap them between the copy and its preview.

#include <QByteArray>
#include <QString>

namespace tavix {

// Writes `data` as `filename` (made safe: no folders, no control characters, never hidden, not
// over-long) into its own folder for `folderKey` (a message id, say) under the user's private
// runtime folder, else the cache folder: folders 0700, the file 0600, written whole. Answers the
// file's path, or an empty string when it could not be written.
QString privatePreviewCopy(const QString &folderKey, const QString &filename, const QByteArray &data);

// The name a copy is written under.
QString previewCopyName(const QString &filename);

// The folder every copy lies under.
QString previewCopyRoot();

} // namespace tavix
