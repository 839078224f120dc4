#include "views/compose/ComposeAttachmentImport.h"

#include "services/store/MailStore.h"
#include "views/compose/ComposeChipButton.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QUuid>

namespace tavix {

ComposeAttachButton::ComposeAttachButton(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_count(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new ComposeChipButton(QStringLiteral("paperclip"), this);
    button->setToolTip(QStringLiteral("Attach files"));
    layout->addWidget(button);
    layout->addWidget(m_count);
    const auto sync = [this] {
        const qsizetype count = m_store.composeDraft().attachments.size();
        m_count->setText(count > 0 ? QString::number(count) : QString());
    };
    connect(&m_store, &MailState::composeDraftChanged, this, sync);
    sync();
}

void handleComposeDrop(MailStore &store, const QMimeData &data)
{
    ComposeDraft draft = store.composeDraft();
    for (const QUrl &url : data.urls()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        draft.attachments.append(ComposeAttachment{QUuid::createUuid(), QFileInfo(file).fileName(),
                                                   QStringLiteral("application/octet-stream"), file.readAll()});
    }
    store.setComposeDraft(std::move(draft));
}

bool carriesAttachments(const QMimeData &data)
{
    return data.hasUrls() || data.hasImage();
}

} // namespace tavix
