/*
 * Checks that a message body gives back exactly the text it was made from, although it exposes
 * that text as UTF-8 bytes. One table of texts that are hard to encode runs through both the
 * in-memory test and the JSON round trip. The other tests fix the difference between an absent and
 * an empty body, and equality and hashing by canonical equivalence, for single bodies and for
 * whole messages.
 */
#include "core/model/MailBody.h"

#include "core/model/MailModels.h"

#include <gmock/gmock.h>

#include <QJsonDocument>

namespace mail_body_test {

using namespace tavix;

namespace {

// The text is a QString and not a char pointer, so it can hold an embedded NUL and a lone
// surrogate. The NUL row passes its length of 12 units, 6 + 1 + 5, because the text would
// otherwise end at the NUL.
struct TextCase {
    const char *name;
    QString text;
};

// ASCII, Latin-1, a script of three-byte units, an astral character (two units, four bytes), a
// combining mark, an embedded NUL, and a lone surrogate that UTF-8 cannot hold but the file keeps.
const TextCase texts[] = {
    {"empty", QString()},
    {"ascii", QStringLiteral("<p>Hello, world</p>\r\n\tNext line")},
    {"latin1", QStringLiteral("Grüße aus Zürich — café")},
    {"cjk", QStringLiteral("会議の議事録をお送りします")},
    {"astral", QStringLiteral("Party \U0001F389 at 8 \U0001D11E")},
    {"combining", QStringLiteral("e\u0301 and \u00E9")},
    {"nul", QStringView(u"before\0after", 12).toString()},
    {"lone surrogate", QStringLiteral("half ") + QChar(0xD83D) + QStringLiteral(" a pair \U0001F389")},
};

// Both bodies are present in the result, even for a null QString. A caller that wants them absent
// has to reset them.
MailMessage withBodies(const QString &html, const QString &text)
{
    return MailMessage{.id = QStringLiteral("m1"), .subject = QStringLiteral("S"), .bodyHTML = html, .bodyText = text};
}

} // namespace

TEST(MailBodyTest, ReadsBackEveryTextWithItsLengthInUnits)
{
    for (const TextCase &entry : texts) {
        SCOPED_TRACE(entry.name);
        const MailBody body(entry.text);
        EXPECT_TRUE(body.has_value());
        EXPECT_EQ(*body, entry.text);
        EXPECT_EQ(body.value_or(QStringLiteral("fallback")), entry.text);
        // The size counts UTF-16 units and not bytes, so an astral character adds two although it
        // takes four bytes in UTF-8.
        EXPECT_EQ(body.size(), entry.text.size());
        EXPECT_EQ(body.isEmpty(), entry.text.isEmpty());
        EXPECT_EQ(body.toOptional(), std::optional<QString>(entry.text));
        // Kept at its own size: the UTF-8 encoder's room for three bytes a unit is given back.
        if (QStringView(entry.text).isValidUtf16()) {
            // The ascii row has 31 units and 31 bytes, so its capacity may be at most 47, where
            // room for three bytes a unit would be 93. The lone surrogate row is left out because
            // it has no valid UTF-8 form.
            EXPECT_LE(body.utf8().capacity(), body.utf8().size() + 16);
        }
    }
}

TEST(MailBodyTest, AbsentDiffersFromEmptyAndReadsAsTheFallback)
{
    const MailBody absent;
    // A null QString still makes a present body. The braces matter: with parentheses this line
    // would declare a function.
    const MailBody empty{QString()};
    EXPECT_FALSE(absent.has_value());
    EXPECT_FALSE(bool(absent));
    EXPECT_TRUE(bool(empty));
    EXPECT_NE(absent, empty);
    EXPECT_NE(qHash(absent), qHash(empty));
    // Compares the text alone, which is empty for both; operator== also looks at whether there is
    // a body.
    EXPECT_TRUE(absent.sameTextAs(empty));
    EXPECT_EQ(absent.value_or(QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(absent.toOptional(), std::nullopt);
    EXPECT_EQ(MailBody(std::optional<QString>()), absent);

    MailBody body(QStringLiteral("text"));
    body.reset();
    EXPECT_EQ(body, absent);
    EXPECT_EQ(body.size(), 0);
}

TEST(MailBodyTest, ComparesAndHashesAsCanonicalEquivalents)
{
    const MailBody composed(QStringLiteral("caf\u00E9"));
    const MailBody decomposed(QStringLiteral("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
    // Hashing the raw bytes would fail here, since the two spellings differ in UTF-8 while
    // comparing equal.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_NE(composed, MailBody(QStringLiteral("cafe")));
    EXPECT_NE(MailBody(QStringLiteral("abc")), MailBody(QStringLiteral("abd")));
    EXPECT_EQ(MailBody(QStringLiteral("abc")), MailBody(QStringLiteral("abc")));
    EXPECT_EQ(qHash(MailBody(QStringLiteral("abc"))), qHash(MailBody(QStringLiteral("abc"))));

    // So do whole messages, as they did when their bodies were QStrings.
    const MailMessage a = withBodies(QStringLiteral("<p>caf\u00E9</p>"), QStringLiteral("caf\u00E9"));
    const MailMessage b = withBodies(QStringLiteral("<p>cafe\u0301</p>"), QStringLiteral("cafe\u0301"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST(MailBodyTest, StoredFormIsTheTextItself)
{
    for (const TextCase &entry : texts) {
        SCOPED_TRACE(entry.name);
        const MailMessage message = withBodies(entry.text, entry.text);
        const QJsonObject stored = message.toJson();
        EXPECT_EQ(stored.value(QStringLiteral("bodyHTML")).toString(), entry.text);
        EXPECT_EQ(stored.value(QStringLiteral("bodyText")).toString(), entry.text);

        const QByteArray file = QJsonDocument(stored).toJson(QJsonDocument::Compact);
        const MailMessage read = MailMessage::fromJson(QJsonDocument::fromJson(file).object());
        EXPECT_EQ(*read.bodyHTML, entry.text);
        EXPECT_EQ(*read.bodyText, entry.text);
        // Compares the written bytes after a full cycle, so a change that reading hides, such as
        // another escape for the lone surrogate, would still be found.
        EXPECT_EQ(QJsonDocument(read.toJson()).toJson(QJsonDocument::Compact), file);
    }
    MailMessage bodiless = withBodies(QString(), QString());
    bodiless.bodyHTML.reset();
    bodiless.bodyText.reset();
    // An absent body leaves its key out altogether instead of storing a null or an empty string,
    // so it stays distinct from an empty one.
    EXPECT_FALSE(bodiless.toJson().contains(QStringLiteral("bodyHTML")));
    EXPECT_FALSE(bodiless.toJson().contains(QStringLiteral("bodyText")));
}

} // namespace mail_body_test
