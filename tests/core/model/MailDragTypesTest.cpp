#include "core/model/MailDragTypes.h"

#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

namespace mail_drag_types_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

TEST(MailDragTypes, ExportTheirStringAndImportAnyText)
{
    const MailMessageDrag message = MailMessageDrag::message(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:42"));
    EXPECT_EQ(message.transferText(), QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:42"));
    EXPECT_EQ(MailMessageDrag::fromTransferText(message.transferText()), message);

    // Text from another application becomes a payload too; it just names no message.
    const QString sentence = QStringLiteral("Lunch at noon? ");
    EXPECT_EQ(MailMessageDrag::fromTransferText(sentence).messageId, sentence);

    const SidebarSectionDrag section = SidebarSectionDrag::named(QStringLiteral("buckets"));
    EXPECT_EQ(SidebarSectionDrag::fromTransferText(section.transferText()), section);
}

TEST(MailDragTypes, CategoryIdsTravelUpperCase)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e"));
    const BucketCategoryDrag drag = BucketCategoryDrag::category(id);
    EXPECT_EQ(drag.transferText(), QStringLiteral("0C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E"));
    EXPECT_EQ(BucketCategoryDrag::fromTransferText(drag.transferText()), drag);
    EXPECT_NE(BucketCategoryDrag::fromTransferText(QStringLiteral("0c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e")), drag);
}

TEST(MailDragTypes, EqualPayloadsHashAlike)
{
    const MailMessageDrag a = MailMessageDrag::message(QStringLiteral("demo-1"));
    const MailMessageDrag b = MailMessageDrag::fromTransferText(QStringLiteral("demo-1"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));
    EXPECT_NE(a, MailMessageDrag::message(QStringLiteral("demo-2")));
}

TEST(MailDragTypes, JsonFormIsOneRequiredKeyNamedLikeTheField)
{
    const MailMessageDrag message = MailMessageDrag::message(QStringLiteral("demo-1"));
    EXPECT_EQ(message.toJson(), QJsonObject({{QStringLiteral("messageId"), QStringLiteral("demo-1")}}));
    EXPECT_EQ(MailMessageDrag::fromJson(message.toJson()), message);

    const BucketCategoryDrag category = BucketCategoryDrag::category(QUuid::createUuid());
    EXPECT_THAT(category.toJson().keys(), ElementsAre(QStringLiteral("categoryId")));
    EXPECT_EQ(BucketCategoryDrag::fromJson(category.toJson()), category);

    const SidebarSectionDrag section = SidebarSectionDrag::named(QStringLiteral("tools"));
    EXPECT_THAT(section.toJson().keys(), ElementsAre(QStringLiteral("section")));
    EXPECT_EQ(SidebarSectionDrag::fromJson(section.toJson()), section);

    EXPECT_THROW(MailMessageDrag::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("demo-1")}}), StoredFormError);
    EXPECT_THROW(SidebarSectionDrag::fromJson(QJsonObject{{QStringLiteral("section"), 3}}), StoredFormError);
    EXPECT_THROW(BucketCategoryDrag::fromJson(QJsonValue(QStringLiteral("categoryId"))), StoredFormError);
}

} // namespace

} // namespace mail_drag_types_test
