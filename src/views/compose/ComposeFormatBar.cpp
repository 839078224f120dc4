/*
 * Ties a plain-text checkbox to the draft in the store and to the formatting controller. A draft
 * change sets the box and the controller; a click writes the draft, whose change signal then leads
 * back to the same update.
 */
#include "views/compose/ComposeFormatBar.h"

#include "services/store/MailStore.h"
#include "views/compose/ComposeFormatController.h"

#include <QCheckBox>
#include <QHBoxLayout>

namespace tavix {

ComposeFormatBar::ComposeFormatBar(MailStore &store, ComposeFormatController &controller, QWidget *parent)
    : QWidget(parent), m_store(store), m_controller(controller), m_plain(new QCheckBox(QStringLiteral("Plain text"), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->addStretch();
    layout->addWidget(m_plain);
    const auto sync = [this] {
        const bool plain = m_store.composeDraft().plainTextOnly;
        m_plain->setChecked(plain);
        m_controller.setFormattingEnabled(!plain);
    };
    connect(&m_store, &MailState::composeDraftChanged, this, sync);
    connect(m_plain, &QCheckBox::toggled, this, [this](bool on) {
        // When the box was set from the draft the two already agree, and stopping here keeps the
        // update from writing the draft again.
        if (m_store.composeDraft().plainTextOnly == on)
            return;
        ComposeDraft draft = m_store.composeDraft();
        draft.plainTextOnly = on;
        m_store.setComposeDraft(std::move(draft));
    });
    sync();
}

} // namespace tavix
