#include "views/kit/SheetChrome.h"

#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPushButton>
#include <QPainter>

namespace tavix {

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

QPushButton *addTitleAndDoneHeader(QBoxLayout *column, QDialog *sheet, const QString &title, const QFont &font,
                                   const QColor &colour, const QString &doneName)
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(textLabel(title, font, colour, sheet));
    header->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(doneName);
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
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
