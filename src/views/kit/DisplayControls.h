#pragma once

// Small display controls every pane draws with: the brand, icon badges, header icons, avatars,
// cards, empty states and the capsule toolbar button. None keeps state beyond its fields.

#include "theme/ThemePalette.h"
#include "views/kit/InstantButton.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QListView;
class QPainter;
class QPushButton;

namespace tavix {

class TavixMailBrand : public QWidget {
    Q_OBJECT
public:
    explicit TavixMailBrand(double markSize = 38, QWidget *parent = nullptr);
};

class TavixIconBadge : public QWidget {
    Q_OBJECT
public:
    TavixIconBadge(QString symbol, double size, double iconSize, std::optional<QColor> tint = std::nullopt,
                   QWidget *parent = nullptr);
    // The tint every part of the badge derives from.
    QColor resolvedTint() const;
    static double cornerRadius(double size) { return size * 0.28; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_size;
    double m_iconSize;
    std::optional<QColor> m_tint;
};

class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(QString initials, QColor colour, double diameter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
    QColor m_colour;
    double m_diameter;
};

// What `draw` paints at `at`, reaching over `reach` (relative to `at`), drawn once into a picture
// kept under `key` and copied from it after: for what a list draws the same way row after row.
// `key` names everything the drawing depends on besides its place.
void paintKept(QPainter &painter, QPointF at, QRectF reach, const QString &key,
               const std::function<void(QPainter &, QPointF)> &draw);

// The avatar's drawing, for views that paint rows instead of holding widgets.
void paintAvatar(QPainter &painter, QPointF topLeft, const QString &initials, const QColor &colour, double diameter);

// A face with rounded corners and a one-point outline, drawn half a point inside `bounds` so the
// outline falls on whole pixels. `paintOutlinedCapsule` rounds the ends fully, whatever the height.
void paintOutlinedFace(QPainter &painter, const QRectF &bounds, double radius, const QColor &fill, const QColor &outline);
void paintOutlinedCapsule(QPainter &painter, const QRectF &bounds, const QColor &fill, const QColor &outline);

// The kit's bordered button face (a secondary action: the elevated fill with the border's outline),
// for views that paint a button instead of holding one; darker while pressed. The title is drawn
// by the caller.
void paintBorderedButtonFace(QPainter &painter, const QRectF &bounds, const ThemePalette &palette, bool pressed);

// Readies a list whose rows a delegate paints over whatever lies behind the list: no frame, no
// background, no selection, rows of one height and scrolling by the pixel, never sideways.
void preparePaintedRowList(QListView *list);

// A rounded surface card around one content widget.
class TavixCard : public QWidget {
    Q_OBJECT
public:
    TavixCard(QWidget *content, int padding, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TavixEmptyState : public QWidget {
    Q_OBJECT
public:
    TavixEmptyState(const QString &symbol, const QString &title, const QString &message,
                    std::optional<QString> actionTitle = std::nullopt, std::function<void()> action = {},
                    QWidget *parent = nullptr);
    // The action button, present only with both a title and an action.
    QPushButton *actionButton() const { return m_button; }

private:
    QPushButton *m_button = nullptr;
};

struct ToolbarButtonLook {
    bool prominent = false;
    bool destructive = false;
    bool textOnly = false;
    bool iconOnly = false;
};

class TavixToolbarButton : public InstantButton {
    Q_OBJECT
public:
    TavixToolbarButton(const QString &title, const QString &symbol, ToolbarButtonLook look,
                       std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // What the capsule shows: the symbol alone, the title alone, or both; empty for the part left out.
    QString shownSymbol() const;
    QString shownText() const;
    QColor fillColour() const;
    QColor foregroundColour() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    ToolbarButtonLook m_look;
};

} // namespace tavix
