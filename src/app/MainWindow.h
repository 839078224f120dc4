#pragma once

#include <QMainWindow>

namespace tavix {

// The application's main window. Until the shell is in place it is an empty frame.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace tavix
