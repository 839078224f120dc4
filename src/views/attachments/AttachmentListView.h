#pragma once

// The attachments listed under an open message: a caption with "Save All" when there are two or
// more, and one row per file with its picture or icon, name and size, and buttons to save it,
// preview it, view and mark it up (PDFs) and open it. A row can be dragged out as a file. A file
// that can run code is never handed to the desktop without a confirmation that names the risk.

#include "core/model/MailModels.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tavix {

class AttachmentListView : public QWidget {
    Q_OBJECT
public:
    AttachmentListView(QString messageId, const QList<MailAttachment> &attachments, QWidget *parent = nullptr);
    const QString &messageId() const { return m_messageId; }
    // The "Attachments" caption over the rows, also over the row that waits for them.
    static QLabel *caption(QWidget *parent);

    // How the rows ask for places and hand files on; the desktop's own unless tests put theirs in.
    // An empty function goes back to the default.
    using SaveLocationChooser = std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)>;
    using FolderChooser = std::function<std::optional<QString>(QWidget *parent, const QString &message)>;
    using FileOpener = std::function<bool(const QUrl &file)>;
    static void setSaveLocationChooser(SaveLocationChooser chooser);
    static void setFolderChooser(FolderChooser chooser);
    static void setFileOpener(FileOpener opener);

    // Pictures of image attachments are decoded once, scaled, off the main thread: the row's
    // picture when it is ready, a null image until then.
    static QImage cachedThumbnail(const QString &messageId, const QString &attachmentId);

private:
    void saveAll();

    QString m_messageId;
    QList<MailAttachment> m_attachments;
};

} // namespace tavix
