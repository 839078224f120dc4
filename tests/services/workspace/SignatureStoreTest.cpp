#include "services/workspace/SignatureStore.h"

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QJsonObject>

namespace signature_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::Optional;

namespace {

const QString listsKey = QStringLiteral("tavixmail.signaturesV2");
const QString defaultsKey = QStringLiteral("tavixmail.signatureDefaults");
const QString legacyKey = QStringLiteral("tavixmail.signatures");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

class SignatureStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString &key : {listsKey, defaultsKey, legacyKey})
            defaults().remove(key);
    }

    void setLegacy(const QString &text)
    {
        defaults().set(legacyKey, json::compact(QJsonObject{{json::uuidString(account), text}}));
    }

    QString recordedDefault() { return defaults().dictionaryValue(defaultsKey).value_or(QVariantMap()).value(json::uuidString(account)).toString(); }

    const QUuid account = QUuid::createUuid();
};

TEST_F(SignatureStoreTest, AccountWithoutSignaturesGetsAnEmptyEntry)
{
    EXPECT_THAT(SignatureStore::list(account), IsEmpty());
    const QJsonObject stored = json::parseObject(*defaults().dataValue(listsKey));
    EXPECT_TRUE(stored.value(json::uuidString(account)).isArray());
    EXPECT_EQ(SignatureStore::draftBlock(account), QString());
    EXPECT_EQ(SignatureStore::defaultSignature(account), std::nullopt);
}

TEST_F(SignatureStoreTest, LegacyTextMigratesOnceAsDefault)
{
    setLegacy(QStringLiteral("Best regards,\nAnn"));
    const QList<NamedSignature> first = SignatureStore::list(account);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].name, QStringLiteral("Default"));
    EXPECT_EQ(first[0].body, QStringLiteral("Best regards,\nAnn"));
    EXPECT_EQ(recordedDefault(), json::uuidString(first[0].id));

    setLegacy(QStringLiteral("Changed later"));
    EXPECT_EQ(SignatureStore::list(account), first);
    EXPECT_TRUE(defaults().contains(legacyKey));
}

TEST_F(SignatureStoreTest, BlankLegacyTextIsNotMigrated)
{
    setLegacy(QStringLiteral("  \n\t "));
    EXPECT_THAT(SignatureStore::list(account), IsEmpty());
}

TEST_F(SignatureStoreTest, DraftBlockIsTwoLineFeedsAndTheBody)
{
    SignatureStore::addSignature(QStringLiteral("Short"), QStringLiteral("Ann"), account);
    EXPECT_EQ(SignatureStore::draftBlock(account), QStringLiteral("\n\nAnn"));
    EXPECT_EQ(SignatureStore::signature(account), QStringLiteral("Ann"));
}

TEST_F(SignatureStoreTest, FirstAddedBecomesDefaultAndKeepsIt)
{
    const NamedSignature first = SignatureStore::addSignature(QString(), QStringLiteral("One"), account);
    EXPECT_EQ(first.name, QStringLiteral("Untitled"));
    const NamedSignature second = SignatureStore::addSignature(QStringLiteral("Two"), QStringLiteral("Two"), account);
    EXPECT_THAT(SignatureStore::list(account), ElementsAre(first, second));
    EXPECT_THAT(SignatureStore::defaultSignature(account), Optional(first));
    SignatureStore::setDefault(second.id, account);
    EXPECT_THAT(SignatureStore::defaultSignature(account), Optional(second));
}

TEST_F(SignatureStoreTest, RemovingDefaultHandsOverOrClearsIt)
{
    const NamedSignature first = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    const NamedSignature second = SignatureStore::addSignature(QStringLiteral("B"), QStringLiteral("b"), account);
    SignatureStore::removeSignature(first.id, account);
    EXPECT_EQ(recordedDefault(), json::uuidString(second.id));
    SignatureStore::removeSignature(second.id, account);
    EXPECT_FALSE(defaults().dictionaryValue(defaultsKey)->contains(json::uuidString(account)));
    EXPECT_THAT(SignatureStore::list(account), IsEmpty());
}

TEST_F(SignatureStoreTest, MissingDefaultFallsBackToFirst)
{
    const NamedSignature first = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    SignatureStore::setDefault(QUuid::createUuid(), account);
    EXPECT_THAT(SignatureStore::defaultSignature(account), Optional(first));
}

TEST_F(SignatureStoreTest, UpdateReplacesWholeEntryAndImageRoundTrips)
{
    NamedSignature signature = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    signature.name = QStringLiteral("Renamed");
    signature.imageData = QByteArray("\x89PNG\r\n", 6);
    SignatureStore::updateSignature(signature, account);
    EXPECT_THAT(SignatureStore::list(account), ElementsAre(signature));

    SignatureStore::updateSignature(NamedSignature{.id = QUuid::createUuid(), .name = QStringLiteral("X")}, account);
    EXPECT_THAT(SignatureStore::list(account), ElementsAre(signature));
}

TEST_F(SignatureStoreTest, UndecodableStoredDataReadsAsNoSignatures)
{
    defaults().set(listsKey, QByteArray("{not json"));
    EXPECT_THAT(SignatureStore::list(account), IsEmpty());
}

TEST_F(SignatureStoreTest, ImageKeyIsLeftOutWhenAbsent)
{
    const NamedSignature signature = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    const QJsonObject object = signature.toJson();
    EXPECT_FALSE(object.contains(QStringLiteral("imageData")));
    EXPECT_EQ(NamedSignature::fromJson(object), signature);
}

} // namespace

} // namespace signature_store_test
