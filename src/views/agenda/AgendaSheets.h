#pragma once

// The agenda's sheets: the event form (new and edit), the new-calendar sheet and the
// add-to-calendar sheet made from a message. The forms never touch the calendar store themselves:
// each hands the typed values to its creator's callback and waits for an optional sentence. None
// means success and the sheet closes; a sentence stays under the fields and every value is kept.
// Only the add-to-calendar sheet calls the calendar service directly.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "services/calendar/CalendarService.h"
#include "services/workspace/CalendarEventDraft.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tavix {

using EventCallback = std::function<QCoro::Task<std::optional<QString>>(QString title, Date start, qint64 minutes,
                                                                        std::optional<QString> calendarId)>;
using SheetCallback = std::function<QCoro::Task<std::optional<QString>>()>;
using CalendarCallback = std::function<QCoro::Task<std::optional<QString>>(QString name, QString colorHex)>;

struct EventDuration {
    QString label;
    qint64 minutes;
};
// "15 min" to "All day", the same in the new and the edit form.
const QList<EventDuration> &eventDurations();

// A calendar's colour dot, the face of the calendar pickers' rows.
QIcon calendarPickerIcon(const CalendarService::CalendarInfo &calendar);
// The colour of a calendar's text "#RRGGBB", or nothing for a text that does not read as one.
std::optional<QColor> calendarSwatchColor(const std::optional<QString> &colorHex);

// The form of a new or an existing event: title, start, duration, calendar, the error line and the
// buttons. Wall times are shown and read in `calendar`'s time zone.
class EventForm : public QWidget {
    Q_OBJECT
public:
    struct NewEvent {
        Date defaultDate{};
        QString heading;
        QString presetTitle;
        std::optional<Date> presetStart;
        qint64 presetDurationMinutes = 60;
        QList<CalendarService::CalendarInfo> calendars;
        std::optional<QString> presetCalendarId;
        EventCallback onCreate;
    };
    struct EditEvent {
        CalendarService::AgendaEvent event;
        QList<CalendarService::CalendarInfo> calendars;
        EventCallback onSave;
        SheetCallback onDelete;
    };

    EventForm(const NewEvent &setup, const Calendar &calendar, Date now, QWidget *parent = nullptr);
    EventForm(const EditEvent &setup, const Calendar &calendar, QWidget *parent = nullptr);

    QLineEdit *titleField() const { return m_title; }
    QDateTimeEdit *startField() const { return m_start; }
    QComboBox *durationPicker() const { return m_duration; }
    QComboBox *calendarPicker() const { return m_calendarPicker; } // null without calendars
    QPushButton *defaultButton() const { return m_default; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *deleteButton() const { return m_delete; } // null in the new form
    QLabel *errorLine() const { return m_error; }

    Date start() const;
    qint64 durationMinutes() const { return m_durationMinutes; }
    const std::optional<QString> &calendarId() const { return m_calendarId; }
    bool saving() const { return m_saving; }

Q_SIGNALS:
    // Success: the sheet closes.
    void done();
    void cancelled();

private:
    void build(const QString &heading, const QString &title, Date start, const QList<CalendarService::CalendarInfo> &calendars,
               bool editing);
    void selectDuration();
    void selectCalendar();
    void refreshButtons();
    void run(SheetCallback work);
    QCoro::Task<void> runTask(SheetCallback work);

    Calendar m_calendar;
    EventCallback m_submit;
    SheetCallback m_deleteCallback;
    qint64 m_durationMinutes = 60;
    // An edited event's own length, which an untouched duration keeps (an all-day event of three
    // days stays three days; a ten-minute event stays ten minutes).
    std::optional<qint64> m_keptLength;
    bool m_durationTouched = false;
    std::optional<QString> m_calendarId;
    bool m_saving = false;
    QLineEdit *m_title = nullptr;
    QDateTimeEdit *m_start = nullptr;
    QComboBox *m_duration = nullptr;
    QComboBox *m_calendarPicker = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_default = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_delete = nullptr;
    QStackedWidget *m_defaultSlot = nullptr;
};

// A window-modal sheet around one form.
class EventSheet : public QDialog {
    Q_OBJECT
public:
    EventSheet(EventForm *form, QWidget *parent);
    EventForm *form() const { return m_form; }

private:
    EventForm *m_form;
};

class NewCalendarSheet : public QDialog {
    Q_OBJECT
public:
    NewCalendarSheet(CalendarCallback onCreate, QWidget *parent);

    static QString hexString(const QColor &color);

    QLineEdit *nameField() const { return m_name; }
    QPushButton *colorButton() const { return m_colorButton; }
    QPushButton *defaultButton() const { return m_default; }
    QLabel *errorLine() const { return m_error; }
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

private:
    void refreshButtons();
    QCoro::Task<void> create();

    CalendarCallback m_onCreate;
    QColor m_color;
    bool m_saving = false;
    QLineEdit *m_name = nullptr;
    QPushButton *m_colorButton = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_default = nullptr;
    QStackedWidget *m_defaultSlot = nullptr;
};

// Loads the writable calendars and the default one, then shows the new-event form prefilled from
// the draft and adds the event with the draft's notes. Closing it, saved or not, ends the draft.
class AddToCalendarSheet : public QDialog {
    Q_OBJECT
public:
    AddToCalendarSheet(CalendarEventDraft draft, const Calendar &calendar, Date now, QWidget *parent);

    bool loaded() const { return m_form != nullptr; }
    EventForm *form() const { return m_form; }
    const CalendarEventDraft &draft() const { return m_draft; }

private:
    QCoro::Task<void> load();

    CalendarEventDraft m_draft;
    Calendar m_calendar;
    Date m_now;
    QStackedWidget *m_pages = nullptr;
    QPointer<EventForm> m_form;
};

} // namespace tavix
