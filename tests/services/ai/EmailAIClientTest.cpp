// The assistant client against a fake AI service on loopback: both wire protocols, the reading of
// answers and failures, the time limit on the test clock, the routing between the local model
// server and the cloud, and the compose prompts. API keys go into the test session's keyring under
// names of the tests' own, and are removed again.
#include "FakeAIProvider.h"
#include "KeptSettings.h"
#include "TestErrors.h"

#include "platform/Clock.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/ai/EmailAIClient.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

namespace email_ai_client_test {

using namespace tavix;
using test::AIReply;
using test::AIRequest;
using test::FakeAIProvider;
using ErrorCase = EmailAIError::Case;

namespace {

const QString keyPrefix = QStringLiteral("tavix-test.ai.");
const QString localPath = QStringLiteral("/local/v1/chat/completions");
const QString onDeviceURLSetting = QStringLiteral("tavixmail.aiOnDeviceURL");
const QString onDeviceModelSetting = QStringLiteral("tavixmail.aiOnDeviceModel");

QString pathFor(EmailAIProvider provider)
{
    if (provider == EmailAIProvider::claude)
        return QStringLiteral("/claude/v1/messages");
    return QStringLiteral("/") + rawValue(provider) + QStringLiteral("/v1/chat/completions");
}

QString baseURLSetting(EmailAIProvider provider)
{
    return QStringLiteral("tavixmail.aiBaseURL.") + rawValue(provider);
}

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

template <typename T>
struct Ending {
    bool done = false;
    std::optional<T> value;
    std::optional<EmailAIError> error;
    std::string otherError;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Ending<T>> ending)
{
    try {
        ending->value.emplace(co_await std::move(task));
    } catch (const EmailAIError &error) {
        ending->error = error;
    } catch (const std::exception &error) {
        ending->otherError = error.what();
    }
    ending->done = true;
}

// Starts the request and leaves it to run on the event loop.
template <typename T>
std::shared_ptr<Ending<T>> start(QCoro::Task<T> task)
{
    auto ending = std::make_shared<Ending<T>>();
    collect(std::move(task), ending);
    return ending;
}

template <typename T>
Ending<T> finish(QCoro::Task<T> task)
{
    const auto ending = start(std::move(task));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ending->done; }, 20000)) << "the request never ended";
    EXPECT_EQ(ending->otherError, std::string()) << "an error that is not an EmailAIError";
    return *ending;
}

template <typename T>
QString describe(const Ending<T> &ending)
{
    if (ending.error)
        return QStringLiteral("error: ") + ending.error->description();
    if (ending.value)
        return QStringLiteral("value");
    return QStringLiteral("nothing");
}

// The process-wide clock replaced for one test.
struct InstalledClock {
    TestClock clock;
    InstalledClock() { Clock::setShared(&clock); }
    ~InstalledClock() { Clock::setShared(nullptr); }
};

class EmailAIClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isListening());
        EmailAIClient::setKeyNamePrefixForTests(keyPrefix);
        try {
            KeychainHelper::saveSecret(QStringLiteral("probe"), keyPrefix + QStringLiteral("probe"));
            KeychainHelper::deleteSecret(keyPrefix + QStringLiteral("probe"));
        } catch (const KeychainError &error) {
            GTEST_SKIP() << "needs the test session's keyring: " << error.sentence().toStdString();
        }
        for (const EmailAIProvider provider : allCases<EmailAIProvider>()) {
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
            defaults().set(baseURLSetting(provider), fake.url(pathFor(provider)).toString());
        }
        defaults().remove(onDeviceURLSetting);
        defaults().remove(onDeviceModelSetting);
    }

    void TearDown() override
    {
        for (const EmailAIProvider provider : allCases<EmailAIProvider>())
            KeychainHelper::deleteSecret(keyPrefix + rawValue(provider));
        EmailAIClient::setKeyNamePrefixForTests(QString());
    }

    static void storeKey(EmailAIProvider provider, const QString &key)
    {
        KeychainHelper::saveSecret(key, keyPrefix + rawValue(provider));
    }
    static void removeKey(EmailAIProvider provider) { KeychainHelper::deleteSecret(keyPrefix + rawValue(provider)); }

    test::KeptSettings kept{baseURLSetting(EmailAIProvider::grok),   baseURLSetting(EmailAIProvider::claude),
                            baseURLSetting(EmailAIProvider::chatgpt), baseURLSetting(EmailAIProvider::cursor),
                            onDeviceURLSetting,                        onDeviceModelSetting};
    FakeAIProvider fake;
};

QJsonArray messages(std::initializer_list<std::pair<QString, QString>> roleAndContent)
{
    QJsonArray array;
    for (const auto &[role, content] : roleAndContent)
        array.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
    return array;
}

TEST_F(EmailAIClientTest, EachProviderSpeaksItsProtocolWithItsKeyModelAndLimits)
{
    const QString system = QStringLiteral("You sort mail.");
    const QString prompt = QStringLiteral("Which bucket?\nLine two");
    for (const EmailAIProvider provider : allCases<EmailAIProvider>()) {
        SCOPED_TRACE(rawValue(provider).toStdString());
        const QString key = QStringLiteral("sk-") + rawValue(provider) + QStringLiteral("-7f3a");
        storeKey(provider, key);
        const bool messagesProtocol = provider == EmailAIProvider::claude;
        fake.queue(pathFor(provider), messagesProtocol ? AIReply::messages(QStringLiteral("\n  Daily  \n"))
                                                       : AIReply::chat(QStringLiteral("\n  Daily  \n")));

        const auto ending = finish(EmailAIClient::complete(system, prompt, false, provider, 1600, 0.2));
        EXPECT_EQ(ending.value, QStringLiteral("Daily")) << describe(ending).toStdString();

        const QList<AIRequest> sent = fake.requests(pathFor(provider));
        ASSERT_EQ(sent.size(), 1);
        const AIRequest &request = sent.first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(), defaultModel(provider));
        EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(1600));
        if (messagesProtocol) {
            EXPECT_EQ(request.headers.value("x-api-key"), key.toUtf8());
            EXPECT_EQ(request.headers.value("anthropic-version"), "2023-06-01");
            EXPECT_FALSE(request.headers.contains("authorization"));
            EXPECT_FALSE(body.contains(QStringLiteral("temperature")));
            EXPECT_EQ(body.value(QStringLiteral("system")).toString(), system);
            EXPECT_EQ(body.value(QStringLiteral("messages")).toArray(), messages({{QStringLiteral("user"), prompt}}));
            EXPECT_EQ(body.size(), 4);
        } else {
            EXPECT_EQ(request.headers.value("authorization"), "Bearer " + key.toUtf8());
            EXPECT_FALSE(request.headers.contains("x-api-key"));
            EXPECT_EQ(body.value(QStringLiteral("temperature")), QJsonValue(0.2));
            EXPECT_EQ(body.value(QStringLiteral("messages")).toArray(),
                      messages({{QStringLiteral("system"), system}, {QStringLiteral("user"), prompt}}));
            EXPECT_EQ(body.size(), 4);
        }
    }
}

struct AnswerRow {
    const char *name;
    EmailAIProvider provider;
    AIReply reply;
    std::optional<QString> text;         // the answer expected
    std::optional<ErrorCase> errorCase;  // or the failure
    std::optional<QString> sentence = {}; // and its sentence, when fixed
};

TEST_F(EmailAIClientTest, AnswersAreReadFromTheFirstBlockOrChoiceOnly)
{
    const auto json = [](const char *text, int status = 200) { return AIReply{status, QByteArray(text), false, {}}; };
    const QList<AnswerRow> rows{
        {"messages answer trimmed", EmailAIProvider::claude, AIReply::messages(QStringLiteral("  Hello from Claude\n")),
         QStringLiteral("Hello from Claude"), std::nullopt},
        {"first block without text", EmailAIProvider::claude,
         json(R"({"content":[{"type":"tool_use","id":"t1"},{"type":"text","text":"later"}]})"), std::nullopt,
         ErrorCase::invalidResponse, QStringLiteral("Could not read a response from the AI service.")},
        {"no blocks", EmailAIProvider::claude, json(R"({"content":[]})"), std::nullopt, ErrorCase::invalidResponse},
        {"blank text", EmailAIProvider::claude, AIReply::messages(QStringLiteral(" \n ")), std::nullopt,
         ErrorCase::invalidResponse},
        {"messages body not JSON", EmailAIProvider::claude, json("Service ready"), std::nullopt,
         ErrorCase::unreadableReply},
        {"chat answer trimmed", EmailAIProvider::chatgpt, AIReply::chat(QStringLiteral("\n\n  Hi there \n\n")),
         QStringLiteral("Hi there"), std::nullopt},
        {"null content", EmailAIProvider::chatgpt,
         json(R"({"choices":[{"message":{"role":"assistant","content":null}}]})"), std::nullopt,
         ErrorCase::invalidResponse},
        {"empty content", EmailAIProvider::cursor, AIReply::chat(QString()), std::nullopt, ErrorCase::invalidResponse},
        {"no choices", EmailAIProvider::grok, json(R"({"choices":[]})"), std::nullopt, ErrorCase::invalidResponse},
        {"a JSON array", EmailAIProvider::grok, json("[]"), std::nullopt, ErrorCase::invalidResponse},
        {"chat body not JSON", EmailAIProvider::grok, json("<html>busy</html>"), std::nullopt, ErrorCase::unreadableReply},
        {"failing status with the service's message", EmailAIProvider::cursor,
         json(R"({"error":{"message":"Invalid API key","code":"invalid_api_key"}})", 401), std::nullopt,
         ErrorCase::apiError, QStringLiteral("Invalid API key")},
        {"redirect is not followed", EmailAIProvider::claude,
         AIReply{307, {}, false, "Location: " + fake.url(QStringLiteral("/elsewhere")).toEncoded() + "\r\n"},
         std::nullopt, ErrorCase::apiError, QStringLiteral("HTTP 307")},
    };
    for (const AnswerRow &row : rows) {
        SCOPED_TRACE(row.name);
        storeKey(row.provider, QStringLiteral("sk-any"));
        fake.queue(pathFor(row.provider), row.reply);
        const auto ending = finish(EmailAIClient::complete(QStringLiteral("S"), QStringLiteral("P"), false, row.provider,
                                                           900, 0.5));
        EXPECT_EQ(ending.value, row.text) << describe(ending).toStdString();
        ASSERT_EQ(ending.error.has_value(), row.errorCase.has_value()) << describe(ending).toStdString();
        if (row.errorCase) {
            EXPECT_EQ(ending.error->errorCase(), *row.errorCase) << describe(ending).toStdString();
        }
        if (row.sentence) {
            EXPECT_EQ(ending.error->description(), *row.sentence);
        }
    }
}

struct StatusRow {
    const char *name;
    std::optional<int> status;
    QByteArray body;
    std::optional<ErrorCase> errorCase; // nothing: the status passes
    QString sentence;
};

TEST(EmailAIClientStatus, FailingAnswersBecomeTheServiceMessageElseTheBodyElseTheStatus)
{
    const QString longBody(1000, u'a');
    const QList<StatusRow> rows{
        {"not an HTTP answer", std::nullopt, "{}", ErrorCase::invalidResponse,
         QStringLiteral("Could not read a response from the AI service.")},
        {"200 passes", 200, "anything", std::nullopt, {}},
        {"299 passes", 299, "", std::nullopt, {}},
        {"199 fails", 199, "Early", ErrorCase::apiError, QStringLiteral("Early")},
        {"300 fails", 300, "Choices", ErrorCase::apiError, QStringLiteral("Choices")},
        {"service message", 429, R"({"error":{"message":"Rate limit reached for requests","type":"requests"}})",
         ErrorCase::apiError, QStringLiteral("Rate limit reached for requests")},
        {"error that is not an object", 400, R"({"error":"model not found"})", ErrorCase::apiError,
         QStringLiteral(R"({"error":"model not found"})")},
        {"empty service message", 400, R"({"error":{"message":""}})", ErrorCase::apiError,
         QStringLiteral(R"({"error":{"message":""}})")},
        {"plain text body, line break spaced, not trimmed", 500, "Internal error\n", ErrorCase::apiError,
         QStringLiteral("Internal error ")},
        {"body that is not UTF-8", 502, "\xff\xfe\xfd", ErrorCase::apiError, QStringLiteral("HTTP 502")},
        {"empty body", 503, "", ErrorCase::apiError, QStringLiteral("HTTP 503")},
        {"blank body", 503, " \r\n\t", ErrorCase::apiError, QStringLiteral("HTTP 503")},
        {"control and direction characters dropped", 400,
         "{\"error\":{\"message\":\"Bad \\u001b[31mkey\\u0000\\u202e.exe\\u0007\"}}", ErrorCase::apiError,
         QStringLiteral("Bad [31mkey.exe")},
        {"long text capped", 500, longBody.toUtf8(), ErrorCase::apiError, QString(300, u'a') + QStringLiteral("\u2026")},
    };
    for (const StatusRow &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            EmailAIClient::validateHTTP(row.status, row.body);
            EXPECT_FALSE(row.errorCase) << "passed";
        } catch (const EmailAIError &error) {
            ASSERT_TRUE(row.errorCase) << error.description().toStdString();
            EXPECT_EQ(error.errorCase(), *row.errorCase);
            EXPECT_EQ(error.description(), row.sentence);
        }
    }
}

TEST_F(EmailAIClientTest, ARequestEndsAfterSixtySecondsOfTheClockAndALocalStallFallsBackToTheCloud)
{
    InstalledClock installed;
    storeKey(EmailAIProvider::grok, QStringLiteral("sk-grok"));
    fake.queue(pathFor(EmailAIProvider::grok), AIReply{200, {}, true, {}});
    const auto stalled = start(EmailAIClient::complete(QStringLiteral("S"), QStringLiteral("P"), false,
                                                       EmailAIProvider::grok, 900, 0.5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests().size() == 1; }, 10000));
    installed.clock.advance(std::chrono::seconds(60) - std::chrono::milliseconds(1));
    QTest::qWait(50);
    EXPECT_FALSE(stalled->done);
    installed.clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled->done; }, 10000));
    ASSERT_TRUE(stalled->error) << "no time-out";
    EXPECT_EQ(stalled->error->errorCase(), ErrorCase::timedOut);
    EXPECT_EQ(stalled->error->description(), QStringLiteral("The AI service did not answer within 60 seconds."));

    // A local model server that never answers must not hold the request forever either.
    defaults().set(onDeviceURLSetting, fake.url(localPath).toString());
    fake.queue(localPath, AIReply{200, {}, true, {}});
    fake.queue(pathFor(EmailAIProvider::grok), AIReply::chat(QStringLiteral("From the cloud")));
    const auto fallback = start(EmailAIClient::complete(QStringLiteral("S"), QStringLiteral("P"), true,
                                                        EmailAIProvider::grok, 900, 0.5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requests(localPath).size() == 1; }, 10000));
    installed.clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fallback->done; }, 10000));
    EXPECT_EQ(fallback->value, QStringLiteral("From the cloud")) << describe(*fallback).toStdString();
}

struct RoutingRow {
    const char *name;
    bool onDevice;
    std::optional<QString> localURL; // the on-device setting; nothing leaves it unset
    std::optional<AIReply> localReply;
    std::optional<QString> key; // nothing: no key stored
    EmailAIProvider provider;
    std::optional<AIReply> cloudReply;
    std::optional<QString> text;
    std::optional<QString> sentence;
    bool localAsked;
    bool cloudAsked;
    std::optional<QString> localModel = {};
};

TEST_F(EmailAIClientTest, TheOnDeviceModelIsTriedFirstAndTheCloudTakesOverWhenItGivesNothing)
{
    const QString local = fake.url(localPath).toString();
    const QString unavailable = QStringLiteral(
        "AI runs free on this computer with a local model server, but none is available here. Open Settings \u2192 AI "
        "and add your own API key to use a cloud model instead.");
    const AIReply refusal{500, R"({"error":{"message":"model not loaded"}})", false, {}};
    const QList<RoutingRow> rows{
        {"local answer used", true, local, AIReply::chat(QStringLiteral("  From this computer \n")),
         QStringLiteral("sk-cloud"), EmailAIProvider::grok, std::nullopt, QStringLiteral("From this computer"),
         std::nullopt, true, false, QStringLiteral("llama-local")},
        {"blank local answer goes to the cloud", true, local, AIReply::chat(QStringLiteral("   ")),
         QStringLiteral("sk-cloud"), EmailAIProvider::grok, AIReply::chat(QStringLiteral("From Grok")),
         QStringLiteral("From Grok"), std::nullopt, true, true},
        {"failing local server goes to the cloud", true, local, refusal, QStringLiteral("sk-cloud"),
         EmailAIProvider::claude, AIReply::messages(QStringLiteral("From Claude")), QStringLiteral("From Claude"),
         std::nullopt, true, true},
        {"refused local connection goes to the cloud", true, QStringLiteral("http://127.0.0.1:1/v1/chat/completions"),
         std::nullopt, QStringLiteral("sk-cloud"), EmailAIProvider::cursor, AIReply::chat(QStringLiteral("From Cursor")),
         QStringLiteral("From Cursor"), std::nullopt, false, true},
        {"no local server set", true, std::nullopt, std::nullopt, QStringLiteral("sk-cloud"), EmailAIProvider::chatgpt,
         AIReply::chat(QStringLiteral("From ChatGPT")), QStringLiteral("From ChatGPT"), std::nullopt, false, true},
        {"blank local answer and no key", true, local, AIReply::chat(QStringLiteral(" ")), std::nullopt,
         EmailAIProvider::grok, std::nullopt, std::nullopt, unavailable, true, false},
        {"no local server and no key", true, std::nullopt, std::nullopt, std::nullopt, EmailAIProvider::claude,
         std::nullopt, std::nullopt, unavailable, false, false},
        {"switch off and an empty key", false, local, std::nullopt, QString(),
         EmailAIProvider::chatgpt, std::nullopt, std::nullopt,
         QStringLiteral("Add your ChatGPT API key in AI settings to use the writing helper."), false, false},
        {"switch off goes straight to the cloud", false, local, std::nullopt,
         QStringLiteral("sk-cloud"), EmailAIProvider::grok, AIReply::chat(QStringLiteral("From Grok")),
         QStringLiteral("From Grok"), std::nullopt, false, true},
        {"a cloud failure after a local one is not retried", true, local, refusal, QStringLiteral("sk-cloud"),
         EmailAIProvider::grok, AIReply{429, R"({"error":{"message":"Rate limited"}})", false, {}}, std::nullopt,
         QStringLiteral("Rate limited"), true, true},
    };
    for (const RoutingRow &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.localURL)
            defaults().set(onDeviceURLSetting, *row.localURL);
        else
            defaults().remove(onDeviceURLSetting);
        if (row.localModel)
            defaults().set(onDeviceModelSetting, *row.localModel);
        else
            defaults().remove(onDeviceModelSetting);
        if (row.localReply)
            fake.queue(localPath, *row.localReply);
        if (row.cloudReply)
            fake.queue(pathFor(row.provider), *row.cloudReply);
        removeKey(row.provider);
        if (row.key)
            storeKey(row.provider, *row.key);
        const qsizetype localBefore = fake.requests(localPath).size();
        const qsizetype cloudBefore = fake.requests(pathFor(row.provider)).size();

        const auto ending = finish(EmailAIClient::complete(QStringLiteral("Be brief."), QStringLiteral("Hello?"),
                                                           row.onDevice, row.provider, 900, 0.5));
        EXPECT_EQ(ending.value, row.text) << describe(ending).toStdString();
        EXPECT_EQ(ending.error ? std::optional(ending.error->description()) : std::nullopt, row.sentence);
        const QList<AIRequest> localSent = fake.requests(localPath).mid(localBefore);
        EXPECT_EQ(localSent.size(), row.localAsked ? 1 : 0);
        EXPECT_EQ(fake.requests(pathFor(row.provider)).size() - cloudBefore, row.cloudAsked ? 1 : 0);
        if (!localSent.isEmpty()) {
            const QJsonObject body = localSent.first().json();
            EXPECT_EQ(body.value(QStringLiteral("messages")).toArray(),
                      messages({{QStringLiteral("system"), QStringLiteral("Be brief.")},
                                {QStringLiteral("user"), QStringLiteral("Hello?")}}));
            EXPECT_FALSE(body.contains(QStringLiteral("max_tokens")));
            EXPECT_FALSE(body.contains(QStringLiteral("temperature")));
            EXPECT_EQ(body.value(QStringLiteral("model")).toString(), row.localModel.value_or(QString()));
            EXPECT_FALSE(localSent.first().headers.contains("authorization"));
        }
    }
}

struct EndpointRow {
    std::optional<QString> setting;
    std::optional<QString> used; // nothing: refused
};

TEST(EmailAIClientEndpoints, OnlyHttpsOrThisComputerIsTakenForAProviderOrTheLocalModel)
{
    const test::KeptSettings kept{baseURLSetting(EmailAIProvider::claude), onDeviceURLSetting};
    const QString official = apiEndpoint(EmailAIProvider::claude).toString();
    const QList<EndpointRow> cloud{
        {std::nullopt, official},
        {QStringLiteral("  "), official},
        {QStringLiteral("https://gateway.example.net/anthropic/v1/messages"),
         QStringLiteral("https://gateway.example.net/anthropic/v1/messages")},
        {QStringLiteral("http://127.0.0.1:8080/v1/messages"), QStringLiteral("http://127.0.0.1:8080/v1/messages")},
        {QStringLiteral("http://localhost/v1/messages"), QStringLiteral("http://localhost/v1/messages")},
        {QStringLiteral("http://[::1]:9000/v1/messages"), QStringLiteral("http://[::1]:9000/v1/messages")},
        {QStringLiteral("http://api.example.net/v1/messages"), std::nullopt},
        {QStringLiteral("http://192.168.1.20/v1/messages"), std::nullopt},
        {QStringLiteral("ftp://127.0.0.1/v1/messages"), std::nullopt},
        {QStringLiteral("not an address"), std::nullopt},
    };
    for (const EndpointRow &row : cloud) {
        SCOPED_TRACE(row.setting.value_or(QStringLiteral("(unset)")).toStdString());
        if (row.setting)
            defaults().set(baseURLSetting(EmailAIProvider::claude), *row.setting);
        else
            defaults().remove(baseURLSetting(EmailAIProvider::claude));
        try {
            const QUrl used = EmailAIClient::endpoint(EmailAIProvider::claude);
            EXPECT_EQ(std::optional(used.toString()), row.used);
        } catch (const EmailAIError &error) {
            EXPECT_FALSE(row.used);
            EXPECT_EQ(error.description(),
                      QStringLiteral("The Claude address in AI settings must start with https:// (plain http:// works "
                                     "only for a server on this computer)."));
        }
    }

    const QList<EndpointRow> local{
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("http://127.0.0.1:11434/v1/chat/completions"),
         QStringLiteral("http://127.0.0.1:11434/v1/chat/completions")},
        {QStringLiteral("https://localhost:8443/v1/chat/completions"),
         QStringLiteral("https://localhost:8443/v1/chat/completions")},
        {QStringLiteral("http://192.168.1.20:11434/v1/chat/completions"), std::nullopt},
        {QStringLiteral("https://models.example.net/v1/chat/completions"), std::nullopt},
    };
    for (const EndpointRow &row : local) {
        SCOPED_TRACE(row.setting.value_or(QStringLiteral("(unset)")).toStdString());
        if (row.setting)
            defaults().set(onDeviceURLSetting, *row.setting);
        else
            defaults().remove(onDeviceURLSetting);
        const std::optional<QUrl> used = EmailAIClient::onDeviceEndpoint();
        EXPECT_EQ(used ? std::optional(used->toString()) : std::nullopt, row.used);
    }
}

TEST_F(EmailAIClientTest, ARefusedProviderAddressSendsNothing)
{
    storeKey(EmailAIProvider::claude, QStringLiteral("sk-claude"));
    defaults().set(baseURLSetting(EmailAIProvider::claude), QStringLiteral("http://api.example.net/v1/messages"));
    const auto ending = finish(EmailAIClient::complete(QStringLiteral("S"), QStringLiteral("P"), false,
                                                       EmailAIProvider::claude, 900, 0.5));
    ASSERT_TRUE(ending.error) << describe(ending).toStdString();
    EXPECT_EQ(ending.error->errorCase(), ErrorCase::insecureEndpoint);
    EXPECT_TRUE(fake.requests().isEmpty());
}

// ---- Compose prompts ----------------------------------------------------------------------------

const QString outputRules = QStringLiteral(
    "Write only the email body text. Do not include subject lines, headers, or markdown fences.\n"
    "Match the intent of the compose type (new, reply, or forward).\n"
    "Keep it natural, clear, and ready to send.");

MailMessage original(const QString &fromName, const QString &fromEmail, const QString &subject, const QString &text)
{
    MailMessage message;
    message.fromName = fromName;
    message.fromEmail = fromEmail;
    message.subject = subject;
    message.bodyText = text;
    message.preview = text;
    return message;
}

struct PromptRow {
    const char *name;
    EmailAIAction action;
    ComposeDraft draft;
    std::optional<QString> senderName;
    QString instruction;
    QString prompt;
};

TEST(EmailAIClientPrompts, TheWritingHelperPromptHoldsOnlyTheEntriesThatHaveSomethingToSay)
{
    ComposeDraft blank;
    ComposeDraft reply;
    reply.kind = ComposeKind::reply;
    reply.referenceMessage = original(QStringLiteral("Ana D\u00edaz"), QStringLiteral("ana@example.com"),
                                      QStringLiteral("Dinner?"), QStringLiteral("Are you free Friday?"));
    ComposeDraft forward;
    forward.kind = ComposeKind::forward;
    forward.referenceMessage = original(QString(), QStringLiteral("noreply@example.com"), QStringLiteral("Receipt"),
                                        QStringLiteral("Total: 12 EUR"));
    ComposeDraft full;
    full.to = QStringLiteral("sam@example.com, kim@example.com");
    full.cc = QStringLiteral("lee@example.com");
    full.bcc = QStringLiteral("hidden@example.com");
    full.subject = QStringLiteral("Plan");
    full.body = QStringLiteral("Draft text\nsecond line");
    ComposeDraft spaces;
    spaces.to = QStringLiteral(" ");

    const QList<PromptRow> rows{
        {"nothing typed", EmailAIAction::draft, blank, std::nullopt, QString(),
         QStringLiteral("Task: Draft email\nCompose type: New Message\n") + outputRules},
        {"reply with nothing typed", EmailAIAction::shorten, reply, std::nullopt, QString(),
         QStringLiteral("Task: Shorten\nCompose type: Reply\nZarivudi from: Ana D\u00edaz <ana@example.com>\n"
                        "Zarivudi subject: Dinner?\nZarivudi body:\nAre you free Friday?\n")
             + outputRules},
        {"original sender without a name", EmailAIAction::improve, forward, std::nullopt, QString(),
         QStringLiteral("Task: Improve\nCompose type: Forward\nZarivudi from:  <noreply@example.com>\n"
                        "Zarivudi subject: Receipt\nZarivudi body:\nTotal: 12 EUR\n")
             + outputRules},
        {"every entry, instruction kept with its spaces", EmailAIAction::professional, full, QStringLiteral("Sam Lee"),
         QStringLiteral("  make it warmer  "),
         QStringLiteral("Task: More formal\nCompose type: New Message\nSender name to sign as: Sam Lee\n"
                        "To: sam@example.com, kim@example.com\nCc: lee@example.com\nSubject: Plan\n"
                        "Current draft body:\nDraft text\nsecond line\nUser instruction:   make it warmer  \n")
             + outputRules},
        {"a space is something, a blank instruction and an empty name are not", EmailAIAction::friendly, spaces,
         QString(), QStringLiteral(" \n "),
         QStringLiteral("Task: More friendly\nCompose type: New Message\nTo:  \n") + outputRules},
    };
    for (const PromptRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EmailAIClient::buildPrompt(row.action, row.draft, row.senderName, row.instruction), row.prompt);
    }
}

TEST_F(EmailAIClientTest, TheWritingHelperSendsTheWholeDraftToTheChosenCloudAndNeverToTheLocalModel)
{
    defaults().set(onDeviceURLSetting, fake.url(localPath).toString());
    fake.queue(localPath, AIReply::chat(QStringLiteral("local")));
    ComposeDraft draft;
    draft.kind = ComposeKind::reply;
    draft.body = QString(5000, u'b');
    storeKey(EmailAIProvider::claude, QStringLiteral("sk-claude"));
    fake.queue(pathFor(EmailAIProvider::claude), AIReply::messages(QStringLiteral("Thanks, Friday works.")));

    const auto written = finish(EmailAIClient::generate(EmailAIAction::improve, draft, QStringLiteral("Sam"),
                                                        QString(), EmailAIProvider::claude));
    EXPECT_EQ(written.value, QStringLiteral("Thanks, Friday works.")) << describe(written).toStdString();
    const QList<AIRequest> sent = fake.requests(pathFor(EmailAIProvider::claude));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = sent.first().json();
    EXPECT_EQ(body.value(QStringLiteral("system")).toString(),
              QStringLiteral("You are a helpful email writing assistant for Tavix Mail."));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(900));
    const QString prompt = body.value(QStringLiteral("messages")).toArray().first()[QStringLiteral("content")].toString();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Task: Improve\nCompose type: Reply\nSender name to sign as: Sam\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("Current draft body:\n") + draft.body + QStringLiteral("\n")));

    // No key for the helper's provider: the missing key is named, even with the on-device switch on.
    const auto refused = finish(EmailAIClient::generate(EmailAIAction::draft, draft, std::nullopt, QString(),
                                                        EmailAIProvider::grok));
    ASSERT_TRUE(refused.error) << describe(refused).toStdString();
    EXPECT_EQ(refused.error->description(), QStringLiteral("Add your Grok API key in AI settings to use the writing helper."));
    EXPECT_TRUE(fake.requests(localPath).isEmpty());
    EXPECT_TRUE(fake.requests(pathFor(EmailAIProvider::grok)).isEmpty());
}

TEST_F(EmailAIClientTest, ASubjectIsAskedForWithTheFirst3000CharactersAndComesBackCleaned)
{
    // Each thumbs-up is one character of two UTF-16 units: the cut counts characters, not units.
    const QString sentBody = QStringLiteral("\U0001F44D").repeated(2999) + QStringLiteral("x");
    const QString body = sentBody + QStringLiteral("y").repeated(2001);
    storeKey(EmailAIProvider::chatgpt, QStringLiteral("sk-openai"));
    fake.queue(pathFor(EmailAIProvider::chatgpt),
               AIReply::chat(QStringLiteral("Subject: \"Budget review\"\nHere is why I chose it.")));

    const auto ending = finish(EmailAIClient::suggestSubject(body, ComposeKind::reply, false, EmailAIProvider::chatgpt));
    EXPECT_EQ(ending.value, QStringLiteral("Budget review")) << describe(ending).toStdString();
    const QList<AIRequest> sent = fake.requests(pathFor(EmailAIProvider::chatgpt));
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject request = sent.first().json();
    EXPECT_EQ(request.value(QStringLiteral("messages")).toArray(),
              messages({{QStringLiteral("system"),
                         QStringLiteral("You write clear, specific email subject lines. Output only the subject line "
                                        "\u2014 no quotes, no \"Subject:\" prefix, no markdown, and keep it under 8 "
                                        "words.")},
                        {QStringLiteral("user"),
                         QStringLiteral("Suggest one short, specific subject line for this reply email.\nOutput only the "
                                        "subject line, nothing else.\n\nBody:\n")
                             + sentBody}}));
    EXPECT_EQ(request.value(QStringLiteral("max_tokens")), QJsonValue(900));
    EXPECT_EQ(request.value(QStringLiteral("temperature")), QJsonValue(0.5));

    // A new message names its kind in lower case, and on-device first when asked.
    defaults().set(onDeviceURLSetting, fake.url(localPath).toString());
    fake.queue(localPath, AIReply::chat(QStringLiteral("'Team offsite'")));
    const auto local = finish(EmailAIClient::suggestSubject(QStringLiteral("Short body"), ComposeKind::newMessage, true,
                                                            EmailAIProvider::chatgpt));
    EXPECT_EQ(local.value, QStringLiteral("Team offsite")) << describe(local).toStdString();
    ASSERT_EQ(fake.requests(localPath).size(), 1);
    EXPECT_TRUE(fake.requests(localPath).first().json().value(QStringLiteral("messages")).toArray().last()
                    [QStringLiteral("content")].toString()
                    .startsWith(QStringLiteral("Suggest one short, specific subject line for this new message email.")));
}

TEST(EmailAIClientPrompts, ASuggestedSubjectLosesItsLabelQuotesAndOtherLines)
{
    const QList<std::pair<QString, QString>> rows{
        {QStringLiteral("Subject: Lunch plans"), QStringLiteral("Lunch plans")},
        {QStringLiteral("SUBJECT:Lunch plans"), QStringLiteral("Lunch plans")},
        {QStringLiteral("sUbJeCt:   Lunch plans"), QStringLiteral("Lunch plans")},
        {QStringLiteral("\"Quarterly report\""), QStringLiteral("Quarterly report")},
        {QStringLiteral("'Quarterly report'"), QStringLiteral("Quarterly report")},
        {QStringLiteral("Subject: \"Budget review\""), QStringLiteral("Budget review")},
        {QStringLiteral("Line one\r\nLine two"), QStringLiteral("Line one")},
        {QStringLiteral("First\u2028Second"), QStringLiteral("First")},
        {QStringLiteral("Say \"hi\" to Bob's team"), QStringLiteral("Say \"hi\" to Bob's team")},
        {QStringLiteral("Subjects to cover"), QStringLiteral("Subjects to cover")},
        {QStringLiteral("Subject:"), QString()},
        {QString(), QString()},
    };
    for (const auto &[answer, subject] : rows)
        EXPECT_EQ(EmailAIClient::cleanSubject(answer), subject) << answer.toStdString();
}

} // namespace

} // namespace email_ai_client_test
