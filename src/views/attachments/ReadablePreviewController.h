#pragma once

// Opens a readable document (see ReadableDocument) in a window of its own: its text enlarged,
// read-only but selectable. A file that cannot be read as text goes to the preview panel instead.
// Each call opens a new window; closed windows are let go when the next one opens.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QTextDocument;
class QWidget;

namespace tavix {

class ReadablePreviewController : public QObject {
    Q_OBJECT
public:
    static ReadablePreviewController &shared();

    // The file's text: plain text for txt, csv and tsv (UTF-8, else Latin-1); nothing for any
    // other kind, for a file that cannot be read and for an empty one.
    static std::unique_ptr<QTextDocument> attributedContents(const QUrl &url);

    // `origin` is the view the preview was asked from: the window takes its appearance.
    void show(const QUrl &url, QWidget *origin = nullptr);

    // The preview windows opened and not yet let go, oldest first.
    QList<QWidget *> windows() const;

    static constexpr int windowWidth = 780;
    static constexpr int windowHeight = 860;

private:
    ReadablePreviewController() = default;
    QList<QPointer<QWidget>> m_windows;
};

} // namespace tavix
