/*
 * Checks a streaming reader of JSON arrays of objects against Qt's own parser, which is the
 * reference for what is accepted and what is read. Each table text goes through wholeParse once
 * and through streamed at several chunk sizes; both give an optional list, so refusals and results
 * compare alike. Further tests cut a valid text short, throw from the callback that takes the
 * records, and compare MessageCache::decodeMessages with a decode of the fully parsed array.
 */
#include "core/store/JsonRecordStream.h"

#include "core/base/StoredJson.h"
#include "core/store/MessageCache.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace json_record_stream_test {

using namespace tavix;

namespace {

// What a parse of the whole text makes of it: the objects of a top-level array, or nothing.
std::optional<QList<QJsonObject>> wholeParse(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // An object at the top level parses without an error, so the array check is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        objects.append(value.toObject());
    }
    return objects;
}

// Gives the streamed result the same shape as wholeParse. Records taken before a failure are
// dropped with the local list, so a refused text compares as nothing however far the read got.
std::optional<QList<QJsonObject>> streamed(const QByteArray &text, qsizetype chunkSize)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    QList<QJsonObject> objects;
    if (!JsonRecordStream::read(buffer, chunkSize, [&](QJsonObject object) { objects.append(std::move(object)); }))
        return std::nullopt;
    return objects;
}

// The old reading of messages.json: the whole array parsed, then each record decoded.
std::optional<QList<MailMessage>> wholeDecode(const QByteArray &text)
{
    try {
        QList<MailMessage> messages;
        for (const QJsonValue &record : json::parseArray(text))
            messages.append(MailMessage::fromJson(record));
        return messages;
    } catch (const StoredFormError &) {
        // Only StoredFormError counts as a refusal, whether the array or one of its records raised
        // it.
        return std::nullopt;
    }
}

// The count covers the record and the arrays in it but not the outer array: nested(3) gives
// [{"a":[[]]}]. So nested(1023) is 1024 containers deep in all, the most Qt's parser takes, and
// nested(1024) is one too many.
QByteArray nested(int levels)
{
    return "[{\"a\":" + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}]";
}

struct Case {
    const char *name;
    QByteArray text;
    bool accepted;

    // GoogleTest calls this to print a parameter, so a failure shows the case name and not the raw
    // bytes.
    friend void PrintTo(const Case &tested, std::ostream *out) { *out << tested.name; }
};

// The accepted flag states what Qt's parser does, and the test checks it before streaming
// anything. A text holding a NUL needs its length spelled out, as in the row with size 5, because
// a plain literal would end at the NUL.
const QList<Case> cases{
    {"EmptyArray", "[]", true},
    {"SpacesAround", " \t\r\n[ \n{ } ,\t{}\r\n] \n", true},
    {"ByteOrderMark", "\xEF\xBB\xBF[{}]", true},
    {"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF[{}]", false},
    {"HalfAByteOrderMark", "\xEF\xBB", false},
    {"EmptyText", "", false},
    {"OnlySpace", "  ", false},
    {"FormFeedIsNoSpace", "[\f]", false},
    {"NotAnArray", R"({"a":1})", false},
    {"AnArrayOfNumbers", "[1,2]", false},
    {"ANullRecord", "[{},null]", false},
    {"AStringRecord", R"(["{}"])", false},
    {"TrailingComma", "[{},]", false},
    {"LeadingComma", "[,{}]", false},
    {"MissingComma", "[{}{}]", false},
    {"TrailingCommaInRecord", R"([{"a":1,}])", false},
    {"GarbageAfterTheArray", "[{}] x", false},
    {"ANulAfterTheArray", QByteArray("[{}]\0", 5), false},
    {"TwoArrays", "[][]", false},
    {"Unclosed", "[{}", false},
    {"UnclosedRecord", R"([{"a":1)", false},
    {"ExtraBrace", "[{}}]", false},
    {"MismatchedBrackets", R"([{"a":[}]])", false},
    {"BracketsAndQuotesInStrings", R"([{"a":"}]{[\"\\","b\"}":"]"},{"c":"\\"}])", true},
    {"Escapes", R"([{"a":"\b\f\n\r\t\/\\\"\u00e9\u0000"}])", true},
    {"SurrogatePair", R"([{"a":"\ud83d\ude00 \uD83D\uDE00"}])", true},
    {"LoneSurrogates", R"([{"a":"\ud800","b":"\udc00x"}])", true},
    // Qt's parser lets an unknown escape and a number ending in a dot pass.
    {"UnknownEscape", R"([{"a":"\x"}])", true},
    {"ShortUnicodeEscape", R"([{"a":"\u12"}])", false},
    {"UnterminatedString", R"([{"a":"abc}])", false},
    {"RawControlCharacter", "[{\"a\":\"\x01\"}]", true},
    {"RawUtf8", "[{\"a\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]", true},
    {"InvalidUtf8", "[{\"a\":\"\xFF\"}]", false},
    {"Numbers", R"([{"a":0,"b":-0,"c":1.5e3,"d":-2E-2,"e":9007199254740993,"f":1e308}])", true},
    {"HugeNumber", R"([{"a":1e400}])", false},
    {"LeadingZero", R"([{"a":01}])", false},
    {"TrailingDot", R"([{"a":1.}])", true},
    {"BareMinus", R"([{"a":-}])", false},
    {"Literals", R"([{"a":null,"b":true,"c":false,"d":[null,{}]}])", true},
    {"BadLiteral", R"([{"a":nul}])", false},
    {"UnknownAndRepeatedKeys", R"([{"x":1,"a":1,"a":2,"y":{"z":[1]}}])", true},
    {"UnquotedKey", R"([{a:1}])", false},
    {"DeepestNesting", nested(1023), true},
    {"NestedTooDeep", nested(1024), false},
};

class JsonRecordStreamCases : public testing::TestWithParam<Case> {};

// Every text reads as the whole parse reads it, however its bytes are cut into pieces.
TEST_P(JsonRecordStreamCases, ReadsAsTheWholeParseInPiecesOfAnySize)
{
    const Case &tested = GetParam();
    const std::optional<QList<QJsonObject>> expected = wholeParse(tested.text);
    // Pins the reference itself first, so that a wrong row, or a parser that behaves differently,
    // is told apart from a fault in the stream.
    ASSERT_EQ(expected.has_value(), tested.accepted);
    // Pieces of 1 split every escape, literal and multi-byte character; 4096 holds any text of the
    // table whole, the nested ones being about 2050 bytes long.
    for (const qsizetype chunkSize : {1, 2, 3, 7, 4096})
        EXPECT_EQ(streamed(tested.text, chunkSize), expected) << "pieces of " << chunkSize;
}

// The case name becomes part of the test name, so it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(JsonRecordStream, JsonRecordStreamCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(JsonRecordStream, AFileCutAnywhereIsMalformed)
{
    const QByteArray text = R"([{"a":"x\"y","b":[1,{"c":null}]} , {"d":"\u00e9"}])";
    ASSERT_TRUE(wholeParse(text));
    // Starts with the empty text and stops one byte short of the whole, so every prefix lacks at
    // least the closing bracket.
    for (qsizetype length = 0; length < text.size(); ++length)
        EXPECT_EQ(streamed(text.first(length), 5), std::nullopt) << text.first(length).constData();
}

TEST(JsonRecordStream, AnExceptionOfTheTakerStopsTheRead)
{
    QBuffer buffer;
    buffer.setData("[{},{},{}]");
    buffer.open(QIODevice::ReadOnly);
    int taken = 0;
    EXPECT_THROW(JsonRecordStream::read(buffer, 2,
                                        [&](const QJsonObject &) {
                                            // The second of three records throws. The exception
                                            // has to come out of read unchanged, and a count still
                                            // at 2 shows that the third record was not handed
                                            // over.
                                            if (++taken == 2)
                                                throw StoredFormError(QStringLiteral("id"), QStringLiteral("missing"));
                                        }),
                 StoredFormError);
    EXPECT_EQ(taken, 2);
}

// Records as the cache holds them decode to the same messages as a whole parse made them, and a
// text the whole parse refused is refused.
TEST(JsonRecordStream, MessagesDecodeAsFromTheWholeParse)
{
    MailMessage rich{.id = "a1", .accountId = QUuid(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), .fromName = "Ann",
                     .subject = u"\"Quoted\" }] \\ \u00E9\U0001F600 \u2028"_qs, .preview = "p",
                     .date = Date::fromReferenceSeconds(1234.5678)};
    rich.bodyText = u"line\nline\u0001"_qs;
    rich.references = {"<r1@x>"};
    const QByteArray encoded = MessageCache::encodeMessages({rich, rich});
    QByteArray withUnknownKeys = encoded;
    // Puts an unknown key and a null "cc" before each "id"; neither may change the decoded
    // message.
    withUnknownKeys.replace(R"("id":)", R"("later":{"x":[null]},"cc":null,"id":)");
    // Chopping the closing bracket lets a tail be added: an incomplete record, then a number in
    // place of a record, and last nothing, which leaves the array open.
    const QByteArray texts[] = {
        encoded,
        withUnknownKeys,
        encoded.chopped(1) + R"(,{"id":"x"}])",
        encoded.chopped(1) + ",1]",
        encoded.chopped(1),
    };
    for (const QByteArray &text : texts) {
        const std::optional<QList<MailMessage>> expected = wholeDecode(text);
        EXPECT_EQ(MessageCache::decodeMessages(text), expected) << text.constData();
    }
    // The loop would also pass if both readings refused a text, so the two good ones are pinned to
    // the actual messages here.
    EXPECT_THAT(MessageCache::decodeMessages(encoded), testing::Optional(testing::ElementsAre(rich, rich)));
    EXPECT_THAT(MessageCache::decodeMessages(withUnknownKeys), testing::Optional(testing::ElementsAre(rich, rich)));
}

} // namespace

} // namespace json_record_stream_test
