#pragma once

#include <QMainWindow>

class QLabel;

namespace tavix {

class MailStore;

// The application's main window. Its first appearance starts the store's start-up; until the
// mail views are in place it shows the store's banner, if any.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MailStore &store, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showBanner();

    MailStore &m_store;
    QLabel *m_banner;
};

} // namespace tavix
