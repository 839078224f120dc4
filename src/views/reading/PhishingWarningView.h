#pragma once

// The interstitial that stands between the user and a link the deceptive-link guard finds
// suspicious: a dimmed backdrop over the window with a card that says why the link was stopped and
// where it leads, and two ways on, "Go back" (drop the link) or "Continue anyway" (open it). The
// view keeps no state of its own; it draws its warning and reports which button was pressed. Its
// colours are those of the window's appearance, also when that changes while it shows.

#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tavix {

// A link the guard stopped: the address and the guard's one sentence about it.
struct BrowserWarning {
    QUuid id = QUuid::createUuid();
    QUrl url;
    QString reason;
};

class PhishingWarningView : public QWidget {
    Q_OBJECT
public:
    // Lies over the whole of `host`, in front of its other children, and follows its size.
    PhishingWarningView(BrowserWarning warning, QWidget *host);

    const BrowserWarning &warning() const { return m_warning; }
    QAbstractButton *goBackButton() const { return m_goBack; }
    QAbstractButton *continueButton() const { return m_continue; }
    QLabel *addressLabel() const { return m_address; }

    // The address as shown: whole when it fits on `lines` lines of `columns` characters, else its
    // middle left out ("…") so that its start and end stay readable; broken into those lines.
    static QString elidedAddress(const QString &address, int columns, int lines = 2);

    static constexpr int cardMaximumWidth = 520;

Q_SIGNALS:
    void proceedRequested();
    void cancelRequested();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeCard();
    void layoutAddress();
    void applyColours();

    BrowserWarning m_warning;
    QWidget *m_card = nullptr;
    QLabel *m_shield = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_reason = nullptr;
    QLabel *m_address = nullptr;
    QAbstractButton *m_goBack = nullptr;
    QAbstractButton *m_continue = nullptr;
};

} // namespace tavix
