/*
 * Checks that values written to stored JSON come back unchanged and that malformed JSON raises
 * StoredFormError. Round trips build an object with Writer and read it through Reader, dates by
 * way of the compact file text. The rejection tests feed literal JSON through readerOf into one
 * typed read and compare the key carried by the error with the expected one. The tests share no
 * mutable state, so their order does not matter.
 */
#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

namespace stored_json_test {

using namespace tavix;
using namespace tavix::json;

namespace {

// The QByteArray is built from a C string and ends at the first zero byte, so documents with
// embedded zeros go to parseObject directly, with a length.
Reader readerOf(const char *json)
{
    return Reader(parseObject(QByteArray(json)));
}

} // namespace

TEST(StoredJson, DatesReadBackExactlyThroughTheFileText)
{
    // A double near 787654321 has steps of about 1.2e-7, so a writer printing fewer digits than a
    // double needs would fail the exact comparison below.
    for (const double seconds : {0.0, -978307200.0, 787654321.123456789, 1.0e-7, 7.0e12 + 0.25}) {
        const Date date = Date::fromReferenceSeconds(seconds);
        const QByteArray text = compact(Writer().set(QStringLiteral("d"), date).object());
        EXPECT_EQ(Reader(parseObject(text)).requiredDate(QStringLiteral("d")), date) << text.constData();
    }
    // Unix second 978307200 is zero on the reference scale, which makes the -978307200 above the
    // Unix epoch.
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0).referenceSeconds(), 0.0);
}

TEST(StoredJson, UuidsAreWrittenUpperCaseAndReadInEitherCase)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"));
    EXPECT_EQ(uuidString(uuid), QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    EXPECT_EQ(parseUuid(u"6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"), uuid);
    EXPECT_EQ(parseUuid(u"6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"), uuid);
    // All zeros is a well-formed UUID and yields a value, whereas malformed text yields nullopt.
    EXPECT_EQ(parseUuid(u"00000000-0000-0000-0000-000000000000"), QUuid());
    // The row with a leading space lacks its last digit and so still has 36 characters; a length
    // check alone would let it through.
    for (const char16_t *bad : {u"{6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D}", u"6F1B2C3D4E5F4A7B8C9D0E1F2A3B4C5D",
                                u"6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5G", u" 6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5", u""})
        EXPECT_EQ(parseUuid(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
}

TEST(StoredJson, OptionalKeysAreOmittedAndNullReadsAsAbsent)
{
    const QJsonObject written = Writer()
                                    .setOptional(QStringLiteral("absent"), std::optional<QString>())
                                    .setOptional(QStringLiteral("present"), std::optional<QString>(QStringLiteral("x")))
                                    .object();
    EXPECT_FALSE(written.contains(QStringLiteral("absent")));
    EXPECT_EQ(written.value(QStringLiteral("present")).toString(), QStringLiteral("x"));

    const Reader reader = readerOf(R"({"n": null, "list": null})");
    EXPECT_EQ(reader.optionalString(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(reader.optionalString(QStringLiteral("missing")), std::nullopt);
    EXPECT_TRUE(reader.arrayOrEmpty(QStringLiteral("list")).isEmpty());
    EXPECT_FALSE(reader.boolOr(QStringLiteral("n"), false));
}

TEST(StoredJson, DataRoundTripsAsBase64)
{
    // The length is given because the first byte is zero and would otherwise end the array at
    // once.
    const QByteArray bytes("\x00\xff\x10 binary", 10);
    const QJsonObject object = Writer().setData(QStringLiteral("d"), bytes).object();
    EXPECT_EQ(Reader(object).requiredData(QStringLiteral("d")), bytes);
    EXPECT_THROW(readerOf(R"({"d": "not base64!"})").requiredData(QStringLiteral("d")), StoredFormError);
}

// One failing read: the result of read is discarded, since what counts is the exception and the
// key it names.
struct BadValue {
    const char *json;
    const char *key;
    std::function<void(const Reader &)> read;
};

class StoredJsonRejects : public testing::TestWithParam<BadValue> {};

TEST_P(StoredJsonRejects, NamingTheKey)
{
    const BadValue &bad = GetParam();
    // Caught by hand rather than with EXPECT_THROW because the key inside the error is compared
    // too; FAIL reports a read that returned normally.
    try {
        bad.read(readerOf(bad.json));
        FAIL() << "read " << bad.json;
    } catch (const StoredFormError &error) {
        EXPECT_EQ(error.key(), QString::fromLatin1(bad.key)) << error.what();
    }
}

// At namespace scope so that the captureless lambdas of the table can use it.
const QString k = QStringLiteral("k");

// The integer rows step just outside the allowed range: 4294967296 is one above the inclusive
// limit 4294967295, and -1 one below 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredJsonRejects,
    testing::Values(BadValue{R"({})", "k", [](const Reader &r) { r.requiredString(k); }},
                    BadValue{R"({"k": null})", "k", [](const Reader &r) { r.requiredString(k); }},
                    BadValue{R"({"k": 5})", "k", [](const Reader &r) { r.requiredString(k); }},
                    BadValue{R"({"k": 5})", "k", [](const Reader &r) { r.optionalString(k); }},
                    BadValue{R"({"k": "true"})", "k", [](const Reader &r) { r.requiredBool(k); }},
                    BadValue{R"({"k": 1.5})", "k", [](const Reader &r) { r.requiredInteger(k); }},
                    BadValue{R"({"k": 1e30})", "k", [](const Reader &r) { r.requiredInteger(k); }},
                    BadValue{R"({"k": -1})", "k", [](const Reader &r) { r.requiredInteger(k, 0, 4294967295); }},
                    BadValue{R"({"k": 4294967296})", "k", [](const Reader &r) { r.requiredInteger(k, 0, 4294967295); }},
                    BadValue{R"({"k": "inbox "})", "k", [](const Reader &r) { r.requiredUuid(k); }},
                    BadValue{R"({"k": {}})", "k", [](const Reader &r) { r.requiredArray(k); }},
                    BadValue{R"({"k": ["a", 2]})", "k", [](const Reader &r) { r.requiredStringList(k); }},
                    BadValue{R"({"k": [{"n": 1}, {"n": "x"}]})", "k.n",
                             [](const Reader &r) {
                                 // The first element reads as 1 and the second throws for "n"; the
                                 // list read has to put its own key in front, giving "k.n".
                                 r.requiredList(k, [](const QJsonValue &v) {
                                     return Reader::of(v, QStringLiteral("element")).requiredInteger(QStringLiteral("n"));
                                 });
                             }}));

TEST(StoredJson, IntegersAtTheEdgesOfTheirRangeRead)
{
    // The largest value has no exact double: read through one it would become 9223372036854775808,
    // which no longer fits qint64.
    const Reader reader = readerOf(R"({"max": 9223372036854775807, "min": -9223372036854775808, "u32": 4294967295})");
    EXPECT_EQ(reader.requiredInteger(QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reader.requiredInteger(QStringLiteral("min")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(reader.requiredInteger(QStringLiteral("u32"), 0, 4294967295), 4294967295);
}

TEST(StoredJson, CorruptDocumentsAreRejectedWhole)
{
    // The text breaks off inside the second element; the complete first one must not be returned
    // on its own.
    EXPECT_THROW(parseArray(R"([{"a": 1}, {"a": 2)"), StoredFormError);
    EXPECT_THROW(parseArray(R"({"a": 1})"), StoredFormError);
    EXPECT_THROW(parseObject("[]"), StoredFormError);
    EXPECT_THROW(parseObject(QByteArray("\x00\x01garbage", 9)), StoredFormError);
    EXPECT_THROW(parseObject(""), StoredFormError);
}

} // namespace stored_json_test
