#include "views/list/MessageRowBackground.h"

#include "theme/ThemePalette.h"
#include "ImageDifference.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace message_row_background_test {

using namespace tavix;

namespace {

using tavix::test::largestDifference;

struct Look {
    bool selected;
    bool unread;
    bool titleOnly;
    const ThemePalette *palette;
};

class RowHost : public QWidget {
public:
    RowHost(QRectF rect, Look look, QPainter::CompositionMode mode, QWidget *parent)
        : QWidget(parent), m_rect(rect), m_look(look), m_mode(mode)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(m_mode);
        MessageRowBackground::paint(painter, m_rect, m_look.selected, m_look.unread, *m_look.palette, m_look.titleOnly);
    }

private:
    QRectF m_rect;
    Look m_look;
    QPainter::CompositionMode m_mode;
};

QImage drawn(QRectF rect, Look look, QPainter::CompositionMode mode)
{
    QWidget window;
    window.resize(280, 110);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(250, 248, 244)));
    auto *host = new RowHost(rect, look, mode, &window);
    host->setGeometry(11, 7, 260, 96);
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Each look of a row's background is drawn once and copied after: every copy must show what
// drawing in place shows, whichever look was drawn before it and at fractions of a pixel.
TEST(MessageRowBackground, CopiesMatchDrawingInPlaceForEveryLook)
{
    const Look looks[] = {
        {false, false, false, &ThemePalette::light()}, {false, true, false, &ThemePalette::light()},
        {true, false, false, &ThemePalette::light()},  {true, true, true, &ThemePalette::light()},
        {false, false, true, &ThemePalette::light()},  {false, true, false, &ThemePalette::dark()},
        {true, false, false, &ThemePalette::dark()},
    };
    for (const QRectF rect : {QRectF(4, 6, 240, 72), QRectF(4.5, 6.25, 240, 72), QRectF(3, 10, 180.5, 40)}) {
        for (const Look &look : looks) {
            // On an opaque background, source-atop blends as source-over does, but is drawn in place.
            const QImage inPlace = drawn(rect, look, QPainter::CompositionMode_SourceAtop);
            const QImage kept = drawn(rect, look, QPainter::CompositionMode_SourceOver);
            const QImage again = drawn(rect, look, QPainter::CompositionMode_SourceOver);
            const QString which = QStringLiteral("%1,%2 %3x%4 selected %5 unread %6 title-only %7 %8")
                                      .arg(rect.x())
                                      .arg(rect.y())
                                      .arg(rect.width())
                                      .arg(rect.height())
                                      .arg(int(look.selected))
                                      .arg(int(look.unread))
                                      .arg(int(look.titleOnly))
                                      .arg(look.palette == &ThemePalette::dark() ? u"dark" : u"light");
            EXPECT_LE(largestDifference(inPlace, kept), 2) << which.toStdString();
            EXPECT_EQ(kept, again) << which.toStdString();
        }
    }
}

} // namespace message_row_background_test
