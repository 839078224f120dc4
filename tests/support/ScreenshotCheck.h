#pragma once

// Saved screenshots that can fail: besides saving the picture for people reviewing the look, the
// picture is read back for the two faults a person sees at a glance and a "was it saved" check
// never catches: text too faint against what is behind it, and islands of the other appearance
// (in dark, large areas far lighter than the palette's background: a white field, an unstyled
// pop-up; in light, near-black ones: a control in the platform's dark bevel).

#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QStringList>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QRect>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace tavix::test {

// What a screenshot is checked against.
struct ScreenshotLook {
    // Text under this contrast with the colour behind it fails: 4.5:1, what every text shade of the
    // palette reaches on every surface it sits on, and white on every fill, in both appearances. A
    // colour taken from the wrong appearance or a control left in the platform's look gives 1 to 2:1.
    double minimumContrast = 4.5;
    // Areas drawn in their own colours on purpose: paper, pages, pictures, a mail's own colours. Views
    // that keep their own colours in either appearance (the note page) are known without being named.
    QList<const QWidget *> lightOnPurpose;
};

// The WCAG relative luminance of an sRGB colour.
inline double relativeLuminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a text widget shows as text, empty when it shows none.
inline QString shownText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->pixmap().isNull() ? label->text() : QString();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->echoMode() == QLineEdit::Normal ? field->text() : QString();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return edit->toPlainText();
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return edit->toPlainText();
    return {};
}

// The part of `widget` that `root`'s picture shows: its rectangle cut to every ancestor's, in the
// picture's pixels.
inline QRect shownRect(const QWidget *widget, const QWidget *root, double scale)
{
    QRect rect(widget->mapTo(root, QPoint(0, 0)), widget->size());
    for (const QWidget *up = widget->parentWidget(); up && up != root; up = up->parentWidget())
        rect &= QRect(up->mapTo(root, QPoint(0, 0)), up->size());
    rect &= root->rect();
    return QRect(QPoint(int(rect.left() * scale), int(rect.top() * scale)), rect.size() * scale);
}

// Each shown, enabled text of `root` (of those `which` takes, when given) against the colour most of
// its area has: the text's strongest pixel must reach `minimum`.
inline ::testing::AssertionResult textContrastHolds(const QWidget &root, const QImage &picture, double minimum,
                                                    const std::function<bool(const QWidget *)> &which = {})
{
    const double scale = root.width() > 0 ? double(picture.width()) / root.width() : 1.0;
    QStringList faint;
    for (const QWidget *widget : root.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&root) || !widget->isEnabled() || (which && !which(widget)))
            continue;
        const QString text = shownText(widget).trimmed();
        if (text.isEmpty())
            continue;
        const QRect area = shownRect(widget, &root, scale) & picture.rect();
        if (area.width() < 4 || area.height() < 4)
            continue;
        // Under a pane or sheet laid over it, a text is not what the picture shows there.
        const QWidget *top = root.childAt(QPoint(int(area.center().x() / scale), int(area.center().y() / scale)));
        if (top && top != widget && !widget->isAncestorOf(top) && !top->isAncestorOf(widget))
            continue;
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[picture.pixel(x, y) | 0xFF000000u];
        QRgb behind = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                behind = it.key();
            }
        double strongest = 1.0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            strongest = std::max(strongest, contrastRatio(it.key(), behind));
        if (strongest < minimum)
            faint << QStringLiteral("\"%1\" (%2) %3:1 on %4")
                         .arg(text.left(60), QString::fromLatin1(widget->metaObject()->className()))
                         .arg(strongest, 0, 'f', 2)
                         .arg(QColor(behind).name());
    }
    if (faint.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text too faint to read (at least " << minimum << ":1 wanted): "
                                         << faint.join(QStringLiteral("; ")).toStdString();
}

// Areas of at least 40 by 12 pixels made of 4-pixel tiles nearly all of one kind, outside the
// widgets drawn that way on purpose. Text never joins such tiles into an area; fields, cards,
// buttons and pop-ups drawn in the other appearance's colours do.
inline QStringList islandsIn(const QWidget &root, const QImage &picture, const std::function<bool(QRgb)> &odd,
                             const QList<const QWidget *> &lightOnPurpose)
{
    const double scale = root.width() > 0 ? double(picture.width()) / root.width() : 1.0;
    QList<const QWidget *> onPurpose = lightOnPurpose;
    for (const QWidget *widget : root.findChildren<QWidget *>())
        if (ViewEnvironment::keepsOwnColours(widget))
            onPurpose << widget;
    if (ViewEnvironment::keepsOwnColours(&root))
        onPurpose << &root;
    QList<QRect> allowed;
    for (const QWidget *widget : std::as_const(onPurpose))
        if (widget && widget->isVisibleTo(&root))
            allowed << shownRect(widget, &root, scale);
    // Small tiles, so that a one-line field (17 pixels high) holds whole rows of them.
    constexpr int tile = 4;
    const int columns = picture.width() / tile;
    const int rows = picture.height() / tile;
    std::vector<char> marked(size_t(columns) * size_t(rows), 0);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const QRect cell(column * tile, row * tile, tile, tile);
            if (std::any_of(allowed.cbegin(), allowed.cend(), [&](const QRect &r) { return r.intersects(cell); }))
                continue;
            int count = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    count += odd(picture.pixel(x, y)) ? 1 : 0;
            marked[size_t(row) * size_t(columns) + size_t(column)] = count >= tile * tile * 9 / 10;
        }
    QStringList islands;
    std::vector<char> seen(marked.size(), 0);
    for (size_t start = 0; start < marked.size(); ++start) {
        if (!marked[start] || seen[start])
            continue;
        // One island: the marked tiles joined to this one side by side.
        std::vector<size_t> todo{start};
        seen[start] = 1;
        QRect bounds;
        while (!todo.empty()) {
            const size_t at = todo.back();
            todo.pop_back();
            const int row = int(at / size_t(columns));
            const int column = int(at % size_t(columns));
            bounds |= QRect(column * tile, row * tile, tile, tile);
            const int steps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
            for (const auto &step : steps) {
                const int r = row + step[0];
                const int c = column + step[1];
                if (r < 0 || c < 0 || r >= rows || c >= columns)
                    continue;
                const size_t next = size_t(r) * size_t(columns) + size_t(c);
                if (marked[next] && !seen[next]) {
                    seen[next] = 1;
                    todo.push_back(next);
                }
            }
        }
        if (bounds.width() >= 40 * scale && bounds.height() >= 12 * scale)
            islands << QStringLiteral("%1x%2 at %3,%4")
                           .arg(bounds.width())
                           .arg(bounds.height())
                           .arg(bounds.left())
                           .arg(bounds.top());
    }
    return islands;
}

// In dark: no island far lighter than the palette's background (a white field, an unstyled
// pop-up, a button in the platform's light bevel).
inline ::testing::AssertionResult noLightIslands(const QWidget &root, const QImage &picture, const ThemePalette &palette,
                                                 const QList<const QWidget *> &lightOnPurpose = {})
{
    if (relativeLuminance(palette.background.rgb()) > 0.2)
        return ::testing::AssertionSuccess();
    const double lightest = 0.35; // a mid grey, far above every dark surface of the palette
    const QStringList islands =
        islandsIn(root, picture, [&](QRgb pixel) { return relativeLuminance(pixel) > lightest; }, lightOnPurpose);
    if (islands.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "light islands in the dark appearance: "
                                         << islands.join(QStringLiteral(", ")).toStdString();
}

// In light: no island near black (a control in the platform's dark bevel, a field or pop-up left in
// the dark colours). The palette's deepest fills, the accent and the danger, stay far above it.
inline ::testing::AssertionResult noDarkIslands(const QWidget &root, const QImage &picture, const ThemePalette &palette,
                                                const QList<const QWidget *> &darkOnPurpose = {})
{
    if (relativeLuminance(palette.background.rgb()) <= 0.2)
        return ::testing::AssertionSuccess();
    const double darkest = 0.03; // about #303030, below every fill of the light palette
    const QStringList islands =
        islandsIn(root, picture, [&](QRgb pixel) { return relativeLuminance(pixel) < darkest; }, darkOnPurpose);
    if (islands.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "dark islands in the light appearance: "
                                         << islands.join(QStringLiteral(", ")).toStdString();
}

// Saves `widget` as drawn now at `path` and checks the picture: every text readable, in dark no
// light island and in light no dark one. The application's colours are the palette's while the picture is taken, as the main
// window sets them in the running program (the controls, menus and pop-ups of every window start from
// them), and are put back after it. Use as EXPECT_TRUE(saveCheckedScreenshot(...)).
inline ::testing::AssertionResult saveCheckedScreenshot(QWidget &widget, const QString &path, const ThemePalette &palette,
                                                        const ScreenshotLook &look = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const ThemePalette before = ViewEnvironment::applicationPalette();
    const QPalette coloursBefore = QApplication::palette();
    ViewEnvironment::applyApplicationAppearance(palette);
    // New colours (and, the first time, the application's style) lay some controls out again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ViewEnvironment::applyApplicationAppearance(before);
    QApplication::setPalette(coloursBefore);
    if (picture.isNull() || !picture.save(path))
        return ::testing::AssertionFailure() << "screenshot not saved: " << path.toStdString();
    const ::testing::AssertionResult readable = textContrastHolds(widget, picture, look.minimumContrast);
    const ::testing::AssertionResult lightIslands = noLightIslands(widget, picture, palette, look.lightOnPurpose);
    const ::testing::AssertionResult darkIslands = noDarkIslands(widget, picture, palette, look.lightOnPurpose);
    if (readable && lightIslands && darkIslands)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    failed << QFileInfo(path).fileName().toStdString() << ":";
    if (!readable)
        failed << " " << readable.message();
    if (!lightIslands)
        failed << " " << lightIslands.message();
    if (!darkIslands)
        failed << " " << darkIslands.message();
    return failed;
}

} // namespace tavix::test
