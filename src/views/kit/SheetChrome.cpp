#include "views/kit/SheetChrome.h"

#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace tavix {

QVBoxLayout *setUpSheet(QDialog *sheet, const QString &objectName, const QString &title, QSize size, QWidget *parent,
                        SheetSurface surface)
{
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(size);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    ViewEnvironment::applySheetColours(sheet, palette);
    if (surface == SheetSurface::windowBackground) {
        QPalette colours = sheet->palette();
        colours.setColor(QPalette::Window, palette.background);
        sheet->setPalette(colours);
        sheet->setAutoFillBackground(true);
    }

    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

QFrame *sheetDivider(const QColor &colour, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, colour);
    line->setPalette(colours);
    return line;
}

SheetHeader addSheetHeader(QBoxLayout *column, QWidget *sheet, const SheetHeaderParts &parts)
{
    const ThemePalette &palette = ViewEnvironment::palette(sheet);
    SheetHeader made;
    made.bar = new QWidget(sheet);
    made.bar->setObjectName(QStringLiteral("sheetHeader"));
    if (parts.fill) {
        made.bar->setAutoFillBackground(true);
        QPalette colours = made.bar->palette();
        colours.setColor(QPalette::Window, *parts.fill);
        made.bar->setPalette(colours);
    }
    auto *row = new QHBoxLayout(made.bar);
    row->setContentsMargins(parts.margins);
    row->setSpacing(parts.spacing);
    if (parts.mark) {
        parts.mark->setParent(made.bar);
        row->addWidget(parts.mark, 0, Qt::AlignVCenter);
    }
    auto *lines = new QVBoxLayout;
    lines->setSpacing(parts.lineSpacing);
    made.title = textLabel(parts.title, parts.titleFont, parts.titleColour, made.bar);
    made.title->setTextFormat(Qt::PlainText);
    lines->addWidget(made.title);
    if (parts.subtitle) {
        made.subtitle = textLabel(*parts.subtitle, systemFont(11, QFont::Normal), palette.muted, made.bar);
        made.subtitle->setTextFormat(Qt::PlainText);
        lines->addWidget(made.subtitle);
    }
    row->addLayout(lines);
    row->addStretch(1);
    for (QWidget *control : parts.trailing) {
        control->setParent(made.bar);
        row->addWidget(control);
    }
    column->addWidget(made.bar);
    return made;
}

QPushButton *addTitleAndDoneHeader(QBoxLayout *column, QDialog *sheet, const QString &title, const QFont &font,
                                   const QColor &colour, const QString &doneName)
{
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(doneName);
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    addSheetHeader(column, sheet,
                   {.title = title, .titleFont = font, .titleColour = colour, .trailing = {done}, .spacing = 6});
    return done;
}

SheetCloseButton::SheetCloseButton(const QColor &glyph, double ringOpacity, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph), m_ringOpacity(ringOpacity)
{
    setObjectName(QStringLiteral("sheetClose"));
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
}

void SheetCloseButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(palette.border, m_ringOpacity), 1));
    painter.setBrush(isDown() ? palette.border : palette.elevated);
    painter.drawEllipse(disc);
    const double glyph = 11;
    paintSymbolIcon(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), QStringLiteral("xmark"),
                    m_glyph);
}

} // namespace tavix
