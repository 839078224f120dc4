#pragma once

// How files and images get into the compose draft's attachments: the paperclip button with its
// picker, and the window's drop and paste. Accepted files are appended to the draft; every refusal
// is a sentence in the store's errorMessage, a later one replacing an earlier one.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QMimeData;
class QToolButton;

namespace tavix {

class MailStore;

// The paperclip ("Attach files") and, from the first attachment on, their number.
class ComposeAttachButton : public QWidget {
    Q_OBJECT
public:
    ComposeAttachButton(MailStore &store, QWidget *parent = nullptr);

    QToolButton *button() const { return m_button; }
    QLabel *countLabel() const { return m_count; }
    // Opens the picker and imports the chosen files into the draft.
    void pickAttachments();

private:
    void updateCount();

    MailStore &m_store;
    QToolButton *m_button;
    QLabel *m_count;
};

// A drop or paste: local files are imported as files; otherwise PNG data becomes
// "pasted-image.png", JPEG data "pasted-image.jpg", and any other image (TIFF, GIF, …) is converted
// to PNG first and named "pasted-image.png". Anything else (PDF data without a file, text) is
// ignored. Files are read, and images converted, on a worker; the results reach the draft later,
// on the main thread, and are dropped when the store (or the given context) is gone by then.
void handleComposeDrop(MailStore &store, const QMimeData &data);
void handleComposeDrop(MailStore &store, const QMimeData &data, QObject *context);
// Whether a drop or paste holds files or image data, which handleComposeDrop takes.
bool carriesAttachments(const QMimeData &data);

// Imports local files, checked one by one against what the draft holds when the import starts.
void importAttachmentURLs(MailStore &store, const QList<QUrl> &urls, QObject *context = nullptr);
// Imports one piece of data that has no file behind it.
void importAttachmentData(MailStore &store, const QByteArray &data, const QString &filename, const QString &mimeType);

} // namespace tavix
