#pragma once

// The text edit inside the compose editor: Ctrl+B, Ctrl+I and Ctrl+U go to the format controller,
// pastes arrive as plain text in the base style (or go to the file handler when they carry files or
// image data), and the caret and both ends of a selection stay on whole characters.

#include <QPointer>
#include <QTextEdit>

#include <functional>

class QMimeData;

namespace tavix {

class ComposeFormatController;

class ComposeTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit ComposeTextView(QWidget *parent = nullptr);

    ComposeFormatController *formatController() const { return m_controller; }
    void setFormatController(ComposeFormatController *controller) { m_controller = controller; }
    void setFileDropHandler(std::function<void(const QMimeData &)> handler) { m_fileDrop = std::move(handler); }

    // True when the data holds local files or an image rather than only words.
    static bool carriesFiles(const QMimeData &data);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    static bool isFormatKey(const QKeyEvent &event);
    void snapSelection();

    QPointer<ComposeFormatController> m_controller;
    std::function<void(const QMimeData &)> m_fileDrop;
    bool m_snapping = false;
};

} // namespace tavix
