#include "core/model/AttachmentLimits.h"

#include <gmock/gmock.h>

#include <QLocale>

#include <limits>

namespace attachment_limits_test {

namespace AttachmentLimits = tavix::AttachmentLimits;
using testing::Optional;

namespace {

// The sentences carry the cap as an English-locale user sees it.
class AttachmentLimitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_locale); }

private:
    QLocale m_locale;
};

TEST_F(AttachmentLimitsTest, AFileOfExactlyTheCapPassesAndOneByteMoreIsRefusedByName)
{
    EXPECT_EQ(AttachmentLimits::validateFile(QByteArray(26'214'400, 'x'), QStringLiteral("scan.pdf")), std::nullopt);
    EXPECT_THAT(AttachmentLimits::validateFile(QByteArray(26'214'401, 'x'), QStringLiteral("scan.pdf")),
                Optional(QStringLiteral("scan.pdf exceeds 26.2 MB.")));
    EXPECT_EQ(AttachmentLimits::validateFileSize(26'214'400, QStringLiteral("big.iso")), std::nullopt);
    EXPECT_THAT(AttachmentLimits::validateFileSize(std::numeric_limits<qint64>::max(), QStringLiteral("big.iso")),
                Optional(QStringLiteral("big.iso exceeds 26.2 MB.")));
}

TEST_F(AttachmentLimitsTest, TheTotalMayReachTheCapButNotPassIt)
{
    EXPECT_EQ(AttachmentLimits::validateTotal(26'000'000, 214'400), std::nullopt);
    const auto refused = Optional(QStringLiteral("Attachments exceed 26.2 MB total."));
    EXPECT_THAT(AttachmentLimits::validateTotal(26'000'000, 214'401), refused);
    // A sum beyond 64 bits must not wrap around into a small number that passes.
    EXPECT_THAT(AttachmentLimits::validateTotal(std::numeric_limits<qint64>::max(), 1), refused);
}

TEST_F(AttachmentLimitsTest, SizesAreWrittenInDecimalUnits)
{
    EXPECT_EQ(AttachmentLimits::formattedSize(AttachmentLimits::perFileCap), QStringLiteral("26.2 MB"));
}

TEST(AttachmentLimits, AllowsTheCommonTypesAndEveryImageInAnyCase)
{
    for (const char *type : {"IMAGE/SVG+XML", "Application/PDF", "text/csv", "image/x-icon",
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"})
        EXPECT_TRUE(AttachmentLimits::isAllowed(QString::fromLatin1(type))) << type;
    for (const char *type : {"application/x-msdownload", "application/octet-stream", "video/mp4", ""})
        EXPECT_FALSE(AttachmentLimits::isAllowed(QString::fromLatin1(type))) << type;
    EXPECT_EQ(AttachmentLimits::imageMimeTypes().size(), 10);
    EXPECT_EQ(AttachmentLimits::commonMimeTypes().size(), 20);
    EXPECT_TRUE(AttachmentLimits::commonMimeTypes().contains(AttachmentLimits::imageMimeTypes()));
}

struct MimeCase {
    const char *path;
    const char *type;
};

void PrintTo(const MimeCase &row, std::ostream *out) { *out << row.path; }

class AttachmentMimeType : public testing::TestWithParam<MimeCase> {};

TEST_P(AttachmentMimeType, ComesFromTheExtensionAlone)
{
    EXPECT_EQ(AttachmentLimits::mimeType(QString::fromUtf8(GetParam().path)), QString::fromLatin1(GetParam().type));
}

INSTANTIATE_TEST_SUITE_P(Files, AttachmentMimeType,
                         testing::Values(MimeCase{"/home/u/Photo.JPG", "image/jpeg"},
                                         MimeCase{"report.pdf", "application/pdf"},
                                         MimeCase{"table.csv", "text/csv"},
                                         MimeCase{"bundle.zip", "application/zip"},
                                         MimeCase{"notes.txt", "text/plain"},
                                         MimeCase{"no-extension", "application/octet-stream"},
                                         MimeCase{"README", "application/octet-stream"},
                                         MimeCase{"odd.qqqzzz", "application/octet-stream"}));

TEST(AttachmentLimits, ThePickerOffersTheListedKindsInOrderEndingWithAnyFile)
{
    QStringList names;
    for (const QMimeType &type : AttachmentLimits::pickableTypes())
        names.append(type.name());
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(names.last(), QStringLiteral("application/octet-stream"));
    EXPECT_LT(names.indexOf(QStringLiteral("image/png")), names.indexOf(QStringLiteral("application/pdf")));
    EXPECT_LT(names.indexOf(QStringLiteral("application/pdf")), names.indexOf(QStringLiteral("application/json")));
}

} // namespace

} // namespace attachment_limits_test
