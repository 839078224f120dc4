/*
 * Declares a widget that holds a MailStore by reference, so the store must outlive it, and two
 * functions that take QMimeData.
 */
#pragma once

#include <QWidget>

class QLabel;
class QMimeData;

namespace tavix {

class MailStore;

class ComposeAttachButton : public QWidget {
    Q_OBJECT
public:
    ComposeAttachButton(MailStore &store, QWidget *parent = nullptr);

private:
    MailStore &m_store;
    QLabel *m_count;
};

void handleComposeDrop(MailStore &store, const QMimeData &data);
bool carriesAttachments(const QMimeData &data);

} // namespace tavix
