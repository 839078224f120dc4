// The add-to-calendar chip under a message: what it offers, the event a click makes in a local
// calendar store, and a refused calendar that leaves the chip offering the date again.
#include "views/reading/MessageChips.h"

#include "services/calendar/CalendarService.h"
#include "services/calendar/LocalCalendarStore.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

namespace add_to_calendar_chip_test {

using namespace tavix;

namespace {

// One fixed locale and time zone serve the service, the store and the expected dates, so "3pm"
// means 15:00 in New York whatever the machine running the test is set to.
const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

// Differs from the real store in one answer alone. It inherits the constructors, so the factory in
// useStore builds either kind from the same folder and calendar.
class RefusingStore : public LocalCalendarStore {
public:
    using LocalCalendarStore::LocalCalendarStore;
    bool requestAccess() override { return false; }
};

// Holds each save until the test lets it go, so that the chip is seen while it adds (a save that
// is already done when the chip awaits it finishes in the click itself).
class HeldStore : public LocalCalendarStore {
public:
    // The gate is shared because two sides hold it: the test keeps one reference to release it,
    // while the store belongs to whoever asked the factory for a connection.
    HeldStore(QString folder, Calendar calendar, std::shared_ptr<QSemaphore> gate)
        : LocalCalendarStore(std::move(folder), std::move(calendar)), m_gate(std::move(gate))
    {
    }
    QString saveEvent(const StoredEvent &event) override
    {
        // Blocks the saving thread until the test releases a permit. A semaphore made without a
        // count starts at zero, and one release lets exactly one save through.
        m_gate->acquire();
        return LocalCalendarStore::saveEvent(event);
    }

private:
    std::shared_ptr<QSemaphore> m_gate;
};

class AddToCalendarChipTest : public testing::Test {
protected:
    // The plain store is the default here; a test that needs another kind replaces the factory
    // before it builds its chip.
    void SetUp() override
    {
        CalendarService::setCalendar(newYork);
        useStore(false);
        store.setUserCalendar(newYork);
        ViewEnvironment::setPalette(&host, ThemePalette::forAppearance(AppAppearance::light));
        host.resize(500, 120);
        host.show();
    }
    void TearDown() override
    {
        // A toast left showing would hide itself, on the real clock, in the middle of a later test.
        ToastCenter::shared().dismiss();
        // These settings are static and outlive the fixture. A factory left in place would go on
        // naming a temporary folder that is deleted along with this test.
        CalendarService::setConnectionFactory({});
        CalendarService::setCalendar(std::nullopt);
    }
    void useStore(bool refusing)
    {
        // Copied into the lambda by value, so the factory depends on no member of the fixture.
        // Each connection is a new store on this same folder.
        const QString folder = m_folder.path();
        if (refusing)
            CalendarService::setConnectionFactory([folder] { return std::make_unique<RefusingStore>(folder, newYork); });
        else
            CalendarService::setConnectionFactory([folder] { return std::make_unique<LocalCalendarStore>(folder, newYork); });
    }
    // A body of nullopt means that the message has no text body, which is what lets the preview be
    // read. The message carries the same instant as the store's clock, so "Tomorrow" is July 29
    // counted from either.
    MailMessage message(const QString &subject, const std::optional<QString> &body, const QString &preview = {}) const
    {
        MailMessage made;
        made.id = QStringLiteral("m-") + subject;
        made.subject = subject;
        made.fromName = QStringLiteral("Ann Lee");
        made.fromEmail = QStringLiteral("ann@example.org");
        made.bodyText = body;
        made.preview = preview;
        made.date = now;
        return made;
    }

    QTemporaryDir m_folder;
    // A Monday, 10:00. Declared before the store, whose clock reads it through this.
    const Date now = *newYork.date(2025, 7, 28, 10);
    MailStore store{nullptr, [this] { return now; }};
    QWidget host;
};

} // namespace

TEST_F(AddToCalendarChipTest, OffersTheFirstUsableDateOnlyFromTheTextBody)
{
    struct Case {
        const char *name;
        MailMessage mail;
        std::optional<Date> offered;
    };
    // With now at July 28, July 20 is already past and is skipped, and "August 4 at 9am" takes the
    // year 2025. A row with nullopt expects no chip to be seen.
    const Case cases[] = {
        {"no date", message(QStringLiteral("Hello"), QStringLiteral("Just saying hi.")), std::nullopt},
        {"a past date is passed over", message(QStringLiteral("Plans"), QStringLiteral("We met on July 20, 2025. Next: August 4 at 9am.")),
         *newYork.date(2025, 8, 4, 9)},
        {"the preview when there is no text body", message(QStringLiteral("Call"), std::nullopt, QStringLiteral("Tomorrow at 3pm")),
         *newYork.date(2025, 7, 29, 15)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AddToCalendarChip chip(store, c.mail, &host);
        EXPECT_EQ(chip.detected().has_value(), c.offered.has_value());
        // Nothing in this test calls show(), so being visible or hidden is the chip's own doing.
        EXPECT_EQ(chip.isVisibleTo(&host), c.offered.has_value());
        if (c.offered) {
            EXPECT_EQ(chip.detected()->date, *c.offered);
        }
    }
}

TEST_F(AddToCalendarChipTest, AClickAddsAOneHourEventAndThenShowsItAdded)
{
    const auto gate = std::make_shared<QSemaphore>();
    const QString folder = m_folder.path();
    // Replaces the factory from SetUp before the chip exists, so that the save the click starts is
    // one that waits at the gate.
    CalendarService::setConnectionFactory([folder, gate] { return std::make_unique<HeldStore>(folder, newYork, gate); });
    AddToCalendarChip chip(store, message(QStringLiteral("Re: Review"), QStringLiteral("Review on August 5 at 3pm")), &host);
    chip.show();
    // The character before PM is a narrow no-break space, as the en_US time format writes it; an
    // ordinary space would not compare equal.
    EXPECT_EQ(chip.button()->text(), QStringLiteral("Add to Calendar \u00B7 Aug 5, 2025, 3:00\u202FPM"));
    QTest::mouseClick(chip.button(), Qt::LeftButton);
    EXPECT_TRUE(chip.adding());
    EXPECT_FALSE(chip.button()->isEnabled());
    // Comes after the checks on the adding state, which lasts only while the save is held. Without
    // it the wait below would run out after five seconds.
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip.added(); }, 5000));
    EXPECT_EQ(chip.button()->text(), QStringLiteral("Added to Calendar"));
    EXPECT_FALSE(chip.button()->isEnabled());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Event added to Calendar"));

    // A second store from the same factory, so the event is read back from the folder and not from
    // the chip. Reading takes no permit, as only saveEvent waits at the gate.
    auto connection = CalendarService::openConnection();
    const QList<StoredEvent> stored = connection->events(*newYork.date(2025, 8, 5), *newYork.date(2025, 8, 6));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().title, QStringLiteral("Re: Review"));
    // The mail names a start and no end, so the event runs from 15:00 to 16:00. The title is the
    // subject as it stands, "Re: " included.
    EXPECT_EQ(stored.first().start, *newYork.date(2025, 8, 5, 15));
    EXPECT_EQ(stored.first().end, *newYork.date(2025, 8, 5, 16));
    EXPECT_EQ(stored.first().notes, QStringLiteral("From email: Ann Lee"));
}

TEST_F(AddToCalendarChipTest, ARefusedCalendarShowsTheErrorAndOffersTheDateAgain)
{
    useStore(true);
    AddToCalendarChip chip(store, message(QStringLiteral("Sync"), QStringLiteral("Friday at 11am")), &host);
    chip.show();
    QTest::mouseClick(chip.button(), Qt::LeftButton);
    // Waits for the end of adding without first checking that it began, since a refusal may
    // already be finished when the click returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chip.adding(); }, 5000));
    EXPECT_FALSE(chip.added());
    // The button is the way to try again: after a success it stays disabled, after a refusal it
    // must not.
    EXPECT_TRUE(chip.button()->isEnabled());
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    EXPECT_EQ(ToastCenter::shared().current()->message,
              QStringLiteral("Calendar access was denied. Check that the desktop's calendar service (Evolution Data Server) is running."));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
}

} // namespace add_to_calendar_chip_test
