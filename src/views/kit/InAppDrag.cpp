/*
 * Builds and reads the data of drags that stay inside one run of the program. The writing side
 * puts a per-process mark beside the plain text, and the reading side hands that text back only
 * when the mark matches, so both must use the same format name and mark.
 */
#include "views/kit/InAppDrag.h"

#include "core/model/MailDragTypes.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

namespace tavix {

namespace {

const QString markFormat = QStringLiteral("application/x-tavix-in-app-drag");

// A fresh random mark per run, so a drag saved by another program from an earlier run is foreign.
const QByteArray &processMark()
{
    static const QByteArray mark = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return mark;
}

} // namespace

QMimeData *InAppDrag::mimeData(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(markFormat, processMark());
    return data;
}

std::optional<QString> InAppDrag::text(const QMimeData *data)
{
    // Data without the mark yields an empty array, which never equals the mark, so it is refused
    // like a foreign one.
    if (!data || data->data(markFormat) != processMark() || !data->hasText())
        return std::nullopt;
    const QString first = data->text().section(QLatin1Char('\n'), 0, 0);
    if (first.isEmpty())
        return std::nullopt;
    return first;
}

QPixmap InAppDrag::messagePreview()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.42);
    painter.setPen(Qt::NoPen);
    // The painter's opacity multiplies each alpha: the disc ends at 0.42 * 0.28, about 0.12.
    painter.setBrush(QColor::fromRgbF(0.22f, 0.58f, 0.98f, 0.28f));
    painter.drawEllipse(QRectF(0, 0, 24, 24));
    paintSymbol(painter, QRectF(0, 0, 24, 24), QStringLiteral("envelope.fill"), systemFont(10, QFont::DemiBold),
                QColor::fromRgbF(1, 1, 1, 0.9f));
    return pixmap;
}

void InAppDrag::startMessageDrag(QWidget *source, const QString &messageId)
{
    auto *drag = new QDrag(source);
    drag->setMimeData(mimeData(MailMessageDrag::message(messageId).transferText()));
    drag->setPixmap(messagePreview());
    // Half of the 24-pixel image, so the pointer sits at its centre.
    drag->setHotSpot(QPoint(12, 12));
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

} // namespace tavix
