// Carets and selections on whole user-perceived characters: emoji sequences, flags and letters
// with combining marks are never split.
#include "views/compose/EmojiSelection.h"

#include <gmock/gmock.h>

namespace emoji_selection_test {

using namespace tavix;

// Man, woman, girl and boy joined by zero-width joiners: 11 UTF-16 code units.
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // two regional indicators
const QString accented = QStringLiteral("e\u0301\u0323");    // e with two combining marks

TEST(EmojiSelection, PutsACaretInsideACharacterOnItsNearerEdge)
{
    ASSERT_EQ(family.size(), 11);
    const QString text = family + u"ab";
    for (qsizetype i = 1; i <= 4; ++i)
        EXPECT_EQ(EmojiSelection::snap({i, 0}, text), (TextRange{0, 0})) << i;
    for (qsizetype i = 5; i <= 10; ++i)
        EXPECT_EQ(EmojiSelection::snap({i, 0}, text), (TextRange{11, 0})) << i;
    EXPECT_EQ(EmojiSelection::snap({12, 0}, text), (TextRange{12, 0}));
    EXPECT_EQ(EmojiSelection::snap({99, 0}, text), (TextRange{13, 0}));

    const QString flags = u"x" + flag + flag;
    EXPECT_EQ(EmojiSelection::snap({2, 0}, flags), (TextRange{1, 0}));
    EXPECT_EQ(EmojiSelection::snap({3, 0}, flags), (TextRange{5, 0})); // between the two indicators of one flag
    EXPECT_EQ(EmojiSelection::snap({4, 0}, flags), (TextRange{5, 0}));
    EXPECT_EQ(EmojiSelection::snap({2, 0}, accented), (TextRange{3, 0}));
    EXPECT_EQ(EmojiSelection::snap({1, 0}, accented), (TextRange{3, 0})); // the middle of three goes to the end
}

TEST(EmojiSelection, GrowsASelectionToWholeCharactersAtBothEnds)
{
    const QString text = family + u"-" + flag + u"-" + accented;
    // From the middle of the family to the middle of the flag: both whole.
    EXPECT_EQ(EmojiSelection::snap({6, 7}, text), (TextRange{0, 16}));
    // Ends already on edges stay.
    EXPECT_EQ(EmojiSelection::snap({11, 1}, text), (TextRange{11, 1}));
    // Into the combining marks of the last letter.
    EXPECT_EQ(EmojiSelection::snap({17, 1}, text), (TextRange{17, 3}));
}

TEST(EmojiSelection, LeavesRangesItCannotPlaceAlone)
{
    EXPECT_EQ(EmojiSelection::snap({3, 2}, QString()), (TextRange{3, 2}));
    EXPECT_EQ(EmojiSelection::snap({-1, 0}, family), (TextRange{-1, 0}));
}

} // namespace emoji_selection_test
