#pragma once

#include <QWidget>

#include <functional>

class QMimeData;
class QTextEdit;

namespace tavix {

class ComposeFormatController;
class MailStore;

class RichComposeTextView : public QWidget {
    Q_OBJECT
public:
    RichComposeTextView(MailStore &store, ComposeFormatController &controller, QWidget *parent = nullptr);
    QTextEdit *textEdit() const;
    void setFileDropHandler(std::function<void(const QMimeData &)> handler);

private:
    void reload();
    void publish();

    MailStore &m_store;
    class Editor;
    Editor *m_edit;
    bool m_loading = false;
};

} // namespace tavix
