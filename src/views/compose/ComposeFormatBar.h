/*
 * A widget with one checkbox that holds a store and a controller by reference, so both must
 * outlive it.
 */
#pragma once

#include <QWidget>

class QCheckBox;

namespace tavix {

class ComposeFormatController;
class MailStore;

class ComposeFormatBar : public QWidget {
    Q_OBJECT
public:
    ComposeFormatBar(MailStore &store, ComposeFormatController &controller, QWidget *parent = nullptr);

private:
    MailStore &m_store;
    ComposeFormatController &m_controller;
    QCheckBox *m_plain;
};

} // namespace tavix
