#pragma once

// The body editor of the compose window. It edits the store draft's `body` (plain text) and
// `richBodyHTML` (the HTML fragment of the formatted body) together: every change in the editor
// writes both at once, so whatever reads the draft next (a send, a save) has the fresh fragment.
// A change of the draft's body made elsewhere loads the draft's fragment when its text is that
// body, and otherwise shows the new body in the base style.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QMimeData;
class QTextEdit;

namespace tavix {

class ComposeFormatController;
class ComposeTextView;
class MailStore;

class RichComposeTextView : public QWidget {
    Q_OBJECT
public:
    RichComposeTextView(MailStore &store, ComposeFormatController &controller, QWidget *parent = nullptr);

    static constexpr double fontSize = 15;

    // The editing widget: focus, and inserting at the caret through its cursor (which keeps the
    // formatting around it and publishes body and fragment).
    QTextEdit *textEdit() const;
    // A paste or drop that carries files or image data goes here instead of into the text.
    void setFileDropHandler(std::function<void(const QMimeData &)> handler);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // `loaded`: the text is the draft just loaded, laid out by the editor, not typed.
    void publish(bool loaded = false);
    void draftChanged();
    void loadDraft();
    void replacePlain(const QString &text);
    void fitWrapping(const QString &text);
    void applyTextColour();

    MailStore &m_store;
    QPointer<ComposeFormatController> m_controller;
    ComposeTextView *m_edit;
    // The body and fragment the editor holds, as last published or loaded.
    QString m_body;
    QString m_fragment;
    bool m_publishing = false;
    bool m_loading = false;
    QColor m_appliedColour;
};

} // namespace tavix
