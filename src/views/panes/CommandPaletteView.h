#pragma once

// The command palette: a layer over the whole main window with a query field and a list of
// commands (navigation, the mail actions on the selection, the buckets), and for a typed query a
// mail search entry and the newest matching messages. Up and Down move the selection, Return runs
// it, Escape or a click beside the panel closes it. Running an entry closes the palette first.

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavix {

class MailStore;
struct MailMessage;

struct PaletteCommand {
    QUuid id{};
    QString title{};
    std::optional<QString> subtitle{};
    QString icon{};
    std::function<void()> action{};
};

// One entry of the list, painted as the attachments sheet paints its rows: the symbol in its
// column, the title over the subtitle.
class PaletteRow : public QWidget {
    Q_OBJECT
public:
    PaletteRow(const PaletteCommand &command, bool selected, QWidget *parent = nullptr);
    const QString &title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_subtitle;
    QString m_icon;
    bool m_selected;
};

class CommandPaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 580;
    static constexpr int panelTop = 90;
    static constexpr int listMaxHeight = 360;
    static constexpr qsizetype messageLimit = 6;

    // Covers `host` whole and follows its size.
    CommandPaletteView(MailStore &store, QWidget *host);

    // The commands for an empty query: the fixed ones, those on the selection, the buckets.
    QList<PaletteCommand> baseCommands() const;
    // What the panel lists for the query as it stands; built afresh on each call.
    QList<PaletteCommand> results() const;
    // The cached messages whose subject or sender holds the trimmed query, newest first, at most
    // messageLimit; found through the store's search texts.
    QList<MailMessage> matchingMessages(const QString &needle) const;

    QLineEdit *queryField() const { return m_query; }
    QWidget *panel() const { return m_panel; }
    int selection() const { return m_selection; }
    QList<PaletteRow *> rows() const;

    void move(int step);
    void runSelected();
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void run(const PaletteCommand &command);
    void rebuildRows();
    void place();

    MailStore &m_store;
    QWidget *m_panel = nullptr;
    QLineEdit *m_query = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    int m_selection = 0;
    // The list the rows were drawn from, so a click runs what it shows.
    QList<PaletteCommand> m_shown;
};

} // namespace tavix
