#include "core/model/MailMutation.h"

#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

#include <QJsonDocument>

namespace mail_mutation_test {

using tavix::MailFolder;
using tavix::MailMutation;
using tavix::MailMutationKind;
using tavix::StoredFormError;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

struct KindCase {
    MailMutationKind kind;
    const char *json;
};

void PrintTo(const KindCase &row, std::ostream *out) { *out << row.json; }

class MailMutationKindForm : public testing::TestWithParam<KindCase> {};

TEST_P(MailMutationKindForm, IsOneCaseKeyHoldingItsPayloadAndReadsBack)
{
    EXPECT_EQ(compact(GetParam().kind.toJson()), GetParam().json);
    EXPECT_EQ(MailMutationKind::fromJson(object(GetParam().json)), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailMutationKindForm,
                         testing::Values(KindCase{MailMutationKind::Seen{true}, R"({"seen":{"_0":true}})"},
                                         KindCase{MailMutationKind::Seen{false}, R"({"seen":{"_0":false}})"},
                                         KindCase{MailMutationKind::Flagged{false}, R"({"flagged":{"_0":false}})"},
                                         KindCase{MailMutationKind::Move{MailFolder::archive}, R"({"move":{"_0":"archive"}})"},
                                         KindCase{MailMutationKind::Move{MailFolder::mindful}, R"({"move":{"_0":"mindful"}})"},
                                         KindCase{MailMutationKind::Delete{true}, R"({"delete":{"permanent":true}})"},
                                         KindCase{MailMutationKind::Delete{false}, R"({"delete":{"permanent":false}})"}));

TEST(MailMutationKind, KeysThatNameNoCaseAreIgnored)
{
    EXPECT_EQ(MailMutationKind::fromJson(object(R"({"seen":{"_0":true},"note":1})")), MailMutationKind(MailMutationKind::Seen{true}));
    EXPECT_EQ(MailMutationKind::fromJson(object(R"({"delete":{"permanent":true,"_0":false}})")),
              MailMutationKind(MailMutationKind::Delete{true}));
}

class MailMutationKindCaseCount : public testing::TestWithParam<const char *> {};

TEST_P(MailMutationKindCaseCount, MustBeExactlyOne)
{
    try {
        MailMutationKind::fromJson(object(GetParam()));
        FAIL() << "decoded " << GetParam();
    } catch (const StoredFormError &error) {
        EXPECT_EQ(error.problem(), QStringLiteral("Invalid number of keys found, expected one."));
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, MailMutationKindCaseCount,
                         testing::Values("{}", R"({"archive":{"_0":true}})", R"({"seen":{"_0":true},"flagged":{"_0":true}})",
                                         R"({"move":{"_0":"trash"},"delete":{"permanent":false}})"));

class MailMutationKindPayload : public testing::TestWithParam<const char *> {};

TEST_P(MailMutationKindPayload, ThatIsMissingOrMistypedFails)
{
    EXPECT_THROW(MailMutationKind::fromJson(object(GetParam())), StoredFormError) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Objects, MailMutationKindPayload,
                         testing::Values(R"({"seen":{}})", R"({"seen":{"_0":1}})", R"({"seen":true})", R"({"seen":null})",
                                         R"({"flagged":{"value":true}})", R"({"move":{"_0":"Inbox"}})",
                                         R"({"move":{"_0":"spam"}})", R"({"delete":{"_0":true}})",
                                         R"({"delete":{"permanent":"true"}})"));

TEST(MailMutation, IsStoredWithFiveKeysAndUpperCaseIds)
{
    const MailMutation mutation{
        .id = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")),
        .accountId = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")),
        .messageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42"),
        .kind = MailMutationKind::Move{MailFolder::archive},
        .attempts = 3,
    };
    EXPECT_EQ(compact(mutation.toJson()),
              R"({"accountId":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","attempts":3,"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",)"
              R"("kind":{"move":{"_0":"archive"}},"messageId":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42"})");
    EXPECT_EQ(MailMutation::fromJson(mutation.toJson()), mutation);

    for (const char *key : {"id", "accountId", "messageId", "kind", "attempts"}) {
        QJsonObject incomplete = mutation.toJson();
        incomplete.remove(QString::fromLatin1(key));
        EXPECT_THROW(MailMutation::fromJson(incomplete), StoredFormError) << key;
    }
}

// A hold says "moved":false only for a move the server found nothing to move for; a journal
// written before that word (or holding a move the server made) reads as a move made.
TEST(MailMutation, AHoldKeepsWhetherTheServerMovedTheMessage)
{
    MailMutation mutation{
        .id = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")),
        .accountId = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")),
        .messageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42"),
        .kind = MailMutationKind::Move{MailFolder::archive},
        .held = tavix::MailMutationHold{MailFolder::archive, QStringLiteral("<a@b>")},
    };
    EXPECT_EQ(compact(mutation.toJson().value(QStringLiteral("held")).toObject()),
              R"({"folder":"archive","messageId":"<a@b>"})");
    EXPECT_TRUE(MailMutation::fromJson(mutation.toJson()).held->moved);

    mutation.held->moved = false;
    EXPECT_EQ(compact(mutation.toJson().value(QStringLiteral("held")).toObject()),
              R"({"folder":"archive","messageId":"<a@b>","moved":false})");
    EXPECT_EQ(MailMutation::fromJson(mutation.toJson()), mutation);
}

// The Message-ID kept with a change is stored only when known; a journal written without it
// reads as before.
TEST(MailMutation, KeepsTheMessagesMessageIdWhenKnown)
{
    MailMutation mutation{
        .id = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")),
        .accountId = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")),
        .messageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42"),
        .kind = MailMutationKind::Seen{true},
    };
    EXPECT_FALSE(mutation.toJson().contains(QStringLiteral("internetMessageId")));
    EXPECT_EQ(MailMutation::fromJson(mutation.toJson()).internetMessageId, std::nullopt);

    mutation.internetMessageId = QStringLiteral("<a@b>");
    EXPECT_EQ(mutation.toJson().value(QStringLiteral("internetMessageId")).toString(), QStringLiteral("<a@b>"));
    EXPECT_EQ(MailMutation::fromJson(mutation.toJson()), mutation);
}

TEST(MailMutation, EqualityCoversTheKindsPayload)
{
    MailMutation a{.id = QUuid::createUuid(), .kind = MailMutationKind::Seen{true}};
    MailMutation b = a;
    EXPECT_EQ(a, b);
    b.kind = MailMutationKind::Seen{false};
    EXPECT_NE(a, b);
    b.kind = MailMutationKind::Flagged{true};
    EXPECT_NE(a, b);
}

} // namespace

} // namespace mail_mutation_test
