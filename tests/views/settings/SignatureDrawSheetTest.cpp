// The drawing sheet driven by the mouse and keys: strokes, Clear, Cancel and Escape, Save and
// Return, and the image it hands over.
#include "views/settings/SignatureDrawSheet.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QImage>
#include <QTest>

namespace signature_draw_sheet_test {

using namespace tavix;

namespace {

class DrawSheetFixture : public testing::Test {
protected:
    void SetUp() override
    {
        sheet = std::make_unique<SignatureDrawSheet>(ThemePalette::light(), [this](const QByteArray &png) {
            saved.append(png);
        });
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }

    QWidget *canvas() const { return sheet->canvas(); }
    void press(QPoint at) { QTest::mousePress(canvas(), Qt::LeftButton, {}, at); }
    void move(QPoint to) { QTest::mouseMove(canvas(), to); }
    void release(QPoint at) { QTest::mouseRelease(canvas(), Qt::LeftButton, {}, at); }
    void stroke(QList<QPoint> points)
    {
        press(points.first());
        for (qsizetype i = 1; i < points.size(); ++i)
            move(points[i]);
        release(points.last());
    }
    bool buttonsEnabled() const { return sheet->clearButton()->isEnabled() && sheet->saveButton()->isEnabled(); }
    bool buttonsDisabled() const { return !sheet->clearButton()->isEnabled() && !sheet->saveButton()->isEnabled(); }

    QList<QByteArray> saved;
    std::unique_ptr<SignatureDrawSheet> sheet;
};

} // namespace

TEST_F(DrawSheetFixture, AClickLeavesNoStrokeAndADragEnablesTheButtonsAtItsSecondPoint)
{
    EXPECT_TRUE(sheet->isEmpty());
    EXPECT_TRUE(buttonsDisabled());
    stroke({{50, 50}});
    EXPECT_TRUE(sheet->canvas()->strokes().isEmpty());
    EXPECT_TRUE(buttonsDisabled());

    press({40, 60});
    EXPECT_TRUE(buttonsDisabled());
    move({80, 70});
    EXPECT_TRUE(buttonsEnabled()) << "while the first drag is still going";
    release({80, 70});
    EXPECT_EQ(sheet->canvas()->strokes().size(), 1);

    stroke({{100, 100}, {140, 90}, {180, 120}});
    ASSERT_EQ(sheet->canvas()->strokes().size(), 2);
    EXPECT_EQ(sheet->canvas()->strokes().last(),
              (SignatureStroke{QPointF(100, 100), QPointF(140, 90), QPointF(180, 120)}));
    QTest::mouseClick(sheet->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isEmpty());
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(DrawSheetFixture, SavesTheInkAloneAsATransparentImageOfTheWholeCanvas)
{
    // Across the guide line (44 points up from the bottom) and on past the right edge.
    stroke({{100, 150}, {300, 150}, {700, 150}});
    EXPECT_EQ(sheet->canvas()->strokes().first().last(), QPointF(700, 150));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ASSERT_EQ(saved.size(), 1);

    QImage image;
    ASSERT_TRUE(image.loadFromData(saved.first(), "PNG"));
    EXPECT_EQ(image.size(), QSize(1560, 600));
    EXPECT_TRUE(image.hasAlphaChannel());
    const QColor ink = image.pixelColor(3 * 200, 3 * 150);
    EXPECT_EQ(ink.alpha(), 255);
    EXPECT_EQ(ink.rgb() & 0xffffff, 0u);
    EXPECT_EQ(image.pixelColor(1555, 450).alpha(), 255) << "ink runs to the cut-off edge";
    // The paper, the outline and the guide line are not part of the image.
    for (const QPoint blank : {QPoint(3, 3), QPoint(3 * 50, 3 * 155 + 1), QPoint(3 * 400, 3 * 156),
                               QPoint(3 * 260, 3 * 100), QPoint(1559, 599)})
        EXPECT_EQ(image.pixelColor(blank).alpha(), 0) << blank.x() << "," << blank.y();
}

TEST_F(DrawSheetFixture, EscapeCancelsAndReturnSavesOnlyWhenThereIsSomethingToSave)
{
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(saved.isEmpty());
    stroke({{20, 20}, {60, 40}});
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(saved.size(), 1);

    SetUp();
    stroke({{20, 20}, {60, 40}});
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(saved.size(), 1);

    SetUp();
    stroke({{20, 20}, {60, 40}});
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(saved.size(), 1);
}

} // namespace signature_draw_sheet_test
