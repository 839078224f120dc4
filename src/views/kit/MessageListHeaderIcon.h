#pragma once

// The square face of every button in the message list's header: one symbol on a 28 point square
// with rounded corners, highlighted while its switch is on. Acts on mouse-down.

#include "views/kit/InstantButton.h"

#include <QString>

namespace tavix {

class MessageListHeaderIcon : public InstantButton {
    Q_OBJECT
public:
    MessageListHeaderIcon(QString symbol, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    bool m_active = false;
};

} // namespace tavix
