/*
 * Checks a settings store that keeps typed values in one JSON file, from value conversion to file
 * permissions and the timing of writes. Many tests set values on one UserDefaults, open a second
 * one over the same path and compare, so the answer comes from what was stored and not from the
 * first object's memory. This works even while the first store still has unwritten changes,
 * because a new store over the file sees them. Tests of permissions and write counts call
 * synchronize() to force the write. The fixture supplies temporary paths, and two parameterized
 * suites run a table of conversions and a table of damaged files.
 */
#include "platform/UserDefaults.h"

#include "platform/AppSupport.h"
#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace user_defaults_test {

using tavix::UserDefaults;
using tavix::test::permissionsOf;
using tavix::test::readFile;
using tavix::test::writeFile;
using testing::HasSubstr;
using testing::Optional;

namespace {

// Each test gets its own not-yet-existing settings folder, under the usual umask.
class UserDefaultsTest : public testing::Test {
protected:
    // The umask belongs to the whole process, so the old one is kept and put back, or later tests
    // would run under this one.
    void SetUp() override { m_oldUmask = ::umask(022); }
    void TearDown() override { ::umask(m_oldUmask); }

    // The fixture creates the temporary root but not this folder, so a test that writes through
    // the store also checks that the store makes the folder itself.
    QString folder() const { return m_root.path() + QStringLiteral("/Tavix Mail"); }
    QString path() const { return folder() + QStringLiteral("/defaults.json"); }
    // Lies beside the settings folder, not in it, so a file put here does not show up in the
    // folder listings.
    QString blocker() const { return m_root.path() + QStringLiteral("/blocker"); }

private:
    // GoogleTest builds a new fixture for each test, so each gets an empty root, which is deleted
    // with the fixture.
    QTemporaryDir m_root;
    mode_t m_oldUmask = 0;
};

TEST_F(UserDefaultsTest, EveryTypeReadsBackAsItselfAfterAReloadFromDisk)
{
    // The keys "data" and "string" are also names the file uses as type tags. A reader that took
    // tags for granted would turn entries of this dictionary into other types.
    const QVariantMap lookalikes{
        {QStringLiteral("data"), QStringLiteral("aGk=")},              // looks like a tagged data value
        {QStringLiteral("string"), QVariantMap{{QStringLiteral("x"), 1}}},
        {QStringLiteral("empty"), QVariantMap()},
    };
    // The number one as bool, integer, double, string and bytes: the values look alike, so a type
    // lost on the way to disk shows up only if each element's type is compared.
    const QVariantList mixed{true, qlonglong(1), 1.0, QStringLiteral("1"), QByteArray("1"), QVariantList{},
                             QVariantMap{{QStringLiteral("k"), QVariantList{false}}}};
    // The extremes catch a lossy path through the file. The largest qlonglong,
    // 9223372036854775807, has no exact double, so parsing it as one would change it. JSON has no
    // number for infinity, and 5.0 must not come back as the integer 5. The binary data gives its
    // length, 4, because its first byte is zero and would otherwise end it.
    const QList<std::pair<QString, QVariant>> cases = {
        {QStringLiteral("bool.true"), true},
        {QStringLiteral("bool.false"), false},
        {QStringLiteral("int.zero"), qlonglong(0)},
        {QStringLiteral("int.max"), std::numeric_limits<qlonglong>::max()},
        {QStringLiteral("int.min"), std::numeric_limits<qlonglong>::min()},
        {QStringLiteral("double.whole"), 5.0},
        {QStringLiteral("double.inexact"), 0.1 + 0.2},
        {QStringLiteral("double.tiny"), 5e-324},
        {QStringLiteral("double.infinity"), -std::numeric_limits<double>::infinity()},
        {QStringLiteral("string.empty"), QString()},
        {QStringLiteral("string.digits"), QStringLiteral("5")},
        {QStringLiteral("string.unicode"), QStringLiteral("caf\u00E9 \U0001F468\u200D\U0001F469 \u2028")},
        {QStringLiteral("data.text"), QByteArray("hello")},
        {QStringLiteral("data.binary"), QByteArray("\x00\xFF\xFE\n", 4)},
        {QStringLiteral("data.empty"), QByteArray()},
        {QStringLiteral("array.mixed"), mixed},
        {QStringLiteral("dictionary.lookalikes"), lookalikes},
    };

    {
        // The inner block ends this store before the next one opens, so the values below have to
        // come from the file.
        UserDefaults defaults(path());
        for (const auto &[key, value] : cases)
            ASSERT_TRUE(defaults.setObject(key, value)) << key.toStdString();
    }
    UserDefaults reloaded(path());
    EXPECT_EQ(reloaded.loadProblem(), QString());
    for (const auto &[key, value] : cases) {
        SCOPED_TRACE(key.toStdString());
        const QVariant back = reloaded.object(key);
        // The type is checked apart from the value because QVariant compares numbers across types:
        // a double 5.0 equals an integer 5, so the next check alone would let a changed type
        // through.
        EXPECT_EQ(back.typeId(), value.typeId());
        EXPECT_EQ(back, value);
    }
    // Nested values keep their types too.
    const QVariantList array = reloaded.arrayValue(QStringLiteral("array.mixed")).value();
    // Must stop the test on a mismatch, since the loop below indexes array by the size of mixed.
    ASSERT_EQ(array.size(), mixed.size());
    for (qsizetype i = 0; i < mixed.size(); ++i)
        EXPECT_EQ(array[i].typeId(), mixed[i].typeId()) << i;
    // A missing key would fail here too: value() then gives an invalid QVariant, whose type is not
    // QString.
    EXPECT_EQ(reloaded.dictionaryValue(QStringLiteral("dictionary.lookalikes"))->value(QStringLiteral("data")).typeId(),
              QMetaType::QString);

    // NaN is kept out of the table because it is not equal to itself, so the equality check there
    // could not pass. It is set on one store and read through another.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(reloaded.set(QStringLiteral("double.nan"), nan));
    EXPECT_TRUE(std::isnan(UserDefaults(path()).doubleValue(QStringLiteral("double.nan"))));
}

TEST_F(UserDefaultsTest, TypedSettersStoreTheirOwnTypes)
{
    UserDefaults defaults(path());
    defaults.set(QStringLiteral("b"), true);
    defaults.set(QStringLiteral("i"), 5);
    // Needs more than 32 bits (1099511627776), so a setter or reader that narrowed to int would
    // lose it.
    defaults.set(QStringLiteral("l"), qint64(1) << 40);
    defaults.set(QStringLiteral("d"), 2.5);
    defaults.set(QStringLiteral("s"), "dark"); // a literal is text, not a pointer read as bool
    defaults.set(QStringLiteral("q"), QStringLiteral("light"));
    // Bytes that happen to be valid JSON must still come back as data, not as an array.
    defaults.set(QStringLiteral("data"), QByteArray("[]"));
    defaults.set(QStringLiteral("strings"), QStringList{QStringLiteral("a@example.com"), QStringLiteral("b@example.com")});

    UserDefaults reloaded(path());
    EXPECT_EQ(reloaded.object(QStringLiteral("b")).typeId(), QMetaType::Bool);
    // An int goes in and a qlonglong comes out: integers have one stored type, whatever width the
    // caller used.
    EXPECT_EQ(reloaded.object(QStringLiteral("i")), QVariant(qlonglong(5)));
    EXPECT_EQ(reloaded.integerValue(QStringLiteral("l")), qint64(1) << 40);
    EXPECT_EQ(reloaded.object(QStringLiteral("d")), QVariant(2.5));
    EXPECT_EQ(reloaded.object(QStringLiteral("s")), QVariant(QStringLiteral("dark")));
    EXPECT_EQ(reloaded.stringValue(QStringLiteral("q")), QStringLiteral("light"));
    EXPECT_EQ(reloaded.dataValue(QStringLiteral("data")), QByteArray("[]"));
    EXPECT_THAT(reloaded.stringArrayValue(QStringLiteral("strings")),
                Optional(testing::ElementsAre(QStringLiteral("a@example.com"), QStringLiteral("b@example.com"))));
}

// One row of the conversion table: a stored value and what each reader must answer for it.
struct ConversionCase {
    const char *name;
    QVariant stored; // invalid: the key is missing
    bool asBool;
    qint64 asInteger;
    double asDouble;
    // An empty optional means the reader has no answer. The bool, integer and double readers
    // cannot say that and fall back to false or 0, as the "missing" row shows.
    std::optional<QString> asString;
    // Filled for stored numbers that are whole and fit: 5.0 gives 5, while 2.75, 1e300, the string
    // "1" and the bool true give nothing.
    std::optional<qint64> asExactInteger;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConversionCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Does not derive from UserDefaultsTest, so it has none of its paths, and the test makes its own
// temporary folder.
class UserDefaultsConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(UserDefaultsConversionTest, ReadsConvertLikeThePlatformDefaults)
{
    const ConversionCase &c = GetParam();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QString key = QStringLiteral("tavixmail.value");
    // For the "missing" row nothing is stored, so the readers are asked about a key that is not
    // there.
    if (c.stored.isValid()) {
        ASSERT_TRUE(defaults.setObject(key, c.stored));
    }

    // Presence is independent of the value: a stored false or 0 counts as contained although it
    // reads the same as a missing key.
    EXPECT_EQ(defaults.contains(key), c.stored.isValid());
    EXPECT_EQ(defaults.boolValue(key), c.asBool);
    EXPECT_EQ(defaults.integerValue(key), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(key), c.asDouble);
    EXPECT_EQ(defaults.stringValue(key), c.asString);
    EXPECT_EQ(defaults.exactIntegerValue(key), c.asExactInteger);
}

const std::optional<QString> noString;
const std::optional<qint64> noInteger;

// Doubles become integers by cutting towards zero, so 2.75 gives 2 and -2.75 gives -2, and 1e300
// is held at the largest qint64. Strings read as numbers where they can: " 15 " gives 15 and true,
// yet comes back as text with its spaces. "3.9" gives 3 as an integer but false as a bool. A
// stored bool counts as 1 or 0 but has no string form. Data, arrays and dictionaries convert to
// nothing. The last argument names each test after its row, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsConversionTest,
    testing::Values(
        ConversionCase{"missing", QVariant(), false, 0, 0, noString, noInteger},
        ConversionCase{"boolTrue", true, true, 1, 1, noString, noInteger},
        ConversionCase{"boolFalse", false, false, 0, 0, noString, noInteger},
        ConversionCase{"integerZero", qlonglong(0), false, 0, 0, QStringLiteral("0"), 0},
        ConversionCase{"integerNegative", qlonglong(-7), true, -7, -7, QStringLiteral("-7"), -7},
        ConversionCase{"integer90", qlonglong(90), true, 90, 90, QStringLiteral("90"), 90},
        ConversionCase{"doubleWhole", 5.0, true, 5, 5, QStringLiteral("5"), 5},
        ConversionCase{"doubleFraction", 2.75, true, 2, 2.75, QStringLiteral("2.75"), noInteger},
        ConversionCase{"doubleNegativeFraction", -2.75, true, -2, -2.75, QStringLiteral("-2.75"), noInteger},
        ConversionCase{"doubleHuge", 1e300, true, std::numeric_limits<qint64>::max(), 1e300, QStringLiteral("1e+300"), noInteger},
        ConversionCase{"doubleZero", 0.0, false, 0, 0, QStringLiteral("0"), 0},
        ConversionCase{"stringYes", QStringLiteral("YES"), true, 0, 0, QStringLiteral("YES"), noInteger},
        ConversionCase{"stringTrueAnyCase", QStringLiteral("True"), true, 0, 0, QStringLiteral("True"), noInteger},
        ConversionCase{"stringNo", QStringLiteral("no"), false, 0, 0, QStringLiteral("no"), noInteger},
        ConversionCase{"stringFalse", QStringLiteral("FALSE"), false, 0, 0, QStringLiteral("FALSE"), noInteger},
        ConversionCase{"stringOne", QStringLiteral("1"), true, 1, 1, QStringLiteral("1"), noInteger},
        ConversionCase{"stringZero", QStringLiteral("0"), false, 0, 0, QStringLiteral("0"), noInteger},
        ConversionCase{"stringDigits", QStringLiteral(" 15 "), true, 15, 15, QStringLiteral(" 15 "), noInteger},
        ConversionCase{"stringDecimal", QStringLiteral("3.9"), false, 3, 3.9, QStringLiteral("3.9"), noInteger},
        ConversionCase{"stringWord", QStringLiteral("dark"), false, 0, 0, QStringLiteral("dark"), noInteger},
        ConversionCase{"data", QByteArray("1"), false, 0, 0, noString, noInteger},
        ConversionCase{"array", QVariantList{1}, false, 0, 0, noString, noInteger},
        ConversionCase{"dictionary", QVariantMap{{QStringLiteral("a"), 1}}, false, 0, 0, noString, noInteger}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, ContainerReadersAnswerOnlyForTheirOwnType)
{
    UserDefaults defaults(path());
    defaults.set(QStringLiteral("text"), QStringLiteral("[1,2]"));
    defaults.set(QStringLiteral("data"), QByteArray("abc"));
    defaults.set(QStringLiteral("mixed"), QVariantList{QStringLiteral("a"), 1});
    // Stored as a general list, not a QStringList: the string array reader looks at the elements,
    // not at the type the caller passed.
    defaults.set(QStringLiteral("strings"), QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    defaults.set(QStringLiteral("empty"), QVariantList{});
    defaults.set(QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), true}});

    EXPECT_EQ(defaults.dataValue(QStringLiteral("text")), std::nullopt); // a string is not data
    EXPECT_EQ(defaults.dataValue(QStringLiteral("data")), QByteArray("abc"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("data")), std::nullopt);
    EXPECT_EQ(defaults.arrayValue(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(defaults.arrayValue(QStringLiteral("mixed"))->size(), 2);
    // One element that is not a string makes the whole answer empty; the strings beside it are not
    // returned as a shorter list.
    EXPECT_EQ(defaults.stringArrayValue(QStringLiteral("mixed")), std::nullopt);
    EXPECT_THAT(defaults.stringArrayValue(QStringLiteral("strings")),
                Optional(testing::ElementsAre(QStringLiteral("a"), QStringLiteral("b"))));
    // An empty list holds nothing that is not a string, so it is a valid empty string array, which
    // a caller can tell from a missing key.
    EXPECT_THAT(defaults.stringArrayValue(QStringLiteral("empty")), Optional(testing::IsEmpty()));
    EXPECT_EQ(defaults.dictionaryValue(QStringLiteral("mixed")), std::nullopt);
    EXPECT_EQ(defaults.dictionaryValue(QStringLiteral("map")), (QVariantMap{{QStringLiteral("a"), true}}));
    EXPECT_EQ(defaults.dictionaryValue(QStringLiteral("missing")), std::nullopt);
}

TEST_F(UserDefaultsTest, RemovingAKeyPersistsAndAStoredFalseIsStillPresent)
{
    UserDefaults defaults(path());
    const QString key = QStringLiteral("tavixmail.showDockBadge");
    // False is chosen because boolValue() gives the same for a missing key, so contains() is the
    // one to tell them apart.
    ASSERT_TRUE(defaults.set(key, false));
    EXPECT_TRUE(UserDefaults(path()).contains(key));
    ASSERT_TRUE(defaults.remove(key));
    EXPECT_FALSE(defaults.contains(key));
    EXPECT_FALSE(UserDefaults(path()).contains(key));
    // Removing a key that was never set counts as success, so callers need not check for it first.
    EXPECT_TRUE(defaults.remove(QStringLiteral("never.set")));
    ASSERT_TRUE(defaults.set(key, true));
    // Setting an invalid QVariant removes the key. The line before puts a value back so that there
    // is something to remove.
    ASSERT_TRUE(defaults.setObject(key, QVariant()));
    EXPECT_FALSE(UserDefaults(path()).contains(key));
}

TEST_F(UserDefaultsTest, ValuesOfOtherTypesAreRefusedAndChangeNothing)
{
    UserDefaults defaults(path());
    const QString key = QStringLiteral("k");
    // This 1 is what the refused calls below must leave in place, in memory and on disk.
    ASSERT_TRUE(defaults.set(key, 1));
    EXPECT_FALSE(defaults.setObject(key, QDateTime::currentDateTimeUtc()));
    // A single unsupported element refuses the whole list, so a partial list is not stored.
    EXPECT_FALSE(defaults.setObject(key, QVariantList{1, QDateTime::currentDateTimeUtc()}));
    // 18446744073709551615 is beyond the largest qlonglong, 9223372036854775807. It is refused
    // rather than wrapped to a negative number or rounded to a double.
    EXPECT_FALSE(defaults.setObject(key, QVariant(std::numeric_limits<qulonglong>::max())));
    EXPECT_EQ(defaults.object(key), QVariant(qlonglong(1)));
    EXPECT_EQ(UserDefaults(path()).object(key), QVariant(qlonglong(1)));

    // Other integer and float types are kept as integers and doubles.
    ASSERT_TRUE(defaults.setObject(key, QVariant(quint32(7))));
    EXPECT_EQ(UserDefaults(path()).object(key), QVariant(qlonglong(7)));
    // 1.5 is exact in binary, so widening the float to a double gives exactly 1.5. A value such as
    // 0.1f would not equal the double 0.1.
    ASSERT_TRUE(defaults.setObject(key, QVariant(1.5f)));
    EXPECT_EQ(UserDefaults(path()).object(key), QVariant(1.5));
}

TEST_F(UserDefaultsTest, FileIsOwnerOnlyInAnOwnerOnlyFolderUnderUmask022)
{
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.set(QStringLiteral("tavixmail.appearance"), QStringLiteral("dark")));
    ASSERT_TRUE(defaults.synchronize());
    // Under umask 022 a plain mkdir and open would usually give 0755 and 0644, so these modes show
    // that the store asks for tighter ones itself.
    EXPECT_EQ(permissionsOf(folder()), 0700u);
    EXPECT_EQ(permissionsOf(path()), 0600u);

    // A file someone widened is made owner-only again by the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    ASSERT_TRUE(defaults.set(QStringLiteral("tavixmail.appearance"), QStringLiteral("light")));
    // It is the write that puts the mode right, so it has to be forced before the mode is read
    // again.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(permissionsOf(path()), 0600u);
    // Nothing but the file is left in the folder: no temporary file survives the rename.
    EXPECT_THAT(QDir(folder()).entryList(QDir::Files | QDir::Hidden), testing::ElementsAre(QStringLiteral("defaults.json")));
    // Settings are not application data: writing them creates no application folder.
    EXPECT_FALSE(QFileInfo::exists(tavix::AppSupport::rootDirectory()));
}

TEST_F(UserDefaultsTest, StandardStoreLivesInTheUserConfigFolder)
{
    EXPECT_EQ(UserDefaults::standardFilePath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Tavix Mail/defaults.json"));
    // Looks at the path alone and sets nothing, since this store is not under the fixture's
    // temporary folder.
    EXPECT_EQ(UserDefaults::standard().filePath(), UserDefaults::standardFilePath());
    // Both calls must return the same object, so all callers share one set of values in memory.
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::standard());
}

TEST_F(UserDefaultsTest, ReadsAfterTheFirstLoadNeverGoBackToTheFile)
{
    {
        // The block ends the writer, so its value is on disk and it cannot write again over the
        // edit made below.
        UserDefaults writer(path());
        writer.set(QStringLiteral("k"), QStringLiteral("kept"));
    }
    UserDefaults defaults(path());
    // This read makes sure the file has been loaded before it is changed, otherwise the check
    // after the edit would prove nothing.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("k")), QStringLiteral("kept"));
    writeFile(path(), QByteArrayLiteral("{\"k\": {\"string\": \"changed behind our back\"}}"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("k")), QStringLiteral("kept"));
}

// Adds the parameter through WithParamInterface because UserDefaultsTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class UserDefaultsDamagedFileTest : public UserDefaultsTest, public testing::WithParamInterface<QByteArray> {};

TEST_P(UserDefaultsDamagedFileTest, UnreadableFileIsReportedAndLeftByteForByte)
{
    const QByteArray damaged = GetParam();
    writeFile(path(), damaged);

    UserDefaults defaults(path());
    // With nothing loaded the store answers as if it were empty, and loadProblem() is how a caller
    // learns why.
    EXPECT_FALSE(defaults.contains(QStringLiteral("k")));
    EXPECT_EQ(defaults.loadProblem(), UserDefaults::unreadableSentence);
    // Changes still hold for the run, but never reach the file, which nothing moves or replaces.
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), QStringLiteral("new")));
    // The false returned by set() means "not saved", not "not changed": the new value is already
    // in effect.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("k")), QStringLiteral("new"));
    EXPECT_FALSE(defaults.remove(QStringLiteral("k")));
    EXPECT_EQ(readFile(path()), damaged);
    // Nor is the damaged file copied aside under another name.
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral(".corrupt")));
    // A later store meets the same bytes and reports the same problem, so the state lasts until
    // someone outside the store deals with the file.
    EXPECT_EQ(UserDefaults(path()).loadProblem(), UserDefaults::unreadableSentence);
}

// Among the cases are JSON cut off inside a string, valid JSON whose top level is not an object,
// and bytes that are not text, given with a length because one of them is zero.
INSTANTIATE_TEST_SUITE_P(Table, UserDefaultsDamagedFileTest,
                         testing::Values(QByteArray(), QByteArrayLiteral("{\"k\": {\"string\": \"half"),
                                         QByteArrayLiteral("[]"), QByteArrayLiteral("true"),
                                         QByteArray("\xFF\xFE\x00\x01", 4)));

// A file a person edited by hand, or one another program wrote: values in plain JSON, and values
// whose tag does not fit, are read as what they plainly are rather than costing every setting.
TEST_F(UserDefaultsTest, PlainJSONValuesReadAsTheirKind)
{
    // An object with a single key that names a type, and a value that fits it, is unwrapped:
    // {"bool": true} reads as true. If the value does not fit, as in {"integer": 1.5}, or there
    // are two keys, it stays a dictionary. The quick actions mix a plain and a tagged string in
    // one array.
    writeFile(path(), QByteArrayLiteral(R"({
        "tavixmail.mcpEnabled": true,
        "tavixmail.autoSyncMinutes": 15,
        "tavixmail.ratio": 0.5,
        "tavixmail.appearance": "dark",
        "tavixmail.quickActions": ["archive", {"string": "star"}],
        "tavixmail.window": {"x": 10, "visible": false},
        "tavixmail.tagged": {"bool": true},
        "tavixmail.halfInteger": {"integer": 1.5},
        "tavixmail.badData": {"data": "not base64!"},
        "tavixmail.twoTags": {"string": "a", "bool": true},
        "tavixmail.nothing": null
    })"));
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.loadProblem(), QString());
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("tavixmail.mcpEnabled")));
    EXPECT_EQ(defaults.object(QStringLiteral("tavixmail.mcpEnabled")).typeId(), QMetaType::Bool);
    EXPECT_THAT(defaults.exactIntegerValue(QStringLiteral("tavixmail.autoSyncMinutes")), Optional(15));
    // A JSON number without a fraction becomes an integer, so 15 is a LongLong while 0.5 below is
    // a double.
    EXPECT_EQ(defaults.object(QStringLiteral("tavixmail.autoSyncMinutes")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("tavixmail.ratio")), 0.5);
    EXPECT_THAT(defaults.stringValue(QStringLiteral("tavixmail.appearance")), Optional(QStringLiteral("dark")));
    EXPECT_THAT(defaults.stringArrayValue(QStringLiteral("tavixmail.quickActions")),
                Optional(QStringList{QStringLiteral("archive"), QStringLiteral("star")}));
    EXPECT_THAT(defaults.dictionaryValue(QStringLiteral("tavixmail.window")),
                Optional(QVariantMap{{QStringLiteral("x"), qlonglong(10)}, {QStringLiteral("visible"), false}}));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("tavixmail.tagged")));
    EXPECT_THAT(defaults.dictionaryValue(QStringLiteral("tavixmail.halfInteger")),
                Optional(QVariantMap{{QStringLiteral("integer"), 1.5}}));
    EXPECT_THAT(defaults.dictionaryValue(QStringLiteral("tavixmail.badData")),
                Optional(QVariantMap{{QStringLiteral("data"), QStringLiteral("not base64!")}}));
    EXPECT_EQ(defaults.dictionaryValue(QStringLiteral("tavixmail.twoTags"))->size(), 2);
    // A JSON null reads as a missing key, which matches setObject() with an invalid value.
    EXPECT_FALSE(defaults.contains(QStringLiteral("tavixmail.nothing")));

    // The next write keeps every value, now in the store's own form.
    ASSERT_TRUE(defaults.set(QStringLiteral("tavixmail.other"), 1));
    // One changed key causes the whole file to be written anew, so the untouched values have to
    // survive that too.
    UserDefaults reloaded(path());
    EXPECT_TRUE(reloaded.boolValue(QStringLiteral("tavixmail.mcpEnabled")));
    EXPECT_THAT(reloaded.exactIntegerValue(QStringLiteral("tavixmail.autoSyncMinutes")), Optional(15));
    EXPECT_THAT(reloaded.stringArrayValue(QStringLiteral("tavixmail.quickActions")),
                Optional(QStringList{QStringLiteral("archive"), QStringLiteral("star")}));
}

TEST_F(UserDefaultsTest, AWriteThatCannotReachTheDiskIsReported)
{
    // The folder's place is taken by a file, so the settings file can never be created.
    writeFile(blocker(), QByteArrayLiteral("x"));
    // A path that runs through a regular file cannot be created by any user, whereas a folder made
    // read-only would not stop a test run as root.
    UserDefaults defaults(blocker() + QStringLiteral("/defaults.json"));
    // The result is not checked: the write comes later, so the store may not know yet that it will
    // fail. synchronize() waits for the write and brings the failure out.
    defaults.set(QStringLiteral("k"), 1);
    EXPECT_FALSE(defaults.synchronize());
    // The next change says so at once, and is still kept for the run.
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), 2));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("k")), 2);
    // loadProblem() is about reading the file, so a failed write does not show there.
    EXPECT_EQ(defaults.loadProblem(), QString());
}

// A burst of changes (a rules pass, a window being dragged) costs one write of the file, made
// after the burst, holding the last values; reads meanwhile see every change at once.
TEST_F(UserDefaultsTest, ABurstOfChangesIsWrittenOnceWithTheLastValues)
{
    // A quiet time no burst of this test outlasts, so the writer cannot wake in the middle.
    UserDefaults defaults(path(), std::chrono::minutes(10));
    ASSERT_TRUE(defaults.set(QStringLiteral("kept"), QStringLiteral("before")));
    ASSERT_TRUE(defaults.synchronize());
    // The baseline for the counts below: the first change and its synchronize() cost one write.
    ASSERT_EQ(defaults.writeCountForTests(), 1u);

    // 201 rounds with two changes each. The last round has i = 200, so the count ends at 200 and,
    // as 200 % 50 is 0, the list of ids ends empty.
    for (int i = 0; i <= 200; ++i) {
        ASSERT_TRUE(defaults.set(QStringLiteral("count"), i));
        ASSERT_TRUE(defaults.set(QStringLiteral("ids"), QStringList(i % 50, QStringLiteral("id"))));
        // Reads come from memory, so each change is visible although the file still holds the old
        // values.
        EXPECT_EQ(defaults.integerValue(QStringLiteral("count")), i);
    }
    // A removal is held back like any other change, so the file still contains "before" a few
    // lines down.
    ASSERT_TRUE(defaults.remove(QStringLiteral("kept")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("kept")));
    EXPECT_EQ(defaults.writeCountForTests(), 1u) << "written during the burst";
    EXPECT_THAT(readFile(path()).toStdString(), HasSubstr("before"));

    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.writeCountForTests(), 2u);
    // Nothing is left to write.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.writeCountForTests(), 2u);
    // Drops what is in memory, so the checks after it see what the single write put in the file.
    defaults.reloadForTests();
    EXPECT_EQ(defaults.integerValue(QStringLiteral("count")), 200);
    EXPECT_THAT(defaults.stringArrayValue(QStringLiteral("ids")), Optional(QStringList(0, QStringLiteral("id"))));
    EXPECT_FALSE(defaults.contains(QStringLiteral("kept")));
    EXPECT_EQ(permissionsOf(path()), 0600u);
}

// Without anyone asking, the change reaches the file once the settings have been quiet; a store
// that ends (the standard one does at exit) and a new store over the file (a new launch) never
// miss a change still pending.
TEST_F(UserDefaultsTest, PendingChangesReachTheFileByThemselvesAtTheEndAndBeforeAnotherStoreReads)
{
    {
        // Uses the default quiet time, as this part waits for the store to write without being
        // told to.
        UserDefaults defaults(path());
        ASSERT_TRUE(defaults.set(QStringLiteral("k"), QStringLiteral("soon")));
        QByteArray onDisk;
        // Polls instead of sleeping for a fixed time: up to 500 tries of 20 ms, about 10 seconds,
        // but it stops as soon as the text appears.
        for (int tries = 0; tries < 500 && !onDisk.contains("soon"); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            onDisk = readFile(path());
        }
        EXPECT_THAT(onDisk.toStdString(), HasSubstr("soon"));
    }
    {
        // With ten minutes of quiet time the timer cannot be what saves these changes. That leaves
        // the opening of another store, and then the end of this one.
        UserDefaults defaults(path(), std::chrono::minutes(10));
        ASSERT_TRUE(defaults.set(QStringLiteral("k"), QStringLiteral("at the end")));
        EXPECT_EQ(UserDefaults(path()).stringValue(QStringLiteral("k")), QStringLiteral("at the end"));
        // Still pending when the block closes, so the destructor has to write it.
        ASSERT_TRUE(defaults.set(QStringLiteral("k"), QStringLiteral("last")));
    }
    EXPECT_EQ(UserDefaults(path()).stringValue(QStringLiteral("k")), QStringLiteral("last"));
    EXPECT_THAT(QDir(folder()).entryList(QDir::Files | QDir::Hidden), testing::ElementsAre(QStringLiteral("defaults.json")));
}

TEST_F(UserDefaultsTest, ConcurrentWritersAndReadersLoseNothing)
{
    // One store shared by all the threads. Each has its own key, so the expected values do not
    // depend on the order they run in.
    UserDefaults defaults(path());
    constexpr int writers = 16;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        // The index is captured by value because the loop goes on changing it. The store can be
        // captured by reference because the threads are joined before it goes out of scope.
        threads.emplace_back([&defaults, i] {
            const QString key = QStringLiteral("key.%1").arg(i);
            defaults.set(key, i);
            EXPECT_EQ(defaults.integerValue(key), i);
            // Reads a key another thread may be setting at that moment. Whether it is there yet is
            // a matter of timing, so the result is ignored.
            defaults.boolValue(QStringLiteral("key.0"));
        });
    }
    // Every thread must be joined before the check below, which expects all 16 keys, and
    // destroying a std::thread that is still joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    // Reading through a second store shows that no thread's change was overwritten by a write that
    // began from older values.
    UserDefaults reloaded(path());
    for (int i = 0; i < writers; ++i)
        EXPECT_EQ(reloaded.exactIntegerValue(QStringLiteral("key.%1").arg(i)), i);
}

} // namespace

} // namespace user_defaults_test
