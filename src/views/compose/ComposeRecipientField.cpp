#include "views/compose/ComposeRecipientField.h"

#include "services/store/MailStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace tavix {

ComposeRecipientField::ComposeRecipientField(MailStore &store, Row row, QWidget *parent)
    : QWidget(parent), m_store(store), m_row(row), m_input(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 8);
    const QString label = row == Row::To ? QStringLiteral("To") : row == Row::Cc ? QStringLiteral("Cc") : QStringLiteral("Bcc");
    auto *caption = new QLabel(label, this);
    caption->setFixedWidth(70);
    layout->addWidget(caption);
    layout->addWidget(m_input, 1);
    m_input->setFrame(false);
    m_input->setText(text());
    connect(&m_store, &MailState::composeDraftChanged, this, [this] {
        if (m_input->text() != text())
            m_input->setText(text());
    });
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString &value) {
        ComposeDraft draft = m_store.composeDraft();
        (m_row == Row::To ? draft.to : m_row == Row::Cc ? draft.cc : draft.bcc) = value;
        m_store.setComposeDraft(std::move(draft));
    });
}

QLineEdit *ComposeRecipientField::input() const
{
    return m_input;
}

QString ComposeRecipientField::text() const
{
    const ComposeDraft &draft = m_store.composeDraft();
    return m_row == Row::To ? draft.to : m_row == Row::Cc ? draft.cc : draft.bcc;
}

} // namespace tavix
