#pragma once

// The compose window's square tool buttons and menu buttons (send later, snippets, templates,
// signatures, booking link, attach): a symbol in the accent colour on a rounded tile that darkens
// when hovered and pressed and grows or shrinks a little with it. A menu is attached with setMenu()
// and opens on a click; the button draws no arrow of its own.

#include <QToolButton>
#include <QVariantAnimation>

namespace tavix {

class ComposeChipButton : public QToolButton {
    Q_OBJECT
public:
    explicit ComposeChipButton(const QString &symbolName, QWidget *parent = nullptr);

    QString symbolName() const { return m_symbolName; }
    void setSymbolName(const QString &symbolName);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // How far the tile has gone towards its hovered and its pressed look, 0 to 1; the tests read them.
    double hoverProgress() const { return m_hover.currentValue().toDouble(); }
    double pressProgress() const { return m_press.currentValue().toDouble(); }

    static constexpr int tileWidth = 46;
    static constexpr int tileHeight = 40;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    static void animateTo(QVariantAnimation &animation, double target);

    QString m_symbolName;
    QVariantAnimation m_hover;
    QVariantAnimation m_press;
};

} // namespace tavix
