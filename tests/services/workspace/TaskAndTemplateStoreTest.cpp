#include "services/workspace/TaskStore.h"
#include "services/workspace/TemplateStore.h"

#include "AppFolderFiles.h"
#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace task_and_template_store_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

// What the shared tests need to know of each store.
struct Tasks {
    using Record = TavixTask;
    static QString fileName() { return QStringLiteral("tasks.json"); }
    static QList<TavixTask> load() { return TaskStore::load(); }
    static void save(const QList<TavixTask> &tasks) { TaskStore::save(tasks); }
    static bool refusedOverwrite() { return TaskStore::refusedOverwrite(); }
    static std::optional<QString> loadProblem() { return TaskStore::loadProblem(); }
    static QString sentence() { return QStringLiteral("Couldn't read saved tasks. The tasks file was left unchanged."); }
    static QStringList requiredKeys() { return {"id", "title", "done", "createdAt"}; }
    static QJsonObject wrongType() { return {{QStringLiteral("done"), QStringLiteral("yes")}}; }

    static TavixTask sample(const QString &title)
    {
        return TavixTask{.id = QUuid::createUuid(),
                         .title = title,
                         .done = true,
                         .dueDate = Date::fromReferenceSeconds(760000000.000123),
                         .linkedMessageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42"),
                         .linkedSubject = QStringLiteral("Invoice"),
                         .createdAt = Date::fromReferenceSeconds(759999999.987654321)};
    }
};

struct Templates {
    using Record = MailTemplate;
    static QString fileName() { return QStringLiteral("templates.json"); }
    static QList<MailTemplate> load() { return TemplateStore::load(); }
    static void save(const QList<MailTemplate> &templates) { TemplateStore::save(templates); }
    static bool refusedOverwrite() { return TemplateStore::refusedOverwrite(); }
    static std::optional<QString> loadProblem() { return TemplateStore::loadProblem(); }
    static QString sentence() { return QStringLiteral("Couldn't read saved templates. The templates file was left unchanged."); }
    static QStringList requiredKeys() { return {"id", "name", "subject", "body"}; }
    static QJsonObject wrongType() { return {{QStringLiteral("name"), 5}}; }

    static MailTemplate sample(const QString &name)
    {
        return MailTemplate{QUuid::createUuid(), name, QStringLiteral("Re: your order"), QStringLiteral("Thanks,\n\nAda")};
    }
};

template <typename Store>
class WorkspaceFileStoreTest : public testing::Test {
protected:
    static QString file() { return storePath(Store::fileName()); }

    static QByteArray array(const QList<QJsonObject> &objects)
    {
        QJsonArray result;
        for (const QJsonObject &object : objects)
            result.append(object);
        return QJsonDocument(result).toJson(QJsonDocument::Compact);
    }

    void SetUp() override
    {
        removeStoreFile(file());
        Store::load(); // no file: lifts any refusal an earlier test left
    }
    void TearDown() override { removeStoreFile(file()); }
};

using Stores = testing::Types<Tasks, Templates>;
TYPED_TEST_SUITE(WorkspaceFileStoreTest, Stores);

TYPED_TEST(WorkspaceFileStoreTest, MissingFileLoadsEmptyAndMakesOnlyTheFolder)
{
    ASSERT_TRUE(QDir(AppSupport::rootDirectory()).removeRecursively());
    EXPECT_THAT(TypeParam::load(), IsEmpty());
    EXPECT_FALSE(TypeParam::refusedOverwrite());
    EXPECT_EQ(TypeParam::loadProblem(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(this->file()));
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);
}

TYPED_TEST(WorkspaceFileStoreTest, WholeListRoundTripsInOrderWithoutReordering)
{
    const auto first = TypeParam::sample(QStringLiteral("b"));
    const auto second = TypeParam::sample(QStringLiteral("a"));
    TypeParam::save({first, second, first}); // duplicates are the caller's business
    EXPECT_THAT(TypeParam::load(), ElementsAre(first, second, first));
    EXPECT_FALSE(readFile(this->file()).contains('\n'));
    EXPECT_EQ(permissionsOf(this->file()), 0600u);

    TypeParam::save({});
    EXPECT_EQ(readFile(this->file()), "[]");
    EXPECT_THAT(TypeParam::load(), IsEmpty());
    EXPECT_FALSE(TypeParam::refusedOverwrite());
}

TYPED_TEST(WorkspaceFileStoreTest, UnknownKeysInEveryElementAreIgnored)
{
    const auto first = TypeParam::sample(QStringLiteral("one"));
    const auto second = TypeParam::sample(QStringLiteral("two"));
    QJsonObject a = first.toJson();
    QJsonObject b = second.toJson();
    a.insert(QStringLiteral("colour"), QStringLiteral("red"));
    b.insert(QStringLiteral("priority"), QJsonObject{{QStringLiteral("level"), 3}});
    writeFile(this->file(), this->array({a, b}));
    EXPECT_THAT(TypeParam::load(), ElementsAre(first, second));
}

TYPED_TEST(WorkspaceFileStoreTest, UnreadableFileIsLeftByteForByteUntilALoadSucceeds)
{
    const QJsonObject good = TypeParam::sample(QStringLiteral("good")).toJson();
    struct Case {
        QString description;
        QByteArray content;
    };
    QList<Case> cases{{QStringLiteral("zero bytes"), QByteArray()},
                      {QStringLiteral("not JSON"), QByteArray("tasks, or templates")},
                      {QStringLiteral("truncated"), this->array({good}).chopped(3)},
                      {QStringLiteral("an object"), QByteArray("{}")},
                      {QStringLiteral("null element"), QByteArray("[null]")}};
    for (const QString &key : TypeParam::requiredKeys()) {
        QJsonObject lacking = good;
        lacking.remove(key);
        cases.append({QStringLiteral("second element lacks ") + key, this->array({good, lacking})});
    }
    QJsonObject wrong = good;
    const QJsonObject wrongValues = TypeParam::wrongType();
    for (auto entry = wrongValues.begin(); entry != wrongValues.end(); ++entry)
        wrong.insert(entry.key(), entry.value());
    cases.append({QStringLiteral("value of the wrong type"), this->array({good, wrong})});

    for (const Case &unreadable : cases) {
        SCOPED_TRACE(unreadable.description.toStdString());
        writeFile(this->file(), unreadable.content);
        EXPECT_THAT(TypeParam::load(), IsEmpty());
        EXPECT_TRUE(TypeParam::refusedOverwrite());
        EXPECT_THAT(TypeParam::loadProblem(), Optional(TypeParam::sentence()));
        TypeParam::save({TypeParam::sample(QStringLiteral("new"))});
        TypeParam::save({});
        EXPECT_EQ(readFile(this->file()), unreadable.content);
    }

    // The user's repair is read, and saving works again.
    writeFile(this->file(), this->array({good}));
    EXPECT_EQ(TypeParam::load().size(), 1);
    EXPECT_FALSE(TypeParam::refusedOverwrite());
    EXPECT_EQ(TypeParam::loadProblem(), std::nullopt);
    TypeParam::save({});
    EXPECT_EQ(readFile(this->file()), "[]");
}

TYPED_TEST(WorkspaceFileStoreTest, FolderInPlaceOfTheFileIsRefusedAndRemovingItLiftsTheRefusal)
{
    ASSERT_TRUE(QDir().mkpath(this->file()));
    EXPECT_THAT(TypeParam::load(), IsEmpty());
    EXPECT_TRUE(TypeParam::refusedOverwrite());
    TypeParam::save({TypeParam::sample(QStringLiteral("x"))});
    EXPECT_TRUE(QFileInfo(this->file()).isDir());

    removeStoreFile(this->file());
    EXPECT_THAT(TypeParam::load(), IsEmpty());
    EXPECT_FALSE(TypeParam::refusedOverwrite());
    const auto saved = TypeParam::sample(QStringLiteral("x"));
    TypeParam::save({saved});
    EXPECT_THAT(TypeParam::load(), ElementsAre(saved));
}

TYPED_TEST(WorkspaceFileStoreTest, FailedWriteKeepsThePreviousFile)
{
    const auto kept = TypeParam::sample(QStringLiteral("kept"));
    TypeParam::save({kept});
    {
        FileWritesFail failing;
        TypeParam::save({TypeParam::sample(QStringLiteral("lost"))});
    }
    EXPECT_THAT(TypeParam::load(), ElementsAre(kept));
}

class TaskStoreTest : public WorkspaceFileStoreTest<Tasks> {};

TEST_F(TaskStoreTest, TaskWithoutDueDateOrLinkOmitsThoseKeysAndNullsReadAsAbsent)
{
    const TavixTask plain{.id = QUuid::createUuid(),
                          .title = QStringLiteral("Call Ada"),
                          .createdAt = Date::fromReferenceSeconds(1)};
    const QJsonObject written = plain.toJson();
    for (const char *key : {"dueDate", "linkedMessageId", "linkedSubject"})
        EXPECT_FALSE(written.contains(QLatin1String(key))) << key;
    EXPECT_EQ(written.value(QStringLiteral("done")), QJsonValue(false));

    QJsonObject withNulls = written;
    for (const char *key : {"dueDate", "linkedMessageId", "linkedSubject"})
        withNulls.insert(QLatin1String(key), QJsonValue::Null);
    writeFile(file(), array({withNulls}));
    EXPECT_THAT(TaskStore::load(), ElementsAre(plain));
}

TEST_F(TaskStoreTest, HandWrittenFileReadsEveryKey)
{
    writeFile(file(), R"([{"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","title":"Pay invoice","done":true,)"
                      R"("dueDate":757382400.5,"linkedMessageId":"<m@x>","linkedSubject":"Invoice","createdAt":-1.25}])");
    EXPECT_THAT(TaskStore::load(),
                ElementsAre(TavixTask{.id = QUuid(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")),
                                      .title = QStringLiteral("Pay invoice"),
                                      .done = true,
                                      .dueDate = Date::fromReferenceSeconds(757382400.5),
                                      .linkedMessageId = QStringLiteral("<m@x>"),
                                      .linkedSubject = QStringLiteral("Invoice"),
                                      .createdAt = Date::fromReferenceSeconds(-1.25)}));
}

class TemplateStoreTest : public WorkspaceFileStoreTest<Templates> {};

TEST_F(TemplateStoreTest, HandWrittenFileReadsEveryKey)
{
    writeFile(file(), R"([{"body":"Hi,\n\nthanks.","subject":"Thanks","name":"Thank you",)"
                      R"("id":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"}])");
    EXPECT_THAT(TemplateStore::load(),
                ElementsAre(MailTemplate{QUuid(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")),
                                         QStringLiteral("Thank you"), QStringLiteral("Thanks"),
                                         QStringLiteral("Hi,\n\nthanks.")}));
}

} // namespace

} // namespace task_and_template_store_test
