/*
 * Checks how a flow layout breaks children into rows and where it then places them. The table
 * cases call the row computation on bare sizes, without widgets, while the later tests put
 * fixed-size blocks into a real layout and read their geometry after setGeometry(). Horizontal
 * spacing is 8 and row spacing is 6 throughout, so every expected number follows from those two
 * and the block sizes.
 */
#include "views/kit/FlowLayout.h"

#include <gmock/gmock.h>

#include <QWidget>

namespace flow_layout_test {

using namespace tavix;

namespace {

struct RowsCase {
    const char *name;
    QList<QSize> sizes;
    // Without a value there is no limit and everything stays on one row.
    std::optional<int> maxWidth;
    QList<QList<int>> rows;
    int height;
};

class FlowRows : public testing::TestWithParam<RowsCase> {};

// A child whose ideal size is fixed.
class Block : public QWidget {
public:
    Block(QSize size, QWidget *parent) : QWidget(parent), m_size(size) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

// Three blocks of 100 with two gaps of 8 need 316 points. At 316 they share a row, while at 315
// the third wraps and the height becomes 20 + 6 + 20 = 46. A child wider than the limit still gets
// a row of its own, and no rows give 0, with no spacing counted.
TEST_P(FlowRows, WrapOnlyWhenARowWouldRunPastTheWidth)
{
    const RowsCase &c = GetParam();
    const QList<FlowLayout::Row> rows = FlowLayout::computeRows(c.sizes, 8, c.maxWidth);
    QList<QList<int>> indices;
    for (const FlowLayout::Row &row : rows)
        indices.append(row.indices);
    EXPECT_EQ(indices, c.rows);
    EXPECT_EQ(FlowLayout::totalHeight(rows, 6), c.height);
}

// The names become part of the test names, where GoogleTest accepts no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowRows,
    testing::Values(
        RowsCase{"exactlyFull", {{100, 20}, {100, 20}, {100, 20}}, 316, {{0, 1, 2}}, 20},
        RowsCase{"onePointShort", {{100, 20}, {100, 20}, {100, 20}}, 315, {{0, 1}, {2}}, 46},
        RowsCase{"unlimited", {{100, 20}, {100, 20}, {100, 20}}, std::nullopt, {{0, 1, 2}}, 20},
        RowsCase{"rowsOfDifferentHeights", {{200, 20}, {200, 30}}, 300, {{0}, {1}}, 56},
        RowsCase{"widerThanTheLimit", {{50, 10}, {400, 10}, {50, 10}}, 300, {{0}, {1}, {2}}, 42},
        RowsCase{"none", {}, 300, {}, 0}),
    [](const testing::TestParamInfo<RowsCase> &info) { return std::string(info.param.name); });

TEST(FlowLayout, AnswersTheWidestRowUnboundedAndCentresChildrenInTheirRow)
{
    QWidget host;
    auto *flow = new FlowLayout(8, 6, &host);
    auto *short_ = new Block({100, 20}, &host);
    auto *tall = new Block({100, 30}, &host);
    auto *wrapped = new Block({100, 20}, &host);
    flow->addWidget(short_);
    flow->addWidget(tall);
    flow->addWidget(wrapped);
    EXPECT_EQ(flow->sizeHint(), QSize(316, 30));
    EXPECT_EQ(flow->heightForWidth(250), 30 + 6 + 20);

    flow->setGeometry(QRect(0, 0, 250, 56));
    // The row is as tall as its tallest child, 30, so a 20-point block starts (30 - 20) / 2 = 5
    // down.
    EXPECT_EQ(short_->geometry(), QRect(0, 5, 100, 20));
    EXPECT_EQ(tall->geometry(), QRect(108, 0, 100, 30));
    EXPECT_EQ(wrapped->geometry(), QRect(0, 36, 100, 20));

    // A hidden child takes no room.
    tall->hide();
    // The rectangle is the same as before, yet the children must be placed again.
    flow->setGeometry(QRect(0, 0, 250, 56));
    EXPECT_EQ(wrapped->geometry(), QRect(108, 0, 100, 20));
}

// An entry that grows sideways fills what its row leaves, on whichever row it lands; a block
// beside it keeps its own width.
TEST(FlowLayout, TheLastChildOfARowThatGrowsSidewaysFillsTheRestOfTheRow)
{
    QWidget host;
    auto *flow = new FlowLayout(8, 6, &host);
    auto *chip = new Block({100, 20}, &host);
    auto *entry = new Block({80, 20}, &host);
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    flow->addWidget(chip);
    flow->addWidget(entry);
    flow->setGeometry(QRect(0, 0, 300, 20));
    EXPECT_EQ(chip->geometry(), QRect(0, 0, 100, 20));
    // The entry starts at 100 + 8 and gets the remaining 300 - 108 = 192 points, not its ideal 80.
    EXPECT_EQ(entry->geometry(), QRect(108, 0, 192, 20));

    // Wrapped under the chips, the entry takes the whole width of its own row.
    flow->setGeometry(QRect(0, 0, 150, 46));
    // The chip is now last on its row too, but its default size policy does not ask to expand, so
    // 50 points stay empty.
    EXPECT_EQ(chip->geometry(), QRect(0, 0, 100, 20));
    EXPECT_EQ(entry->geometry(), QRect(0, 26, 150, 20));

    // Followed by another child on its row, it keeps its ideal width.
    auto *after = new Block({40, 20}, &host);
    flow->addWidget(after);
    flow->setGeometry(QRect(0, 0, 300, 20));
    EXPECT_EQ(entry->geometry(), QRect(108, 0, 80, 20));
    EXPECT_EQ(after->geometry(), QRect(196, 0, 40, 20));
}

} // namespace flow_layout_test
