#pragma once

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;
class QWidget;

// Files chosen in the open dialog, dropped or pasted, and raw data turned into compose attachments
// within the caps of AttachmentLimits: 25 MiB a file and 25 MiB for all of a draft's attachments.
// Main thread only.
//
// Each refused item is reported to onError, in item order, before onPick; onPick is called at most
// once, with the accepted attachments in item order, and not at all when none was accepted. Files
// are weighed on the file system before they are read, so one over a cap is refused unread, and
// they are read on a worker: the callbacks of importURLs (and so of pickAttachments) come later,
// on the main thread, and not at all once the given context object has been destroyed.
namespace tavix::AttachmentPicker {

using PickHandler = std::function<void(QList<ComposeAttachment> attachments)>;
using ErrorHandler = std::function<void(const QString &sentence)>;
// Asks the user for files and answers their paths in the order chosen; none when cancelled.
using Chooser = std::function<QStringList(QWidget *parent, const QString &message)>;

// The chooser pickAttachments() asks; a test replaces it, an empty one restores the file dialog.
Chooser &chooser();
// "Attach images or files (max 26.2 MB each)".
QString panelMessage();

// Asks the chooser for files (any number, no folders) and imports them as importURLs does;
// cancelling calls nothing.
void pickAttachments(QWidget *parent, qint64 existingBytes, PickHandler onPick, ErrorHandler onError,
                     QObject *context = nullptr);
// Imports local files: one whose size, the running total from existingBytes or whose type is
// refused gets its sentence; one that is not a readable regular file is skipped without one.
void importURLs(const QList<QUrl> &urls, qint64 existingBytes, PickHandler onPick, ErrorHandler onError,
                QObject *context = nullptr);
// Imports the bytes of one item that has no file behind it; answers at once.
void importData(const QByteArray &data, const QString &filename, const QString &mimeType, qint64 existingBytes,
                const PickHandler &onPick, const ErrorHandler &onError);
// One item checked against the caps and the accepted types, in that order, the first refusal
// reported; a new attachment with a fresh id otherwise. Any thread.
std::optional<ComposeAttachment> makeAttachment(const QByteArray &data, const QString &filename,
                                                const QString &mimeType, qint64 runningTotal,
                                                const ErrorHandler &onError);

} // namespace tavix::AttachmentPicker
