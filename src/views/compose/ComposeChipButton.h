/*
 * Declares a tool button built from a symbol name and optional parent.
 */
#pragma once

#include <QToolButton>

namespace tavix {

class ComposeChipButton : public QToolButton {
    Q_OBJECT
public:
    explicit ComposeChipButton(const QString &symbolName, QWidget *parent = nullptr);
};

} // namespace tavix
