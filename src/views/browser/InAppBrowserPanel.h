#pragma once

// The in-app browser as the user sees it: a card laid over the whole main window above a dimmed
// backdrop, with a strip of tab chips (from two tabs on), a toolbar (back, forward, reload or stop,
// the address field, new tab, open in the default browser, close), a progress line and the
// selected tab's page; a pending deceptive-link warning stands above the card. The panel keeps no
// browsing state: it draws the controller and its selected tab, and every control is one call to
// them. It carries the browser's key handler while it lives. `BrowserHotButton` is the toolbar
// button that shows it.

#include "views/browser/BrowserTab.h"
#include "views/kit/InstantButton.h"

#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;

namespace tavix {

class BrowserKeyHandler;
class BrowserTabChip;
class InAppBrowserController;
class OnePasswordBrowserButton;
class PhishingWarningView;

class InAppBrowserPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardMargin = 24;

    InAppBrowserPanel(InAppBrowserController &controller, QWidget *parent);
    ~InAppBrowserPanel() override;

    InAppBrowserController &controller() const { return m_controller; }
    QWidget *card() const { return m_card; }
    // Null while fewer than two tabs are open.
    QWidget *tabStrip() const;
    QList<BrowserTabChip *> tabChips() const;
    // Null without a selected tab.
    QLineEdit *addressField() const;
    QAbstractButton *backButton() const { return m_back; }
    QAbstractButton *forwardButton() const { return m_forward; }
    // One of the two shows: stop while the selected tab loads, else reload.
    QAbstractButton *reloadButton() const { return m_reload; }
    QAbstractButton *stopButton() const { return m_stop; }
    QAbstractButton *newTabButton() const { return m_newTab; }
    // Shown with a selected tab while "1Password in the browser" is on.
    OnePasswordBrowserButton *onePasswordButton() const { return m_onePassword; }
    // The vault's logins for the selected tab's page; shown only when there are some.
    QAbstractButton *autofillButton() const { return m_autofill; }
    QMenu *autofillMenu() const { return m_autofillMenu; }
    QAbstractButton *externalButton() const { return m_external; }
    QAbstractButton *closeButton() const { return m_close; }
    QWidget *progressLine() const { return m_progress; }
    // The symbol before the address: "lock.fill" for an https page, else "globe".
    QString schemeSymbol() const { return m_schemeSymbol; }
    PhishingWarningView *warningView() const { return m_warning; }
    // The page the pill hands to the default browser: the selected tab's address, else what its
    // address field makes of its text.
    std::optional<QUrl> externalURL() const;
    // The web view on show, if any.
    QWidget *shownPage() const;

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void rebuildChips();
    void refreshToolbar(BrowserTab *tab);
    void refreshContent(BrowserTab *tab);
    void refreshWarning();
    void focusAddressField();
    QAbstractButton *navButton(const QString &symbol, const QString &help, const QString &name);

    InAppBrowserController &m_controller;
    // The controller, while it lives, keeping a web view ready for this pane's next tab.
    QPointer<InAppBrowserController> m_warmViewKept;
    BrowserKeyHandler *m_keys = nullptr;
    QWidget *m_card;
    QWidget *m_strip;
    QHBoxLayout *m_chipRow;
    QList<QUuid> m_chipIds;
    QAbstractButton *m_back;
    QAbstractButton *m_forward;
    QAbstractButton *m_reload;
    QAbstractButton *m_stop;
    QWidget *m_addressCapsule;
    QLabel *m_schemeMark;
    QLineEdit *m_address;
    QWidget *m_addressSpacer;
    QAbstractButton *m_newTab;
    OnePasswordBrowserButton *m_onePassword;
    QAbstractButton *m_autofill;
    QMenu *m_autofillMenu;
    QAbstractButton *m_external;
    QAbstractButton *m_close;
    QWidget *m_progress;
    QStackedWidget *m_content;
    QString m_schemeSymbol = QStringLiteral("globe");
    QPointer<PhishingWarningView> m_warning;
    // The dimmed backdrop with the card's shadow, for the pane's present size.
    QPixmap m_backdrop;
    // Set once every control exists; a palette can change while they are being made.
    bool m_built = false;
};

// One tab in the strip: its loading mark, its title and a close button. A click anywhere else on
// it selects the tab.
class BrowserTabChip : public QWidget {
    Q_OBJECT
public:
    BrowserTabChip(InAppBrowserController &controller, BrowserTab *tab, QWidget *parent);

    BrowserTab *tab() const { return m_tab; }
    QAbstractButton *closeButton() const { return m_closeButton; }
    bool isSelected() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    InAppBrowserController &m_controller;
    QPointer<BrowserTab> m_tab;
    QAbstractButton *m_closeButton;
};

// The toolbar button that shows the browser for typing an address.
class BrowserHotButton : public InstantButton {
    Q_OBJECT
public:
    static constexpr int faceSize = 36;

    explicit BrowserHotButton(InAppBrowserController &controller, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tavix
