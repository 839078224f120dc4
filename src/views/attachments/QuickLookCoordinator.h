#pragma once

// Where every attachment preview that is not a readable document goes: the application's one
// preview panel (see AttachmentPreviewPanel). A file that can run code is shown only after the user
// confirmed, in a dialog naming the risk; "Open With…" hands the file to the desktop.

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWidget;

namespace tavix {

class AttachmentPreviewPanel;
struct MailAttachment;

class QuickLookCoordinator : public QObject {
    Q_OBJECT
public:
    static QuickLookCoordinator &shared();

    // Shows a local file in the panel, brought to the front; `origin` is the view it was asked
    // from, whose window any confirmation sits on and whose appearance the panel takes.
    void show(const QUrl &url, QWidget *origin = nullptr);

    // The file last shown; kept after the panel closes until the next one.
    const QUrl &url() const { return m_url; }
    // The panel, once one was shown.
    AttachmentPreviewPanel *panel() const;

    // How a file leaves for another application ("Open With…"); the desktop's default opener
    // unless tests put their own in. An empty one goes back to the default.
    using ExternalOpener = std::function<bool(const QUrl &url)>;
    static void setExternalOpener(ExternalOpener opener);

Q_SIGNALS:
    // A file was put in the panel (after any confirmation).
    void shown(const QUrl &url);

private:
    QuickLookCoordinator() = default;
    void present(const QUrl &url, QWidget *origin);

    QUrl m_url;
    QPointer<AttachmentPreviewPanel> m_panel;
};

// The callers' one way in: a readable document (ReadableDocument::canRead) to its enlarged text
// window, everything else to the panel.
void previewFile(const QUrl &url, QWidget *origin);

// A message's attachment as the user previews it: its saved bytes exported privately (owner-only,
// never executable: AttachmentExport::materialize), then previewFile. False when the bytes are not here or the copy failed.
bool previewAttachment(const QString &messageId, const MailAttachment &attachment, QWidget *origin);

} // namespace tavix
