#include "core/base/TextScan.h"

#include <gmock/gmock.h>

#include <QStringList>

namespace text_scan_test {

using namespace tavix::TextScan;

namespace {

qsizetype naivePair(QStringView text, char16_t first, char16_t second, qsizetype from)
{
    for (qsizetype i = from; i + 1 < text.size(); ++i) {
        if (text[i] == first && text[i + 1] == second)
            return i;
    }
    return -1;
}

} // namespace

// The scans test long and short blocks of units at a time, so a pair is placed at every offset
// around their edges, and at the very end where the look-ahead stops.
TEST(TextScan, FindsAPairAtEveryOffsetOfTheBlocks)
{
    for (const qsizetype length : {0, 1, 2, 7, 8, 9, 63, 64, 65, 72, 130, 200}) {
        for (qsizetype at = 0; at + 1 < length; ++at) {
            QString text(length, u'x');
            text[at] = u'&';
            text[at + 1] = u'#';
            for (const qsizetype from : {qsizetype(0), at, at + 1}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " at " << at << " from " << from);
                EXPECT_EQ(indexOfPair(text, u'&', u'#', from), naivePair(text, u'&', u'#', from));
            }
        }
        const QString halves = QString(length, u'&') + QString(length, u'x') + u'#';
        EXPECT_EQ(indexOfPair(halves, u'&', u'#'), naivePair(halves, u'&', u'#', 0));
        EXPECT_FALSE(containsPair(QString(length, u' '), u' ', u'0'));
    }
}

TEST(TextScan, CensusSeesEachCharacterAnywhere)
{
    for (const qsizetype at : {0, 5, 63, 64, 100}) {
        QString text(101, u'a');
        text[at] = u'=';
        EXPECT_TRUE(censusOf(text).equalsSign);
        EXPECT_FALSE(censusOf(text).ampersand);
        text[at] = u'&';
        EXPECT_TRUE(censusOf(text).ampersand);
        text[at] = QChar(0);
        EXPECT_TRUE(censusOf(text).nul);
        text[at] = QChar(0xFFFD);
        EXPECT_EQ(censusOf(text).highest, 0xFFFD);
        EXPECT_EQ(highestUnit(text), 0xFFFD);
    }
    EXPECT_EQ(censusOf(u"").highest, 0);
    EXPECT_EQ(highestUnit(u"abc"), u'c');
}

TEST(TextScan, LineFeedsAsTheTwoReplacementsGiveThem)
{
    for (const char16_t *text : {u"", u"a", u"a\r\nb", u"\r", u"\r\r\n", u"a\rb\r\n\r", u"\n\r\n\r\r", u"no breaks"}) {
        const QString source = QString::fromUtf16(text);
        QString pairsOnly = source;
        pairsOnly.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QString every = pairsOnly;
        every.replace(u'\r', u'\n');
        EXPECT_EQ(withLineFeeds(source, false), pairsOnly);
        EXPECT_EQ(withLineFeeds(source, true), every);
    }
}

// The text search passes over blocks testing only a needle's first and last unit, so needles of
// every length are placed at every offset around the block edges, with near misses (right ends,
// wrong middle) before them, and compared with Qt's own search.
TEST(TextScan, FindsTextWhereQtFindsIt)
{
    const QStringList needles{QString(), QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("aba"),
                              QStringLiteral("invoice"), QStringLiteral("a\u00e9\U0001F600z")};
    for (const QString &needle : needles) {
        for (const qsizetype length : {0, 1, 5, 8, 9, 63, 64, 65, 72, 130}) {
            for (qsizetype at = 0; at + needle.size() <= length; at += 3) {
                QString text(length, u'a');
                if (needle.size() >= 3 && at >= needle.size()) {
                    // Right first and last units with a wrong middle, before the real one.
                    QString nearMiss = needle;
                    nearMiss[1] = u'#';
                    text.replace(at - needle.size(), needle.size(), nearMiss);
                }
                text.replace(at, needle.size(), needle);
                for (const qsizetype from : {qsizetype(0), at, at + 1, length + 1}) {
                    SCOPED_TRACE(testing::Message() << "needle " << needle.size() << " length " << length << " at "
                                                    << at << " from " << from);
                    EXPECT_EQ(indexOfText(text, needle, from), QStringView(text).indexOf(needle, from));
                }
            }
        }
    }
    EXPECT_TRUE(containsText(u"an invoice", u"invoice"));
    EXPECT_FALSE(containsText(u"an invoic", u"invoice"));
    EXPECT_FALSE(containsText(u"invoicE", u"invoice"));
}

} // namespace text_scan_test
