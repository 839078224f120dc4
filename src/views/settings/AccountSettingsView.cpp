#include "views/settings/AccountSettingsView.h"

#include "services/store/MailStore.h"

#include <QVBoxLayout>

namespace tavix {

AccountSettingsView::AccountSettingsView(MailStore &store, const MailAccount &account, bool showsDismissButton,
                                         QWidget *parent)
    : QWidget(parent), m_store(store), m_account(account), m_showsDismissButton(showsDismissButton)
{
    setObjectName(QStringLiteral("accountSettings"));
}

AccountSettingsSheet::AccountSettingsSheet(MailStore &store, const MailAccount &account, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("accountSettingsSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_editor = new AccountSettingsView(store, account, true, this);
    column->addWidget(m_editor);
    connect(m_editor, &AccountSettingsView::dismissRequested, this, &QDialog::accept);
}

} // namespace tavix
