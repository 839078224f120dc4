#include "views/attachments/ComposeAttachmentsStrip.h"

#include "services/store/MailStore.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tavix {

ComposeAttachmentsStrip::ComposeAttachmentsStrip(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_names(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 6, 20, 6);
    layout->addWidget(m_names);
    const auto sync = [this] {
        QStringList names;
        for (const ComposeAttachment &attachment : m_store.composeDraft().attachments)
            names.append(attachment.filename);
        m_names->setText(names.join(QStringLiteral(", ")));
    };
    connect(&m_store, &MailState::composeDraftChanged, this, sync);
    sync();
}

} // namespace tavix
