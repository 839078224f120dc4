#pragma once

// The inbox review panel: over a dimmed backdrop, a column at the host's trailing edge with the
// review's header (mark, title, what the review covers, Scan again, Close) and, by the
// controller's phase, the reading state, the failure with a way to the settings, or the summary
// with one card per recommendation and its one-click actions (Open, Reply, Add Task, Add to
// Calendar, Remind me). A click on the backdrop closes the panel. It keeps no state of its own: it
// is rebuilt from the controller each time that changes.

#include "services/ai/GrokEmailBriefing.h"

#include <QWidget>

#include <optional>

namespace tavix {

class MailStore;
class TarnBotController;

class TarnBotPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 400;

    TarnBotPanel(MailStore &store, TarnBotController &controller, QWidget *parent = nullptr);

    // Where the column lies, in the panel's coordinates.
    QRect columnRect() const;
    QWidget *column() const { return m_column; }
    // The line under the title for the controller's present state.
    QString headerSubtitle() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void rebuild();
    QWidget *buildHeader(QWidget *parent);
    QWidget *buildReading(QWidget *parent);
    QWidget *buildError(QWidget *parent);
    QWidget *buildBriefing(const GrokEmailBriefing &briefing, QWidget *parent);
    QWidget *buildItemCard(const GrokEmailItem &item, QWidget *parent);

    void open(const MailMessage &message);
    void reply(const GrokEmailItem &item, const std::optional<MailMessage> &message);
    void addToCalendar(const GrokEmailItem &item, const std::optional<MailMessage> &message);
    void addTask(const GrokEmailItem &item, const std::optional<MailMessage> &message);
    void remind(const MailMessage &message);

    MailStore &m_store;
    TarnBotController &m_controller;
    QWidget *m_column;
    QWidget *m_content = nullptr;
    bool m_stale = false;
};

} // namespace tavix
