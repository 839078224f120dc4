#include "views/kit/EmojiText.h"

#include "views/kit/ViewEnvironment.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <functional>

namespace emoji_text_test {

using namespace tavix;

namespace {

struct EmojiCase {
    const char *name;
    QString text;
    bool containsEmoji;
    // Each run as its text and whether it carries the emoji font (no colour of its own).
    QList<std::pair<QString, bool>> runs;
};

void PrintTo(const EmojiCase &c, std::ostream *out)
{
    *out << c.name;
}

const QString keycap = QStringLiteral("1\uFE0F\u20E3");
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString heartText = QStringLiteral("\u2764");
const QString smile = QStringLiteral("\U0001F600");

} // namespace

class EmojiRuns : public testing::TestWithParam<EmojiCase> {};

TEST_P(EmojiRuns, SplitsEmojiClustersFromTheText)
{
    const EmojiCase &c = GetParam();
    EXPECT_EQ(EmojiText::containsEmoji(c.text), c.containsEmoji);
    const QColor colour(10, 20, 30);
    const QList<EmojiTextRun> runs = EmojiText::preserving(c.text, 14, QFont::DemiBold, colour);
    QList<std::pair<QString, bool>> shape;
    for (const EmojiTextRun &run : runs) {
        shape.append({run.text, !run.colour.has_value()});
        if (run.colour) {
            EXPECT_EQ(*run.colour, colour);
            EXPECT_EQ(run.font, systemFont(14, QFont::DemiBold));
        } else {
            // The emoji stand as tall as the letters beside them, whatever the screen's resolution.
            EXPECT_EQ(QFontInfo(run.font).pixelSize(), QFontInfo(systemFont(14, QFont::DemiBold)).pixelSize());
            EXPECT_NE(run.font.families(), systemFont(14, QFont::DemiBold).families());
        }
    }
    EXPECT_EQ(shape, c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EmojiRuns,
    testing::Values(EmojiCase{"plain", QStringLiteral("Quarterly report"), false, {{QStringLiteral("Quarterly report"), false}}},
                    // Text without emoji is one run, even when it has characters past ASCII.
                    EmojiCase{"accents", QStringLiteral("Caf\u00E9 \u00A9 2026"), false, {{QStringLiteral("Caf\u00E9 \u00A9 2026"), false}}},
                    EmojiCase{"keycap", keycap, true, {{keycap, true}}},
                    EmojiCase{"family", family, true, {{family, true}}},
                    EmojiCase{"heart with selector", heartText + QStringLiteral("\uFE0F"), true,
                              {{heartText + QStringLiteral("\uFE0F"), true}}},
                    EmojiCase{"heart as text", heartText, false, {{heartText, false}}},
                    EmojiCase{"letters then face", QStringLiteral("Hi") + smile, true,
                              {{QStringLiteral("Hi"), false}, {smile, true}}},
                    // A digit before the keycap stays text when it stands alone.
                    EmojiCase{"mixed", QStringLiteral("Lot 7 ") + keycap + QStringLiteral(" ok"), true,
                              {{QStringLiteral("Lot 7 "), false}, {keycap, true}, {QStringLiteral(" ok"), false}}},
                    EmojiCase{"empty", QString(), false, {}}));

struct LongLineCase {
    const char *name;
    QString text;
};

void PrintTo(const LongLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class LongLine : public testing::TestWithParam<LongLineCase> {};

// A long text is measured only up to a little past its room: what shows, and the width given
// back, must be what eliding the whole text gives.
TEST_P(LongLine, ShowsWhatElidingTheWholeTextShows)
{
    const QString &text = GetParam().text;
    const QFont font = systemFont(13, QFont::Normal);
    const QRectF rect(3, 2, 180, 24);
    const auto drawn = [&](const std::function<double(QPainter &)> &draw) {
        QImage image(200, 28, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        const double width = draw(painter);
        painter.end();
        return std::pair{image, width};
    };
    const auto [shown, width] = drawn([&](QPainter &painter) {
        return EmojiText::drawLine(painter, rect, {EmojiTextRun{text, font, QColor(Qt::black)}});
    });
    const auto [whole, wholeWidth] = drawn([&](QPainter &painter) {
        const QFontMetricsF metrics(font);
        const QString elided = metrics.elidedText(text, Qt::ElideRight, rect.width());
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
        return metrics.horizontalAdvance(elided);
    });
    EXPECT_EQ(shown, whole);
    EXPECT_DOUBLE_EQ(width, wholeWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongLine,
    testing::Values(LongLineCase{"preview", QStringLiteral("The notes of the week are in the shared folder; reply with anything missing. ").repeated(12)},
                    LongLineCase{"one long word", QStringLiteral("x").repeated(2000)},
                    // Marks without width: the part measured first is not wider than the room,
                    // so the whole text is.
                    LongLineCase{"marks then words", QStringLiteral("a") + QStringLiteral("\u0301").repeated(400)
                                                         + QStringLiteral(" and then the words of the line").repeated(8)},
                    // Letters outside the basic plane, two UTF-16 units each, wherever the cut falls.
                    LongLineCase{"astral letters", QStringLiteral("\U0001D400\U0001D401 ").repeated(300)},
                    LongLineCase{"short", QStringLiteral("Weekly note 12")}));

} // namespace emoji_text_test
