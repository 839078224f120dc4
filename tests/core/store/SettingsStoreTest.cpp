/*
 * Checks how each setting is read from and written to its own defaults key. Choice settings are
 * stored as raw strings, and anything unrecognised reads as the default; the sync interval is
 * clamped to 1 through 60 on both load and save; switches are stored as booleans. The table tests
 * write raw values straight into the defaults and read them through a load function, while the
 * round-trip tests go through save first. The fixture clears the listed keys around each test,
 * since the defaults are shared by the whole process. The last test checks fixed texts and numbers
 * and needs no storage.
 */
#include "core/store/SettingsStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

namespace settings_store_test {

namespace SettingsStore = tavix::SettingsStore;
using namespace tavix;
using testing::Optional;

namespace {

// The fixture clears just these keys. A test that writes another one has to add it here, or its
// value stays behind for later tests.
const QStringList settingKeys{
    QStringLiteral("tavixmail.appearance"),     QStringLiteral("tavixmail.listDensity"),
    QStringLiteral("tavixmail.sidebarTextSize"), QStringLiteral("tavixmail.layoutMode"),
    QStringLiteral("tavixmail.trashRetention"), QStringLiteral("tavixmail.autoSyncMinutes"),
    QStringLiteral("tavixmail.showDockBadge"),  QStringLiteral("tavixmail.titleOnlyList"),
    QStringLiteral("tavixmail.demoOptIn"),      QStringLiteral("tavixmail.aiProvider"),
};

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const QString &key : settingKeys)
            defaults().remove(key);
    }
};

// Relies on SetUp having removed the keys. The dock badge is the one switch here that is on by
// default, so an absent key must not simply be read as false.
TEST_F(SettingsStoreTest, NoKeysReadAsTheDefaults)
{
    EXPECT_EQ(SettingsStore::loadAppearance(), AppAppearance::system);
    EXPECT_EQ(SettingsStore::loadListDensity(), MessageListDensity::comfortable);
    EXPECT_EQ(SettingsStore::loadSidebarTextSize(), SidebarTextSize::standard);
    EXPECT_EQ(SettingsStore::loadLayoutMode(), AppLayoutMode::standard);
    EXPECT_EQ(SettingsStore::loadTrashRetention(), TrashRetentionPolicy::days30);
    EXPECT_EQ(SettingsStore::loadAutoSyncMinutes(), 5);
    EXPECT_TRUE(SettingsStore::loadShowDockBadge());
    EXPECT_FALSE(SettingsStore::loadTitleOnlyList());
    EXPECT_FALSE(SettingsStore::loadDemoOptIn());
    EXPECT_EQ(SettingsStore::loadAIProvider(), EmailAIProvider::grok);
}

// One stored value and what a load should make of it. The settings have different enum types, so
// load points to a wrapper that returns the raw string, which lets one table serve them all.
struct ChoiceCase {
    const char *key;
    QVariant stored;
    const char *expected; // the raw value read back
    QString (*load)();
};

// GoogleTest picks this up to describe a row in its output; without it the struct would be shown
// as raw bytes.
void PrintTo(const ChoiceCase &row, std::ostream *out)
{
    *out << row.key << '=' << row.stored.toString().toStdString();
}

class SettingsChoice : public SettingsStoreTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(SettingsChoice, ReadsItsRawValueOrFallsBackToItsDefault)
{
    const QVariant before = GetParam().stored;
    // Writes the variant as it is, bypassing the save functions, which accept only valid enum
    // values and so could not produce the bad rows.
    defaults().setObject(QString::fromLatin1(GetParam().key), before);
    EXPECT_EQ(GetParam().load(), QString::fromLatin1(GetParam().expected));
    // Reading leaves an unknown value in place until the next save.
    EXPECT_EQ(defaults().object(QString::fromLatin1(GetParam().key)), before);
}

// These wrappers turn each typed load into the plain QString function that ChoiceCase::load
// expects.
QString appearance() { return rawValue(SettingsStore::loadAppearance()); }
QString density() { return rawValue(SettingsStore::loadListDensity()); }
QString sidebar() { return rawValue(SettingsStore::loadSidebarTextSize()); }
QString layout() { return rawValue(SettingsStore::loadLayoutMode()); }
QString trash() { return rawValue(SettingsStore::loadTrashRetention()); }
QString aiProvider() { return rawValue(SettingsStore::loadAIProvider()); }

// Matching is exact: "dark" is accepted but "Dark" falls back to "system". An integer, a boolean,
// an empty string and an unknown name fall back in the same way, each to its own setting's
// default.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsChoice,
    testing::Values(ChoiceCase{"tavixmail.appearance", QStringLiteral("dark"), "dark", appearance},
                    ChoiceCase{"tavixmail.appearance", QStringLiteral("Dark"), "system", appearance},
                    ChoiceCase{"tavixmail.listDensity", QStringLiteral("compact"), "compact", density},
                    ChoiceCase{"tavixmail.listDensity", QVariant(qint64(1)), "comfortable", density},
                    ChoiceCase{"tavixmail.sidebarTextSize", QStringLiteral("xlarge"), "xlarge", sidebar},
                    ChoiceCase{"tavixmail.sidebarTextSize", QStringLiteral("huge"), "standard", sidebar},
                    ChoiceCase{"tavixmail.layoutMode", QStringLiteral("cluster"), "cluster", layout},
                    ChoiceCase{"tavixmail.layoutMode", QVariant(true), "standard", layout},
                    ChoiceCase{"tavixmail.trashRetention", QStringLiteral("never"), "never", trash},
                    ChoiceCase{"tavixmail.trashRetention", QStringLiteral(""), "days30", trash},
                    ChoiceCase{"tavixmail.aiProvider", QStringLiteral("claude"), "claude", aiProvider},
                    ChoiceCase{"tavixmail.aiProvider", QStringLiteral("openai"), "grok", aiProvider}));

// Walks allCases for each enum, so a newly added case is covered once it is listed there.
TEST_F(SettingsStoreTest, ChoicesRoundTripAsTheirRawValues)
{
    for (const AppAppearance value : allCases<AppAppearance>()) {
        SettingsStore::saveAppearance(value);
        EXPECT_EQ(SettingsStore::loadAppearance(), value);
    }
    for (const MessageListDensity value : allCases<MessageListDensity>()) {
        SettingsStore::saveListDensity(value);
        EXPECT_EQ(SettingsStore::loadListDensity(), value);
    }
    for (const SidebarTextSize value : allCases<SidebarTextSize>()) {
        SettingsStore::saveSidebarTextSize(value);
        EXPECT_EQ(SettingsStore::loadSidebarTextSize(), value);
    }
    for (const AppLayoutMode value : allCases<AppLayoutMode>()) {
        SettingsStore::saveLayoutMode(value);
        EXPECT_EQ(SettingsStore::loadLayoutMode(), value);
    }
    // The check after these loops expects "never" under this key, so it depends on that being the
    // last policy allCases yields.
    for (const TrashRetentionPolicy value : allCases<TrashRetentionPolicy>()) {
        SettingsStore::saveTrashRetention(value);
        EXPECT_EQ(SettingsStore::loadTrashRetention(), value);
    }
    for (const EmailAIProvider value : allCases<EmailAIProvider>()) {
        SettingsStore::saveAIProvider(value);
        EXPECT_EQ(SettingsStore::loadAIProvider(), value);
    }
    // Stored as plain strings, never as encoded data.
    EXPECT_EQ(defaults().object(QStringLiteral("tavixmail.trashRetention")), QVariant(QStringLiteral("never")));
}

struct MinutesCase {
    QVariant stored; // invalid: no key
    qint64 expected;
};

// The type name is part of the output because the text alone can be ambiguous: the boolean true
// and the string "true" would look the same.
void PrintTo(const MinutesCase &row, std::ostream *out)
{
    if (!row.stored.isValid())
        *out << "no value";
    else
        *out << row.stored.typeName() << ' ' << row.stored.toString().toStdString();
}

class AutoSyncMinutes : public SettingsStoreTest, public testing::WithParamInterface<MinutesCase> {};

TEST_P(AutoSyncMinutes, AreWholeNumbersClampedToOneThroughSixty)
{
    defaults().setObject(QStringLiteral("tavixmail.autoSyncMinutes"), GetParam().stored);
    EXPECT_EQ(SettingsStore::loadAutoSyncMinutes(), GetParam().expected);
}

// Whole numbers outside the range are clamped: 0 and -4 become 1, and 90 becomes 60. A double
// counts if it is whole, so 30.0 reads as 30. The values 2.5, "15" and true do not count as whole
// numbers and give the default 5; they are neither rounded nor converted.
INSTANTIATE_TEST_SUITE_P(Rows, AutoSyncMinutes,
                         testing::Values(MinutesCase{QVariant(), 5}, MinutesCase{QVariant(qint64(17)), 17},
                                         MinutesCase{QVariant(qint64(0)), 1}, MinutesCase{QVariant(qint64(-4)), 1},
                                         MinutesCase{QVariant(qint64(90)), 60}, MinutesCase{QVariant(30.0), 30},
                                         MinutesCase{QVariant(2.5), 5}, MinutesCase{QVariant(QStringLiteral("15")), 5},
                                         MinutesCase{QVariant(true), 5}));

TEST_F(SettingsStoreTest, SavedMinutesAreClampedToo)
{
    for (const auto &[saved, stored] : {std::pair<qint64, qint64>{120, 60}, {0, 1}, {-7, 1}, {10, 10}}) {
        SettingsStore::saveAutoSyncMinutes(saved);
        // Reads the raw integer and not the load function, whose own clamp would hide an unclamped
        // save: a stored 120 would still load as 60.
        EXPECT_EQ(defaults().exactIntegerValue(QStringLiteral("tavixmail.autoSyncMinutes")), stored) << saved;
    }
}

TEST_F(SettingsStoreTest, SwitchesReadTheirStoredBoolean)
{
    SettingsStore::saveShowDockBadge(false);
    EXPECT_FALSE(SettingsStore::loadShowDockBadge());
    // A stored integer 0 also counts as off. Removing the key afterwards brings back the default,
    // which is on.
    defaults().set(QStringLiteral("tavixmail.showDockBadge"), qint64(0));
    EXPECT_FALSE(SettingsStore::loadShowDockBadge());
    defaults().remove(QStringLiteral("tavixmail.showDockBadge"));
    EXPECT_TRUE(SettingsStore::loadShowDockBadge());

    SettingsStore::saveTitleOnlyList(true);
    SettingsStore::saveDemoOptIn(true);
    EXPECT_TRUE(SettingsStore::loadTitleOnlyList());
    EXPECT_TRUE(SettingsStore::loadDemoOptIn());
    SettingsStore::saveDemoOptIn(false);
    EXPECT_FALSE(SettingsStore::loadDemoOptIn());
    // Switching off stores an explicit false; it does not remove the key.
    EXPECT_EQ(defaults().object(QStringLiteral("tavixmail.demoOptIn")), QVariant(false));
}

TEST(SettingsChoices, CarryTheirTexts)
{
    // The help text names the mode the switch leads to, not the current one, so compact rows offer
    // comfortable ones.
    EXPECT_EQ(helpText(MessageListDensity::compact), QStringLiteral("Switch to comfortable rows"));
    EXPECT_EQ(helpText(AppLayoutMode::standard), QStringLiteral("Switch to inbox cluster view"));
    EXPECT_EQ(label(SidebarTextSize::xlarge), QStringLiteral("Extra Large"));
    EXPECT_EQ(scale(SidebarTextSize::xlarge), 1.35);
    // The interval is in seconds: 7 × 24 × 3600 = 604800. A policy of never has no interval at
    // all, which callers must tell apart from an interval of zero.
    EXPECT_THAT(retentionInterval(TrashRetentionPolicy::days7), Optional(604800.0));
    EXPECT_EQ(retentionInterval(TrashRetentionPolicy::never), std::nullopt);
    EXPECT_EQ(shortDescription(TrashRetentionPolicy::never), QStringLiteral("kept until you delete permanently"));
}

} // namespace

} // namespace settings_store_test
