#include "services/workspace/TarnBotRosterStore.h"

#include "core/base/StoredJson.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarn_bot_roster_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::Optional;

namespace {

const QString rosterKey = QStringLiteral("tavixmail.tarnBots");
const QString selectedKey = QStringLiteral("tavixmail.tarnBot.selectedId");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

class TarnBotRosterStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        defaults().remove(rosterKey);
        defaults().remove(selectedKey);
    }
};

void expectFreshDefaultBot(const QList<TarnBotTarget> &roster)
{
    ASSERT_EQ(roster.size(), 1);
    EXPECT_EQ(roster.first().name, QStringLiteral("Chief of Staff"));
    EXPECT_EQ(roster.first().email, QString());
    EXPECT_EQ(roster.first().appAgentId, std::nullopt);
    EXPECT_FALSE(roster.first().canSend());
    EXPECT_FALSE(roster.first().canOpenInApp());
}

TEST_F(TarnBotRosterStoreTest, FirstLoadStoresAndSelectsTheDefaultBotWhichLaterLoadsKeep)
{
    const QList<TarnBotTarget> first = TarnBotRosterStore::load();
    expectFreshDefaultBot(first);
    EXPECT_THAT(TarnBotRosterStore::selectedId(), Optional(first.first().id));
    EXPECT_EQ(defaults().stringValue(selectedKey), json::uuidString(first.first().id));
    EXPECT_EQ(TarnBotRosterStore::load(), first);
}

TEST_F(TarnBotRosterStoreTest, SavingAnEmptyRosterMakesTheNextLoadStartAfresh)
{
    const QUuid firstId = TarnBotRosterStore::load().first().id;
    TarnBotRosterStore::save({});
    const QList<TarnBotTarget> again = TarnBotRosterStore::load();
    expectFreshDefaultBot(again);
    EXPECT_NE(again.first().id, firstId);
    EXPECT_THAT(TarnBotRosterStore::selectedId(), Optional(again.first().id));
    EXPECT_EQ(TarnBotRosterStore::load(), again);
}

TEST_F(TarnBotRosterStoreTest, RosterRoundTripsInOrderAndOmitsAnAbsentAgentId)
{
    const TarnBotTarget mailOnly{QUuid::createUuid(), QStringLiteral("Triage"), QStringLiteral("triage@bots.example")};
    const TarnBotTarget inApp{QUuid::createUuid(), QStringLiteral("Writer"), QString(), QStringLiteral("writer-2")};
    TarnBotRosterStore::save({inApp, mailOnly});
    EXPECT_THAT(TarnBotRosterStore::load(), ElementsAre(inApp, mailOnly));
    EXPECT_EQ(TarnBotRosterStore::selectedId(), std::nullopt); // a stored roster selects nothing

    const QJsonArray stored = json::parseArray(defaults().dataValue(rosterKey).value_or(QByteArray()));
    EXPECT_EQ(stored.at(0).toObject().value(QStringLiteral("appAgentId")), QJsonValue(QStringLiteral("writer-2")));
    EXPECT_FALSE(stored.at(1).toObject().contains(QStringLiteral("appAgentId")));
}

TEST_F(TarnBotRosterStoreTest, HandWrittenRosterWithNullAgentIdAndUnknownKeysReads)
{
    defaults().set(rosterKey, QByteArray(R"([{"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","name":"Ops","email":" ops@x.io ",)"
                                         R"("appAgentId":null,"colour":"teal"}])"));
    EXPECT_THAT(TarnBotRosterStore::load(),
                ElementsAre(TarnBotTarget{QUuid(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")), QStringLiteral("Ops"),
                                          QStringLiteral(" ops@x.io ")}));
}

struct UnreadableRoster {
    const char *description;
    QVariant value;
};

class TarnBotRosterUnreadableTest : public TarnBotRosterStoreTest, public testing::WithParamInterface<UnreadableRoster> {};

TEST_P(TarnBotRosterUnreadableTest, GivesADefaultBotButLeavesTheValueAndSelectionAlone)
{
    const QUuid selected = QUuid::createUuid();
    TarnBotRosterStore::setSelectedId(selected);
    defaults().setObject(rosterKey, GetParam().value);

    expectFreshDefaultBot(TarnBotRosterStore::load());
    EXPECT_EQ(defaults().object(rosterKey), GetParam().value);
    EXPECT_THAT(TarnBotRosterStore::selectedId(), Optional(selected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarnBotRosterUnreadableTest,
    testing::Values(UnreadableRoster{"notJson", QVariant(QByteArray("bots"))},
                    UnreadableRoster{"objectNotArray", QVariant(QByteArray("{}"))},
                    UnreadableRoster{"botWithoutEmail",
                                     QVariant(QByteArray(R"([{"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","name":"x"}])"))},
                    UnreadableRoster{"textNotData", QVariant(QStringLiteral("[]"))}),
    [](const auto &info) { return std::string(info.param.description); });

TEST_F(TarnBotRosterStoreTest, SelectionIsStoredUpperCaseAndAnythingButAUuidReadsAsNone)
{
    const QUuid id(QStringLiteral("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    TarnBotRosterStore::setSelectedId(id);
    EXPECT_EQ(defaults().stringValue(selectedKey), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_THAT(TarnBotRosterStore::selectedId(), Optional(id));

    defaults().set(selectedKey, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
    EXPECT_THAT(TarnBotRosterStore::selectedId(), Optional(id));
    for (const char *text : {"", "chief", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"}) {
        defaults().set(selectedKey, text);
        EXPECT_EQ(TarnBotRosterStore::selectedId(), std::nullopt) << text;
    }

    TarnBotRosterStore::setSelectedId(std::nullopt);
    EXPECT_FALSE(defaults().contains(selectedKey));
}

struct AgentIdCase {
    const char *description;
    std::optional<QString> agentId;
    bool canOpen;
};

class TarnBotAgentIdTest : public testing::TestWithParam<AgentIdCase> {};

TEST_P(TarnBotAgentIdTest, OnlyShortIdsOfLettersMarksNumbersUnderscoresAndHyphensOpen)
{
    const TarnBotTarget bot{QUuid::createUuid(), QStringLiteral("Bot"), QString(), GetParam().agentId};
    EXPECT_EQ(bot.canOpenInApp(), GetParam().canOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarnBotAgentIdTest,
    testing::Values(AgentIdCase{"lettersDigitsUnderscoresHyphens", QStringLiteral("agent_01-Ops"), true},
                    AgentIdCase{"surroundingSpacesTrimmed", QStringLiteral("  agent-7\n"), true},
                    AgentIdCase{"accentedAndNonLatin", QString::fromUtf8("Émile_日本語_٣"), true},
                    AgentIdCase{"combiningMark", QString::fromUtf8("e\u0301t\u0301"), true},
                    AgentIdCase{"128Letters", QString(128, QLatin1Char('a')), true},
                    AgentIdCase{"128CharactersWithCombiningMarks", QString::fromUtf8("e\u0301").repeated(128), true},
                    AgentIdCase{"129Letters", QString(129, QLatin1Char('a')), false},
                    AgentIdCase{"absent", std::nullopt, false},
                    AgentIdCase{"empty", QString(), false},
                    AgentIdCase{"blank", QStringLiteral(" \t\n"), false},
                    AgentIdCase{"innerSpace", QStringLiteral("a b"), false},
                    AgentIdCase{"dot", QStringLiteral("a.b"), false},
                    AgentIdCase{"slash", QStringLiteral("a/b"), false},
                    AgentIdCase{"urlPunctuation", QStringLiteral("a?x=1&y#z"), false},
                    AgentIdCase{"emoji", QString::fromUtf8("bot\U0001F916"), false},
                    AgentIdCase{"loneSurrogate", QString(QChar(0xD83D)) + QStringLiteral("a"), false}),
    [](const auto &info) { return std::string(info.param.description); });

struct EmailCase {
    const char *description;
    QString email;
    bool canSend;
    QString trimmed;
};

class TarnBotEmailTest : public testing::TestWithParam<EmailCase> {};

TEST_P(TarnBotEmailTest, SendsOnlyToATrimmedAddressWithAnAt)
{
    const TarnBotTarget bot{QUuid::createUuid(), QStringLiteral("Bot"), GetParam().email};
    EXPECT_EQ(bot.trimmedEmail(), GetParam().trimmed);
    EXPECT_EQ(bot.canSend(), GetParam().canSend);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TarnBotEmailTest,
    testing::Values(EmailCase{"empty", QString(), false, QString()},
                    EmailCase{"blank", QStringLiteral(" \n "), false, QString()},
                    EmailCase{"noAt", QStringLiteral("triage"), false, QStringLiteral("triage")},
                    EmailCase{"address", QStringLiteral("bot@x.io"), true, QStringLiteral("bot@x.io")},
                    EmailCase{"paddedAddress", QStringLiteral("\t bot@x.io \r\n"), true, QStringLiteral("bot@x.io")}),
    [](const auto &info) { return std::string(info.param.description); });

} // namespace

} // namespace tarn_bot_roster_store_test
