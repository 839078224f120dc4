#include "views/compose/RichComposeTextView.h"

#include "services/store/MailStore.h"
#include "views/compose/ComposeFormatController.h"
#include "views/kit/ViewEnvironment.h"

#include <QMimeData>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tavix {

class RichComposeTextView::Editor : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    std::function<void(const QMimeData &)> dropHandler;

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return (dropHandler && (source->hasUrls() || source->hasImage())) || QTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData *source) override
    {
        if (dropHandler && (source->hasUrls() || source->hasImage())) {
            dropHandler(*source);
            return;
        }
        QTextEdit::insertFromMimeData(source);
    }
};

RichComposeTextView::RichComposeTextView(MailStore &store, ComposeFormatController &controller, QWidget *parent)
    : QWidget(parent), m_store(store), m_edit(new Editor(this))
{
    Q_UNUSED(controller);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit);
    m_edit->setFont(systemFont(15, 400));
    m_edit->setFrameShape(QFrame::NoFrame);
    connect(m_edit, &QTextEdit::textChanged, this, [this] { publish(); });
    connect(&m_store, &MailState::composeDraftChanged, this, [this] { reload(); });
    reload();
}

QTextEdit *RichComposeTextView::textEdit() const
{
    return m_edit;
}

void RichComposeTextView::setFileDropHandler(std::function<void(const QMimeData &)> handler)
{
    m_edit->dropHandler = std::move(handler);
}

void RichComposeTextView::reload()
{
    const QString body = m_store.composeDraft().body;
    if (body == m_edit->toPlainText())
        return;
    m_loading = true;
    m_edit->setPlainText(body);
    m_loading = false;
}

void RichComposeTextView::publish()
{
    if (m_loading)
        return;
    ComposeDraft draft = m_store.composeDraft();
    draft.body = m_edit->toPlainText();
    draft.richBodyHTML = QStringLiteral("<p>") + draft.body.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))
        + QStringLiteral("</p>");
    m_store.setComposeDraft(std::move(draft));
}

} // namespace tavix
