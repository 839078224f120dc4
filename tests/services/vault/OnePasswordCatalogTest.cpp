/*
 * Follows a login from JSON text to a script that fills a page. The catalog functions read
 * accounts, login items and a secret out of JSON, the matching functions choose logins by search
 * text or page address, and the fill script functions write user name and password into JavaScript
 * source. The stages are tested apart on literal input, so no test depends on another. Input that
 * can't be read gives an empty list or no value, not an error.
 */
#include "services/vault/OnePasswordCatalog.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace one_password_catalog_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// Entries built here share the same item and vault ids, so the tests tell them apart by title.
OnePasswordLogin login(QString title, QString username = {}, QStringList urls = {})
{
    return OnePasswordLogin{QStringLiteral("item"), QStringLiteral("vault"), std::move(title), std::move(username),
                            std::move(urls)};
}

// Keeps the order of the list, so a comparison checks the sorting along with the selection.
QStringList titles(const QList<OnePasswordLogin> &logins)
{
    QStringList out;
    for (const OnePasswordLogin &entry : logins)
        out.append(entry.title);
    return out;
}

// A single object and an array of objects are both accepted. The account id is preferred over the
// user id, as the entry with A3 and U3 shows, and a missing email or address becomes an empty
// string.
TEST(OnePasswordCatalogTest, AccountsComeFromEitherTheListOrWhoami)
{
    EXPECT_EQ(OnePasswordCatalog::accounts(R"({"user_uuid":"U1","email":"a@x.test"})"),
              (QList<OnePasswordAccount>{{"U1", "a@x.test", ""}}));
    // A number under account_uuid is no id: the user id is taken instead; an entry with neither is dropped.
    EXPECT_EQ(OnePasswordCatalog::accounts(R"([{"account_uuid":7,"user_uuid":"U2","url":"my.example"},)"
                                           R"({"email":"none@x.test"},{"account_uuid":"A3","user_uuid":"U3"}])"),
              (QList<OnePasswordAccount>{{"U2", "", "my.example"}, {"A3", "", ""}}));
    EXPECT_TRUE(OnePasswordCatalog::accounts("not json").isEmpty());
    // Valid JSON that is neither an object nor an array also gives no accounts.
    EXPECT_TRUE(OnePasswordCatalog::accounts("42").isEmpty());
}

TEST(OnePasswordCatalogTest, TheListingKeepsLoginItemsWithAnId)
{
    // The category is compared without regard to case, and an item without one is kept, so a3
    // stays while the card and the item without an id go. Values of the wrong type count as
    // absent: a3 gets no vault id and no addresses.
    const QList<OnePasswordLogin> logins = OnePasswordCatalog::logins(R"([
        {"id":"a1","title":"  Bank  ","category":"login","vault":{"id":"v1"},"additional_information":" ada ",
         "urls":[{"href":"https://bank.example"},{"label":"no href"},{"href":"https://m.bank.example"}]},
        {"id":"a2","title":"Card","category":"PASSWORD"},
        {"title":"No id","category":"LOGIN"},
        {"id":"a3","title":"   ","vault":"not an object","urls":"nope"}])");
    ASSERT_EQ(logins.size(), 2);
    // The title is trimmed, but the user name keeps its blanks, since it is a value to be filled
    // in as it stands.
    EXPECT_EQ(logins[0], (OnePasswordLogin{"a1", "v1", "Bank", " ada ", {"https://bank.example", "https://m.bank.example"}}));
    EXPECT_EQ(logins[0].id(), QStringLiteral("v1/a1"));
    // A title of nothing but blanks is replaced by "Login", so the entry still has something to
    // show.
    EXPECT_EQ(logins[1], (OnePasswordLogin{"a3", "", "Login", "", {}}));
    // Here, unlike for accounts, a single object is not taken as a list of one. Array elements
    // that aren't objects are skipped.
    for (const char *json : {"{", R"({"id":"a1"})", "[]", R"([1,2])"})
        EXPECT_TRUE(OnePasswordCatalog::logins(json).isEmpty()) << json;
}

struct SecretCase {
    const char *name;
    const char *json;
    std::optional<OnePasswordSecret> expected;
};

class RevealedFields : public testing::TestWithParam<SecretCase> {};

TEST_P(RevealedFields, AreReadByPurposeLabelAndType)
{
    EXPECT_EQ(OnePasswordCatalog::secret(GetParam().json), GetParam().expected);
}

// The fields are read in order and the first non-empty password wins, so "one" is taken after the
// empty value and "two" is ignored. A one-time code labelled "password" only sets the fourth
// member and leaves the password to the next field. A passkey alone is enough for a result, a
// one-time code alone is not.
INSTANTIATE_TEST_SUITE_P(
    Fields, RevealedFields,
    testing::Values(
        SecretCase{"usernameAndPassword",
                   R"({"fields":[{"purpose":"USERNAME","value":"ada"},{"purpose":"PASSWORD","value":"pw"}]})",
                   OnePasswordSecret{"ada", "pw", "", false, false}},
        SecretCase{"otpNeverBecomesThePassword",
                   R"({"fields":[{"type":"OTP","label":"password","value":"otpauth://x"},{"label":"password","value":"pw"}]})",
                   OnePasswordSecret{"", "pw", "", true, false}},
        SecretCase{"firstNonEmptyPasswordWins",
                   R"({"fields":[{"purpose":"PASSWORD","value":""},{"purpose":"PASSWORD","value":"one"},{"purpose":"PASSWORD","value":"two"}]})",
                   OnePasswordSecret{"", "one", "", false, false}},
        SecretCase{"emailLabelInAnyCaseIsTheUserName", R"({"fields":[{"purpose":"","label":"EMail","value":"a@x.test"}]})",
                   OnePasswordSecret{"a@x.test", "", "", false, false}},
        SecretCase{"passkeyOnly", R"({"fields":[{"type":"PASSKEY","value":"k"}]})", OnePasswordSecret{"", "", "", false, true}},
        SecretCase{"otpOnly", R"({"fields":[{"purpose":"OTP","value":"123"}]})", std::nullopt},
        SecretCase{"noFields", R"({"id":"x"})", std::nullopt},
        SecretCase{"notJson", R"(nope)", std::nullopt}),
    [](const testing::TestParamInfo<SecretCase> &info) { return std::string(info.param.name); });

TEST(OnePasswordMatchingTest, SearchFindsByTitleUserOrAddressAndSortsByTitle)
{
    const QList<OnePasswordLogin> logins{login("gamma", "", {"https://shop.example/cart"}), login("Beta", "shopper"),
                                         login("alpha shop"), login("Other")};
    // The query is trimmed and compared without case. It hits gamma by address, Beta by user name
    // and alpha shop by title. Sorting ignores case as well; by character code Beta would come
    // before alpha.
    EXPECT_EQ(titles(OnePasswordMatching::search(QStringLiteral("  SHOP "), logins)),
              (QStringList{"alpha shop", "Beta", "gamma"}));
    // A blank query finds nothing, although an empty text is contained in every title.
    EXPECT_TRUE(OnePasswordMatching::search(QStringLiteral("   "), logins).isEmpty());
}

struct HostCase {
    const char *a;
    const char *b;
    bool related;
};

TEST(OnePasswordMatchingTest, HostsAreRelatedOnlyAcrossADotBoundary)
{
    const HostCase cases[] = {
        {"h.example", "x.h.example", true},  {"x.h.example", "h.example", true},  {"WWW.H.example.", "h.example", true},
        {"ah.example", "h.example", false}, {"a.h.example", "b.h.example", false}, {"", "h.example", false},
        {"www.", "www.", false},
    };
    for (const HostCase &c : cases)
        EXPECT_EQ(OnePasswordMatching::hostsRelated(c.a, c.b), c.related) << c.a << " / " << c.b;
    EXPECT_EQ(OnePasswordMatching::normalizeHost(QStringLiteral("WWW.www.h.example...")), QStringLiteral("www.h.example"));
}

TEST(OnePasswordMatchingTest, APageMatchesALoginThroughAnHttpAddressOfTheSameSite)
{
    const OnePasswordLogin web = login("Shop", "", {"ftp://shop.example", "not a url at all ::", "https://www.shop.example/in"});
    EXPECT_TRUE(OnePasswordMatching::matches(QUrl(QStringLiteral("https://login.shop.example/a")), web));
    // The page itself needs an http or https address too. The ftp case below shows the same for
    // the login's side, even where the hosts are equal.
    EXPECT_FALSE(OnePasswordMatching::matches(QUrl(QStringLiteral("file:///shop.example")), web));
    EXPECT_FALSE(OnePasswordMatching::matches(QUrl(QStringLiteral("https://shop.example")), login("Ftp", "", {"ftp://shop.example"})));
    EXPECT_FALSE(OnePasswordMatching::matches(QUrl(QStringLiteral("https://othershop.example")), web));
}

TEST(OnePasswordFillScriptTest, ValuesAreEscapedForASingleQuotedLiteralAndSubstitutedOnce)
{
    // Besides quote, backslash and line breaks, U+2028 and U+2029 are escaped, because older
    // JavaScript engines end a line at them even inside a string literal.
    EXPECT_EQ(OnePasswordFillScript::jsEscape(QStringLiteral("a'b\\c\nd\r") + QChar(0x2028) + QChar(0x2029)),
              QStringLiteral("a\\'b\\\\c\\nd\\r\\u2028\\u2029"));
    EXPECT_EQ(OnePasswordFillScript::jsEscape(QString()), QString());
    // A password holding a marker, a quote or a line break stays one literal, written where the password goes.
    const QString script = OnePasswordFillScript::source(QStringLiteral("ada"), QStringLiteral("{U}\"'\n"), QString());
    // Each value is written in two places of the script. The password holds the text {U}, which
    // has to survive: replacing the markers one after another over the whole script could put the
    // user name inside the password.
    EXPECT_EQ(script.count(QStringLiteral("\"ada\"")), 2);
    EXPECT_EQ(script.count(QStringLiteral("\"{U}\\\"'\\u000a\"")), 2);
    // An empty code becomes an empty literal, which is false in JavaScript, so the script never
    // calls setVal for it.
    EXPECT_EQ(script.count(QStringLiteral("if (\"\" && setVal(code, \"\"))")), 1);
    EXPECT_TRUE(script.endsWith(QStringLiteral("return filled ? 'filled' : 'no-fields';\n})();")));
}

TEST(OnePasswordFillScriptTest, JsonLiteralsAreQuotedAsciiThatReadsBackAsTheValue)
{
    const QString value = QStringLiteral("q\"b\\</script>\t") + QChar(0x2028) + QStringLiteral("é") + QChar(0xD83D);
    const QString literal = OnePasswordFillScript::jsonLiteral(value);
    EXPECT_EQ(literal, QStringLiteral("\"q\\\"b\\\\</script>\\u0009\\u2028\\u00e9\\ud83d\""));
    for (const QChar c : literal)
        EXPECT_LT(c.unicode(), 0x7F);
    // A JSON reader gets the same text back (the lone surrogate aside, which no reader keeps).
    const QString readable = value.chopped(1);
    // The literal is wrapped in an array because QJsonDocument is built around an array or object
    // at the top.
    const QJsonDocument read = QJsonDocument::fromJson("[" + OnePasswordFillScript::jsonLiteral(readable).toUtf8() + "]");
    EXPECT_EQ(read.array().at(0).toString(), readable);
    // A null string gives a pair of quotes, so the script source stays valid where a value is
    // missing.
    EXPECT_EQ(OnePasswordFillScript::jsonLiteral(QString()), QStringLiteral("\"\""));
}

} // namespace

} // namespace one_password_catalog_test
