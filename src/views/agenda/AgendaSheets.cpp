#include "views/agenda/AgendaSheets.h"

#include "services/calendar/CalendarColor.h"
#include "services/state/ToastCenter.h"
#include "views/kit/ViewEnvironment.h"

#include <QColorDialog>
#include <QComboBox>
#include <QCoroFuture>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tavix {

namespace {

// The blank test of the default button: spaces and tabs only, as a title may hold nothing else.
bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

// The editors show wall times of the agenda's calendar, whatever zone the process runs in: the
// wall time travels as a UTC date-time that only carries the numbers.
QDateTime wallTime(Date moment, const Calendar &calendar)
{
    const Calendar::Components parts = calendar.components(moment);
    return QDateTime(QDate(parts.year, parts.month, parts.day), QTime(parts.hour, parts.minute), Qt::UTC);
}

Date fromWallTime(const QDateTime &shown, const Calendar &calendar, Date fallback)
{
    const QDate day = shown.date();
    const QTime time = shown.time();
    return calendar.date(day.year(), day.month(), day.day(), time.hour(), time.minute()).value_or(fallback);
}

QProgressBar *smallSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(44, 8);
    return spinner;
}

QLabel *errorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("errorLine"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(11, QFont::Normal));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ViewEnvironment::palette(parent).danger);
    label->setPalette(colours);
    label->hide();
    return label;
}

void showError(QLabel *label, const std::optional<QString> &text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ViewEnvironment::palette(label).danger);
    label->setPalette(colours);
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("heading"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(16, QFont::DemiBold));
    return label;
}

// The default button and, while saving, a small progress indicator in its place.
QStackedWidget *defaultSlot(QPushButton *button, QWidget *parent)
{
    auto *slot = new QStackedWidget(parent);
    slot->addWidget(button);
    auto *busy = new QWidget(slot);
    auto *row = new QHBoxLayout(busy);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(smallSpinner(busy), 0, Qt::AlignCenter);
    slot->addWidget(busy);
    slot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slot->setFixedSize(button->sizeHint().expandedTo(QSize(72, 0)));
    return slot;
}

} // namespace

const QList<EventDuration> &eventDurations()
{
    static const QList<EventDuration> durations{
        {QStringLiteral("15 min"), 15},  {QStringLiteral("30 min"), 30},   {QStringLiteral("1 hour"), 60},
        {QStringLiteral("90 min"), 90},  {QStringLiteral("2 hours"), 120}, {QStringLiteral("All day"), 1440},
    };
    return durations;
}

std::optional<QColor> calendarSwatchColor(const std::optional<QString> &colorHex)
{
    const std::optional<CalendarRgb> rgb = CalendarColor::fromHex(colorHex);
    if (!rgb)
        return std::nullopt;
    return QColor::fromRgbF(float(rgb->red), float(rgb->green), float(rgb->blue));
}

QIcon calendarPickerIcon(const CalendarService::CalendarInfo &calendar)
{
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(calendarSwatchColor(calendar.colorHex).value_or(QColor(Qt::gray)));
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return QIcon(dot);
}

// EventForm

EventForm::EventForm(const NewEvent &setup, const Calendar &calendar, Date now, QWidget *parent)
    : QWidget(parent), m_calendar(calendar), m_submit(setup.onCreate)
{
    Date start = setup.defaultDate;
    if (setup.presetStart) {
        start = *setup.presetStart;
    } else {
        const int hour = std::min(calendar.hour(now) + 1, 23);
        start = calendar.settingTime(setup.defaultDate, hour, 0, 0).value_or(setup.defaultDate);
    }
    m_durationMinutes = setup.presetDurationMinutes;
    if (setup.presetCalendarId)
        m_calendarId = setup.presetCalendarId;
    else if (!setup.calendars.isEmpty())
        m_calendarId = setup.calendars.first().id;
    build(setup.heading, setup.presetTitle, start, setup.calendars, false);
}

EventForm::EventForm(const EditEvent &setup, const Calendar &calendar, QWidget *parent)
    : QWidget(parent), m_calendar(calendar), m_submit(setup.onSave), m_deleteCallback(setup.onDelete)
{
    const CalendarService::AgendaEvent &event = setup.event;
    const double seconds = std::max(0.0, event.end.secondsSince(event.start));
    if (event.isAllDay) {
        // As many days as the event covers, so that a multi-day event is offered its own length.
        m_durationMinutes = std::max<qint64>(1, qint64(std::llround(seconds / 86400))) * 1440;
        m_keptLength = m_durationMinutes;
    } else {
        m_keptLength = qint64(seconds / 60);
        m_durationMinutes = std::max<qint64>(*m_keptLength, 15);
    }
    if (event.calendarId)
        m_calendarId = event.calendarId;
    else if (!setup.calendars.isEmpty())
        m_calendarId = setup.calendars.first().id;
    build(QStringLiteral("Edit event"), event.title, event.start, setup.calendars, true);
}

void EventForm::build(const QString &headingText, const QString &title, Date start,
                      const QList<CalendarService::CalendarInfo> &calendars, bool editing)
{
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(heading(headingText, this));

    m_title = new QLineEdit(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    column->addWidget(m_title);

    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_start = new QDateTimeEdit(wallTime(start, m_calendar), this);
    m_start->setObjectName(QStringLiteral("starts"));
    m_start->setTimeSpec(Qt::UTC);
    m_start->setLocale(QLocale(m_calendar.localeId()));
    m_start->setDisplayFormat(QLocale(m_calendar.localeId()).dateTimeFormat(QLocale::ShortFormat));
    form->addRow(QStringLiteral("Starts"), m_start);

    m_duration = new QComboBox(this);
    m_duration->setObjectName(QStringLiteral("duration"));
    const auto &choices = eventDurations();
    const bool listed = std::any_of(choices.begin(), choices.end(),
                                    [this](const EventDuration &choice) { return choice.minutes == m_durationMinutes; });
    if (editing && !listed)
        m_duration->addItem(QStringLiteral("%1 min").arg(m_durationMinutes), m_durationMinutes);
    for (const EventDuration &choice : choices)
        m_duration->addItem(choice.label, choice.minutes);
    selectDuration();
    connect(m_duration, &QComboBox::activated, this, [this](int index) {
        m_durationMinutes = m_duration->itemData(index).toLongLong();
        m_durationTouched = true;
    });
    form->addRow(QStringLiteral("Duration"), m_duration);

    if (!calendars.isEmpty()) {
        m_calendarPicker = new QComboBox(this);
        m_calendarPicker->setObjectName(QStringLiteral("calendar"));
        for (const CalendarService::CalendarInfo &calendar : calendars)
            m_calendarPicker->addItem(calendarPickerIcon(calendar), calendar.title, calendar.id);
        selectCalendar();
        connect(m_calendarPicker, &QComboBox::activated, this,
                [this](int index) { m_calendarId = m_calendarPicker->itemData(index).toString(); });
        form->addRow(QStringLiteral("Calendar"), m_calendarPicker);
    }
    column->addLayout(form);

    m_error = errorLabel(this);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    if (editing) {
        m_delete = new QPushButton(QStringLiteral("Delete"), this);
        m_delete->setObjectName(QStringLiteral("delete"));
        m_delete->setAutoDefault(false);
        connect(m_delete, &QPushButton::clicked, this, [this] { run(m_deleteCallback); });
        buttons->addWidget(m_delete);
    }
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &EventForm::cancelled);
    buttons->addWidget(m_cancel);
    m_default = new QPushButton(editing ? QStringLiteral("Save") : QStringLiteral("Add"), this);
    m_default->setObjectName(QStringLiteral("default"));
    m_default->setDefault(true);
    m_defaultSlot = defaultSlot(m_default, this);
    connect(m_default, &QPushButton::clicked, this, [this] {
        const QString title = m_title->text();
        const Date start = this->start();
        // An untouched duration keeps the event's own length, so its end stays where it was.
        const qint64 minutes = (!m_durationTouched && m_keptLength) ? *m_keptLength : m_durationMinutes;
        const std::optional<QString> calendarId = m_calendarId;
        EventCallback submit = m_submit;
        run([submit, title, start, minutes, calendarId] { return submit(title, start, minutes, calendarId); });
    });
    buttons->addWidget(m_defaultSlot);
    column->addLayout(buttons);

    connect(m_title, &QLineEdit::textChanged, this, &EventForm::refreshButtons);
    refreshButtons();
}

Date EventForm::start() const
{
    return fromWallTime(m_start->dateTime(), m_calendar, Date());
}

void EventForm::selectDuration()
{
    m_duration->setCurrentIndex(m_duration->findData(m_durationMinutes));
}

void EventForm::selectCalendar()
{
    m_calendarPicker->setCurrentIndex(m_calendarId ? m_calendarPicker->findData(*m_calendarId) : -1);
}

void EventForm::refreshButtons()
{
    m_default->setEnabled(!m_saving && !isBlank(m_title->text()));
    m_defaultSlot->setCurrentIndex(m_saving ? 1 : 0);
    if (m_delete)
        m_delete->setEnabled(!m_saving);
}

void EventForm::run(SheetCallback work)
{
    if (m_saving || !work)
        return;
    m_saving = true;
    showError(m_error, std::nullopt);
    refreshButtons();
    runTask(std::move(work));
}

QCoro::Task<void> EventForm::runTask(SheetCallback work)
{
    QPointer<EventForm> self(this);
    const std::optional<QString> failure = co_await work();
    // Cancelled meanwhile: the work still ran, its outcome is not shown.
    if (!self)
        co_return;
    m_saving = false;
    refreshButtons();
    if (failure) {
        showError(m_error, failure);
        co_return;
    }
    Q_EMIT done();
}

// EventSheet

EventSheet::EventSheet(EventForm *form, QWidget *parent) : QDialog(parent), m_form(form)
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    ViewEnvironment::applySheetColours(this, ViewEnvironment::palette(parent));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    form->setParent(this);
    column->addWidget(form);
    setWindowTitle(form->findChild<QLabel *>(QStringLiteral("heading"))->text());
    connect(form, &EventForm::done, this, &QDialog::accept);
    connect(form, &EventForm::cancelled, this, &QDialog::reject);
}

// NewCalendarSheet

NewCalendarSheet::NewCalendarSheet(CalendarCallback onCreate, QWidget *parent)
    : QDialog(parent), m_onCreate(std::move(onCreate)), m_color(QColor::fromRgbF(0.0f, 0.478f, 1.0f))
{
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    ViewEnvironment::applySheetColours(this, ViewEnvironment::palette(parent));
    setWindowTitle(QStringLiteral("New calendar"));
    setFixedWidth(340);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(heading(QStringLiteral("New calendar"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(QStringLiteral("Name"));
    column->addWidget(m_name);
    auto *form = new QFormLayout;
    m_colorButton = new QPushButton(this);
    m_colorButton->setObjectName(QStringLiteral("color"));
    m_colorButton->setAutoDefault(false);
    connect(m_colorButton, &QPushButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(m_color, this, QStringLiteral("Color"));
        if (picked.isValid())
            setColor(picked);
    });
    form->addRow(QStringLiteral("Color"), m_colorButton);
    column->addLayout(form);
    m_error = errorLabel(this);
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_default = new QPushButton(QStringLiteral("Add"), this);
    m_default->setObjectName(QStringLiteral("default"));
    m_default->setDefault(true);
    m_defaultSlot = defaultSlot(m_default, this);
    connect(m_default, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            create();
    });
    buttons->addWidget(m_defaultSlot);
    column->addLayout(buttons);
    connect(m_name, &QLineEdit::textChanged, this, &NewCalendarSheet::refreshButtons);
    setColor(m_color);
    refreshButtons();
}

QString NewCalendarSheet::hexString(const QColor &color)
{
    QColor rgb = color.toRgb();
    if (!rgb.isValid())
        rgb = QColor::fromRgbF(0.0f, 0.478f, 1.0f);
    return CalendarColor::hexString(CalendarRgb{rgb.redF(), rgb.greenF(), rgb.blueF()})
        .value_or(QStringLiteral("#007AFF"));
}

void NewCalendarSheet::setColor(const QColor &color)
{
    m_color = color;
    QPixmap swatch(28, 14);
    swatch.fill(color);
    m_colorButton->setIcon(QIcon(swatch));
    m_colorButton->setText(hexString(color));
}

void NewCalendarSheet::refreshButtons()
{
    m_default->setEnabled(!m_saving && !isBlank(m_name->text()));
    m_defaultSlot->setCurrentIndex(m_saving ? 1 : 0);
}

QCoro::Task<void> NewCalendarSheet::create()
{
    QPointer<NewCalendarSheet> self(this);
    m_saving = true;
    showError(m_error, std::nullopt);
    refreshButtons();
    const std::optional<QString> failure = co_await m_onCreate(m_name->text(), hexString(m_color));
    if (!self)
        co_return;
    m_saving = false;
    refreshButtons();
    if (failure)
        showError(m_error, failure);
    else
        accept();
}

// AddToCalendarSheet

AddToCalendarSheet::AddToCalendarSheet(CalendarEventDraft draft, const Calendar &calendar, Date now, QWidget *parent)
    : QDialog(parent), m_draft(std::move(draft)), m_calendar(calendar), m_now(now)
{
    setWindowModality(Qt::WindowModal);
    ViewEnvironment::applySheetColours(this, ViewEnvironment::palette(parent));
    setWindowTitle(QStringLiteral("Add to Calendar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    auto *loading = new QWidget(m_pages);
    loading->setFixedSize(380, 200);
    auto *centre = new QVBoxLayout(loading);
    centre->addWidget(smallSpinner(loading), 0, Qt::AlignCenter);
    m_pages->addWidget(loading);
    column->addWidget(m_pages);
    load();
}

QCoro::Task<void> AddToCalendarSheet::load()
{
    QPointer<AddToCalendarSheet> self(this);
    const QList<CalendarService::CalendarInfo> all = co_await CalendarService::availableCalendars();
    if (!self)
        co_return;
    QList<CalendarService::CalendarInfo> writable;
    for (const CalendarService::CalendarInfo &calendar : all) {
        if (calendar.allowsModify)
            writable.append(calendar);
    }
    const std::optional<QString> defaultId = co_await CalendarService::defaultCalendarId();
    if (!self)
        co_return;
    const std::optional<QString> notes = m_draft.notes;
    EventForm::NewEvent setup{m_draft.start,
                              QStringLiteral("Add to Calendar"),
                              m_draft.title,
                              m_draft.start,
                              m_draft.durationMinutes,
                              writable,
                              defaultId,
                              [notes](QString title, Date start, qint64 minutes,
                                      std::optional<QString> calendarId) -> QCoro::Task<std::optional<QString>> {
                                  try {
                                      co_await CalendarService::addEvent(title, start, minutes, notes, calendarId);
                                  } catch (const CalendarService::CalendarError &error) {
                                      co_return error.errorDescription();
                                  }
                                  ToastCenter::shared().show(QStringLiteral("Added to Calendar"),
                                                             QStringLiteral("calendar"), std::nullopt,
                                                             ToastCenter::ordinarySeconds, false);
                                  co_return std::nullopt;
                              }};
    m_form = new EventForm(setup, m_calendar, m_now, m_pages);
    connect(m_form, &EventForm::done, this, &QDialog::accept);
    connect(m_form, &EventForm::cancelled, this, &QDialog::reject);
    m_pages->addWidget(m_form);
    m_pages->setCurrentWidget(m_form);
    m_form->titleField()->setFocus();
    adjustSize();
}

} // namespace tavix
