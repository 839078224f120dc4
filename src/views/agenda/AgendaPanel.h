#pragma once

// The agenda pane over the main window: a dimmed backdrop and a card of three columns, the
// calendar column (mode switch, navigation, two month grids, the legend of calendars), the agenda
// column (the events of the day, week or month, by day) and the tasks column. Everything it shows
// comes from the shared AgendaController and every action goes through it. Also the toolbar
// button that opens it.

#include "core/base/Calendar.h"
#include "core/text/MomentText.h"
#include "services/calendar/AgendaController.h"
#include "views/kit/InstantButton.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavix {

class MailStore;
class EventSheet;

// The agenda's toolbar button: presents the pane (again, when it is open).
class AgendaHotButton : public InstantButton {
    Q_OBJECT
public:
    AgendaHotButton(AgendaController &controller, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One month of the navigator: its title, the weekday header and six weeks of days.
class AgendaMonthGrid : public QWidget {
    Q_OBJECT
public:
    AgendaMonthGrid(AgendaController &controller, QWidget *parent = nullptr);
    void setMonth(Date month);
    Date month() const { return m_month; }
    const QList<Date> &days() const { return m_days; }
    // Where the day is drawn; empty when the grid does not show it.
    QRect dayRect(Date day) const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect cellRect(int index) const;

    AgendaController &m_controller;
    Date m_month{};
    QString m_title;
    QStringList m_weekdays;
    QList<Date> m_days;
    // Per day of m_days, worked out once per month: its number and whether it is in the month.
    QList<int> m_dayNumbers;
    QList<bool> m_inMonth;
};

// The events of the scope, grouped by day, drawn rather than built of widgets so that a week of
// a thousand events changes at once.
class AgendaEventList : public QAbstractScrollArea {
    Q_OBJECT
public:
    AgendaEventList(AgendaController &controller, QWidget *parent = nullptr);
    void rebuild();
    // The shown groups: each day's heading and its event ids, in order.
    QList<QPair<QString, QStringList>> groups() const;
    bool isEmpty() const { return m_items.isEmpty(); }
    QRect rowRect(const QString &eventId) const; // in viewport coordinates; empty when not listed
    QString timeText(const CalendarService::AgendaEvent &event) const;
    QString dayHeader(Date day) const;
    // The menu a right-click on a row opens; tests trigger its entries.
    QMenu *rowMenu(const CalendarService::AgendaEvent &event);

Q_SIGNALS:
    void editRequested(const CalendarService::AgendaEvent &event);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Item {
        bool header = false;
        int top = 0;
        int height = 0;
        Date day{};
        CalendarService::AgendaEvent event;
    };
    int itemAt(QPoint viewportPoint) const;
    void updateScrollBar();

    AgendaController &m_controller;
    QList<Item> m_items;
    int m_contentHeight = 0;
    MomentText::MomentFormat m_time;
    MomentText::MomentFormat m_dayFormat;
    mutable QHash<QString, QString> m_timeTexts;
};

class AgendaPanel : public QWidget {
    Q_OBJECT
public:
    AgendaPanel(AgendaController &controller, MailStore &store, QWidget *parent = nullptr);
    ~AgendaPanel() override;

    AgendaController &controller() const { return m_controller; }
    // Escape: taken (the pane closes) unless a text field is being edited.
    bool handleEscape();
    QRect cardRect() const;

    // The parts tests and screenshots reach.
    QAbstractButton *modeButton(CalendarViewMode mode) const;
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *todayButton() const { return m_today; }
    QToolButton *newEventButton() const { return m_newEvent; }
    QToolButton *addCalendarButton() const { return m_addCalendar; }
    QList<AgendaMonthGrid *> monthGrids() const { return {m_grids[0], m_grids[1]}; }
    QWidget *legendRow(const QString &calendarId) const;
    QLabel *scopeTitleLabel() const { return m_scopeTitle; }
    QString scopeTitle() const;
    AgendaEventList *eventList() const { return m_eventList; }
    QLabel *emptyStatusLabel() const { return m_emptyStatus; }
    bool showsEmptyState() const;
    QLineEdit *newTaskField() const { return m_newTaskField; }
    QToolButton *dueToggle() const { return m_dueToggle; }
    QToolButton *addTaskButton() const { return m_addTask; }
    QDateTimeEdit *newTaskDuePicker() const { return m_newTaskDue; }
    QToolButton *closeButton() const { return m_close; }
    QWidget *taskRow(const QUuid &taskId) const;
    QWidget *dueEditor() const { return m_dueEditor; }
    QPointer<QDialog> openSheet() const { return m_sheet; }

    // Due presets, in the agenda's calendar.
    Date defaultDueTime() const;
    Date endOfToday() const;
    Date tomorrowMorning() const;
    Date nextWeek() const;

    void showNewEventSheet();
    void showEditSheet(const CalendarService::AgendaEvent &event);
    void showNewCalendarSheet();
    void confirmDeleteCalendar(const CalendarService::CalendarInfo &calendar);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildCalendarColumn();
    QWidget *buildAgendaColumn();
    QWidget *buildTasksColumn();
    void layoutCard();
    void refreshDates();
    void refreshEvents();
    void refreshLoading();
    void rebuildLegend();
    void rebuildTasks();
    QWidget *makeTaskRow(const TavixTask &task, QWidget *parent);
    void commitNewTask();
    void startRename(const TavixTask &task);
    void commitRename(const QUuid &taskId);
    void openDueEditor(const TavixTask &task, QWidget *anchor);
    void applyColours();

    AgendaController &m_controller;
    MailStore &m_store;
    QWidget *m_card = nullptr;
    // Calendar column.
    QProgressBar *m_loading = nullptr;
    QButtonGroup *m_modes = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_today = nullptr;
    AgendaMonthGrid *m_grids[2] = {nullptr, nullptr};
    QWidget *m_legendBlock = nullptr;
    QVBoxLayout *m_legendRows = nullptr;
    QToolButton *m_addCalendar = nullptr;
    QToolButton *m_newEvent = nullptr;
    // Agenda column.
    QLabel *m_scopeTitle = nullptr;
    QStackedWidget *m_agendaPages = nullptr;
    AgendaEventList *m_eventList = nullptr;
    QLabel *m_emptyStatus = nullptr;
    MomentText::MomentFormat m_dayTitle;
    MomentText::MomentFormat m_weekTitle;
    MomentText::MomentFormat m_monthTitle;
    // Tasks column.
    QToolButton *m_close = nullptr;
    QLineEdit *m_newTaskField = nullptr;
    QToolButton *m_dueToggle = nullptr;
    QToolButton *m_addTask = nullptr;
    QDateTimeEdit *m_newTaskDue = nullptr;
    QWidget *m_taskList = nullptr;
    QVBoxLayout *m_taskRows = nullptr;
    bool m_newTaskDueEnabled = false;
    std::optional<QUuid> m_editingTaskId;
    QString m_editingTaskText;
    QPointer<QWidget> m_dueEditor;
    QPointer<QDialog> m_sheet;
};

} // namespace tavix
