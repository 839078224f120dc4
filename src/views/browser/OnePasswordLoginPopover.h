#pragma once

// The browser toolbar's "1Password" button and the popover it opens: the user's 1Password logins,
// with the ones saved for the tab's page suggested and a search over all of them; a pick hands the
// login to the tab, which fills the page. When the command-line tool is missing the popover offers
// to install it; when 1Password reports a problem it shows the sentence with a way to its settings
// and another try. All 1Password data comes from the broker; nothing here runs the tool. Main
// thread only.

#include "services/vault/OnePasswordTypes.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace tavix {

class BrowserTab;

class OnePasswordLoginPopover : public QFrame {
    Q_OBJECT
public:
    enum class Phase { loading, installing, needsCLI, empty, message, ready };

    static constexpr int popoverWidth = 340;
    static constexpr int rowHeight = 48;
    static constexpr int maximumListHeight = 280;
    static constexpr int maximumRows = 30;

    OnePasswordLoginPopover(std::optional<QUrl> pageURL, std::function<void(const OnePasswordLogin &)> onPick,
                            std::function<void()> onOpenInBrowser, QWidget *parent);

    // Shows the popover under `anchor`, centred on it, and starts loading the logins.
    void popUp(QWidget *anchor);
    // The tab moved: the list is loaded again for its new page; an answer about the old one is
    // dropped. The same address changes nothing.
    void setPageURL(std::optional<QUrl> url);

    Phase phase() const { return m_phase; }
    // What the popover says in the loading, installing and message phases.
    QString statusText() const { return m_text; }
    std::optional<QUrl> pageURL() const { return m_pageURL; }
    // The search field while the login list is shown, else null.
    QLineEdit *searchField() const { return m_search; }
    // "Results" while searching, "Suggested for this site" otherwise; empty outside the list.
    QString sectionTitle() const;
    QList<QAbstractButton *> loginRows() const;
    // The scrolling list, null when it has no rows.
    QScrollArea *listArea() const { return m_scroll; }
    // The text standing in for an empty list.
    QString emptyListText() const;
    // The push button with this text in the current phase, if there is one.
    QAbstractButton *button(const QString &text) const;

    // What the list shows: while the trimmed query is not empty the logins it finds, else those
    // saved for the page's site; at most 30.
    static QList<OnePasswordLogin> shownLogins(const std::optional<QUrl> &pageURL, const QString &query,
                                               const QList<OnePasswordLogin> &logins);

Q_SIGNALS:
    // The popover shows another phase, or the same one again.
    void phaseChanged(OnePasswordLoginPopover::Phase phase);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QCoro::Task<void> load(QPointer<OnePasswordLoginPopover> popover);
    static QCoro::Task<void> install(QPointer<OnePasswordLoginPopover> popover);
    void setPhase(Phase phase, QString text = {}, QList<OnePasswordLogin> logins = {});
    void rebuild();
    QWidget *loginBrowser();
    void rebuildList();
    QWidget *statusRow(const QString &text);
    QWidget *wrappedText(const QString &text, double points);
    QAbstractButton *pushButton(const QString &text, bool prominent, bool small);
    QAbstractButton *refreshButton();
    QWidget *passkeyNote();
    void pickFirstShown();

    std::optional<QUrl> m_pageURL;
    std::function<void(const OnePasswordLogin &)> m_onPick;
    std::function<void()> m_onOpenInBrowser;
    Phase m_phase = Phase::loading;
    QString m_text;
    QList<OnePasswordLogin> m_logins;
    QString m_query;
    // Raised when the page changes; a load that began before answers for nothing.
    quint64 m_generation = 0;
    QVBoxLayout *m_contentLayout = nullptr;
    QWidget *m_content = nullptr;
    QPointer<QLineEdit> m_search;
    QPointer<QLabel> m_sectionTitle;
    QPointer<QVBoxLayout> m_listLayout;
    QPointer<QScrollArea> m_scroll;
    QPointer<QLabel> m_emptyList;
};

// The toolbar button: shown while "1Password in the browser" is switched on, for the tab it is
// given; a click opens the popover for that tab's page.
class OnePasswordBrowserButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OnePasswordBrowserButton(QWidget *parent = nullptr);

    void setTab(BrowserTab *tab);
    BrowserTab *tab() const { return m_tab; }
    // Shows or hides the button by the setting, read anew each time.
    void refreshEnabled();
    OnePasswordLoginPopover *popover() const { return m_popover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openPopover();
    void closePopover();

    QPointer<BrowserTab> m_tab;
    QPointer<OnePasswordLoginPopover> m_popover;
    bool m_wanted = false;
};

} // namespace tavix
