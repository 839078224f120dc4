#include "services/workspace/SummaryStore.h"

#include "AppFolderFiles.h"
#include "core/model/MailModels.h"

#include <gmock/gmock.h>

namespace summary_store_test {

using namespace tavix;
using namespace tavix::test;
using testing::Optional;

namespace {

QString summariesFile()
{
    return storePath(QStringLiteral("ai-summaries.json"));
}

class SummaryStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        removeStoreFile(summariesFile());
        SummaryStore::forgetLoadedFile();
    }
};

TEST_F(SummaryStoreTest, SummaryHoldsOnlyForTheSameBody)
{
    MailMessage message{.id = QStringLiteral("A:inbox:1"), .subject = QStringLiteral("Hi"), .bodyText = QStringLiteral("Body")};
    const qint64 hash = message.bodyHashForSummary();
    EXPECT_EQ(SummaryStore::summary(message.id, hash), std::nullopt);
    SummaryStore::store(QStringLiteral("Ann says hi."), message.id, hash);
    EXPECT_THAT(SummaryStore::summary(message.id, hash), Optional(QStringLiteral("Ann says hi.")));

    message.bodyText = QStringLiteral("Edited body");
    const qint64 changed = message.bodyHashForSummary();
    EXPECT_EQ(SummaryStore::summary(message.id, changed), std::nullopt);
    SummaryStore::store(QStringLiteral("Ann edited."), message.id, changed);
    EXPECT_THAT(SummaryStore::summary(message.id, changed), Optional(QStringLiteral("Ann edited.")));
    EXPECT_EQ(SummaryStore::summary(message.id, hash), std::nullopt);
}

TEST_F(SummaryStoreTest, LargeHashesSurviveExactly)
{
    const qint64 hash = -9'123'456'789'012'345'678;
    SummaryStore::store(QStringLiteral("s"), QStringLiteral("m"), hash);
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m"), hash), Optional(QStringLiteral("s")));
    EXPECT_EQ(SummaryStore::summary(QStringLiteral("m"), hash + 1), std::nullopt);
}

TEST_F(SummaryStoreTest, UnreadableFileIsNeverReplaced)
{
    const QByteArray broken = R"({"m1":{"summary":"no hash here"}})";
    writeFile(summariesFile(), broken);
    SummaryStore::forgetLoadedFile();
    EXPECT_EQ(SummaryStore::summary(QStringLiteral("m1"), 0), std::nullopt);
    SummaryStore::store(QStringLiteral("new"), QStringLiteral("m2"), 7);
    EXPECT_EQ(readFile(summariesFile()), broken);
    // The new summary still serves this run; a later run reads the file as it was left.
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m2"), 7), Optional(QStringLiteral("new")));
    SummaryStore::forgetLoadedFile();
    EXPECT_EQ(SummaryStore::summary(QStringLiteral("m2"), 7), std::nullopt);
}

TEST_F(SummaryStoreTest, TheFileIsReadOnceAndWhatIsStoredSurvivesTheNextRun)
{
    SummaryStore::store(QStringLiteral("First."), QStringLiteral("m1"), 1);
    SummaryStore::store(QStringLiteral("Second."), QStringLiteral("m2"), 2);
    // A look-up answers from memory: the file going away behind the store changes nothing now.
    const QByteArray written = readFile(summariesFile());
    removeStoreFile(summariesFile());
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m1"), 1), Optional(QStringLiteral("First.")));

    writeFile(summariesFile(), written);
    SummaryStore::forgetLoadedFile();
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m1"), 1), Optional(QStringLiteral("First.")));
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m2"), 2), Optional(QStringLiteral("Second.")));
}

TEST_F(SummaryStoreTest, EmptyObjectDecodesSoStoreWritesIt)
{
    writeFile(summariesFile(), "{}");
    SummaryStore::forgetLoadedFile();
    SummaryStore::store(QStringLiteral("new"), QStringLiteral("m2"), 7);
    EXPECT_THAT(SummaryStore::summary(QStringLiteral("m2"), 7), Optional(QStringLiteral("new")));
}

} // namespace

} // namespace summary_store_test
