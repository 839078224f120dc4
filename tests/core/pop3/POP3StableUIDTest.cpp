#include "core/pop3/POP3StableUID.h"

#include <gtest/gtest.h>

namespace pop3_stable_uid_test {

using namespace tavix;

TEST(POP3StableUID, IsTheFnv1aHashWithTheTopBitCleared)
{
    EXPECT_EQ(pop3StableUID(QString()), 18652613);
    EXPECT_EQ(pop3StableUID(QStringLiteral("abc")), 440920331);
    EXPECT_EQ(pop3StableUID(QStringLiteral("a")), 1678518572);
    // Over the UTF-8 bytes (C3 A9), not the UTF-16 unit or Latin-1.
    EXPECT_EQ(pop3StableUID(QString::fromUtf8("\u00e9")), 513665217);
}

} // namespace pop3_stable_uid_test
