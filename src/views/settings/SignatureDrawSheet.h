#pragma once

// The sheet in which a signature is drawn with the pointer: polylines on a white canvas with a
// guide line, "Clear", "Cancel" and "Save Signature". Saving renders the strokes alone (no paper,
// no guide) into a transparent PNG of the whole canvas at three pixels per point and hands it to
// the presenter; every opening starts from a blank canvas.

#include "theme/ThemePalette.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QPainter;

namespace tavix {

using SignatureStroke = QList<QPointF>;

// The strokes drawn so far and the one being drawn, as the canvas and the image show them.
class SignatureStrokesView : public QWidget {
    Q_OBJECT
public:
    explicit SignatureStrokesView(QWidget *parent = nullptr);

    const QList<SignatureStroke> &strokes() const { return m_strokes; }
    const SignatureStroke &current() const { return m_current; }
    void clear();

    // Straight segments through the points in black ink, 2.6 points wide with round ends; a
    // polyline of fewer than two points draws nothing.
    static void draw(QPainter &painter, const SignatureStroke &stroke);
    static void drawAll(QPainter &painter, const QList<SignatureStroke> &strokes, const SignatureStroke &current);

Q_SIGNALS:
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<SignatureStroke> m_strokes;
    SignatureStroke m_current;
    bool m_dragging = false;
};

class SignatureDrawSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSizeF canvasSize{520, 200};
    static constexpr int pixelsPerPoint = 3;

    using SaveHandler = std::function<void(const QByteArray &png)>;
    SignatureDrawSheet(const ThemePalette &palette, SaveHandler onSave, QWidget *parent = nullptr);

    // Nothing finished and fewer than two points in the stroke being drawn.
    bool isEmpty() const;
    SignatureStrokesView *canvas() const { return m_canvas; }
    QAbstractButton *clearButton() const { return m_clear; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *saveButton() const { return m_save; }

    // The PNG of the strokes over the whole canvas (1560 × 600, transparent where nothing is
    // drawn); nothing when the image could not be made.
    static std::optional<QByteArray> renderPNG(const QList<SignatureStroke> &strokes, const SignatureStroke &current);

    // Hands the image to the presenter when it could be made, and closes in every case.
    void save();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshButtons();

    SaveHandler m_onSave;
    SignatureStrokesView *m_canvas = nullptr;
    QAbstractButton *m_clear = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QAbstractButton *m_save = nullptr;
};

} // namespace tavix
