#include "services/workspace/SignatureStore.h"

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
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

TEST_F(SignatureStoreTest, UnreadableStoredValuesReadAsNoSignaturesAndAreNeverWrittenOver)
{
    const NamedSignature kept = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    const struct {
        QString key;
        QVariant value;
    } cases[] = {
        {listsKey, QByteArray("{not json")},
        {listsKey, QStringLiteral("text, not data")},
        {listsKey, json::compact(QJsonObject{{json::uuidString(account), QStringLiteral("not a list")}})},
        {defaultsKey, QVariantMap{{json::uuidString(account), 7}}},
    };
    const QVariant goodLists = defaults().object(listsKey);
    const QVariant goodDefaults = defaults().object(defaultsKey);
    for (const auto &c : cases) {
        defaults().setObject(listsKey, goodLists);
        defaults().setObject(defaultsKey, goodDefaults);
        const QVariant before = defaults().object(c.key == listsKey ? defaultsKey : listsKey);
        defaults().setObject(c.key, c.value);
        EXPECT_THAT(SignatureStore::list(account), IsEmpty()) << c.key.toStdString();
        EXPECT_EQ(SignatureStore::loadProblem(), SignatureStore::unreadableSentence);
        NamedSignature changed = kept;
        changed.name = QStringLiteral("Changed");
        SignatureStore::updateSignature(changed, account);
        SignatureStore::addSignature(QStringLiteral("B"), QString(), account);
        SignatureStore::setDefault(QUuid::createUuid(), account);
        SignatureStore::removeSignature(kept.id, account);
        SignatureStore::list(QUuid::createUuid());
        EXPECT_EQ(defaults().object(c.key), c.value) << c.key.toStdString();
        EXPECT_EQ(defaults().object(c.key == listsKey ? defaultsKey : listsKey), before);
    }
}

TEST_F(SignatureStoreTest, DrawingLivesInItsOwnFileWrittenOnlyWhenItChanges)
{
    NamedSignature signature = SignatureStore::addSignature(QStringLiteral("A"), QStringLiteral("a"), account);
    const QByteArray png("\x89PNG\r\n\x1a\nfirst", 13);
    signature.imageData = png;
    SignatureStore::updateSignature(signature, account);
    const QString path = SignatureStore::drawingPath(signature.id);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(defaults().dataValue(listsKey)->contains(png.toBase64()));
    EXPECT_THAT(SignatureStore::list(account), ElementsAre(signature));
    EXPECT_EQ(SignatureStore::drawing(account), png);
    EXPECT_EQ(SignatureStore::drawing(signature.id, account), png);
    EXPECT_EQ(SignatureStore::drawing(signature.id, QUuid::createUuid()), std::nullopt);

    // Renaming leaves the image file alone.
    const QDateTime written = QFileInfo(path).lastModified();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(written.addSecs(-60), QFileDevice::FileModificationTime));
    }
    signature.name = QStringLiteral("Renamed");
    SignatureStore::updateSignature(signature, account);
    EXPECT_EQ(QFileInfo(path).lastModified(), written.addSecs(-60));
    EXPECT_THAT(SignatureStore::list(account), ElementsAre(signature));

    signature.imageData.reset();
    SignatureStore::updateSignature(signature, account);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(SignatureStore::drawing(account), std::nullopt);

    signature.imageData = png;
    SignatureStore::updateSignature(signature, account);
    SignatureStore::removeSignature(signature.id, account);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(SignatureStoreTest, InlineImagesOfEarlierListsMoveToTheirFilesAtTheNextWrite)
{
    const QUuid other = QUuid::createUuid();
    const NamedSignature drawn{.id = QUuid::createUuid(),
                               .name = QStringLiteral("Drawn"),
                               .body = QStringLiteral("b"),
                               .imageData = QByteArray("\x89PNG-inline", 11)};
    defaults().set(listsKey, json::compact(QJsonObject{{json::uuidString(other), QJsonArray{drawn.toJson()}}}));
    EXPECT_THAT(SignatureStore::list(other), ElementsAre(drawn));

    SignatureStore::addSignature(QStringLiteral("A"), QString(), account);
    EXPECT_FALSE(defaults().dataValue(listsKey)->contains(drawn.imageData->toBase64()));
    EXPECT_THAT(SignatureStore::list(other), ElementsAre(drawn));
    QFile::remove(SignatureStore::drawingPath(drawn.id));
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
