#include "services/features/SenderBucketRules.h"

#include "AppFolderFiles.h"
#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

#include <QJsonObject>

namespace sender_bucket_rules_test {

using namespace tavix;
using namespace tavix::test;
using testing::Optional;

namespace {

QString rulesFile()
{
    return storePath(QStringLiteral("sender-bucket-rules.json"));
}

class SenderBucketRulesTest : public testing::Test {
protected:
    void SetUp() override { removeStoreFile(rulesFile()); }
};

TEST_F(SenderBucketRulesTest, SenderBucketIsLearnedInLowerCaseAndFoundInAnyCase)
{
    const QUuid bucket = QUuid::createUuid();
    SenderBucketRules::remember(QStringLiteral("News@Example.COM"), bucket);
    EXPECT_THAT(SenderBucketRules::bucket(QStringLiteral("NEWS@example.com")), Optional(bucket));
    const QJsonObject stored = json::parseObject(readFile(rulesFile()));
    EXPECT_EQ(stored.value(QStringLiteral("news@example.com")).toString(), json::uuidString(bucket));

    EXPECT_EQ(permissionsOf(rulesFile()), 0600u);
}

TEST_F(SenderBucketRulesTest, SenderRuleThatIsNotAUuidGivesNothing)
{
    writeFile(rulesFile(), R"({"a@x.org":"not-a-uuid"})");
    EXPECT_EQ(SenderBucketRules::bucket(QStringLiteral("a@x.org")), std::nullopt);
}

TEST_F(SenderBucketRulesTest, CorruptSenderRulesAreReplacedByTheNextRemember)
{
    writeFile(rulesFile(), "garbage");
    const QUuid bucket = QUuid::createUuid();
    SenderBucketRules::remember(QStringLiteral("b@x.org"), bucket);
    const QJsonObject stored = json::parseObject(readFile(rulesFile()));
    EXPECT_EQ(stored.size(), 1);
    EXPECT_THAT(SenderBucketRules::bucket(QStringLiteral("b@x.org")), Optional(bucket));
}

} // namespace

} // namespace sender_bucket_rules_test
