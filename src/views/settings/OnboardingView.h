#pragma once

// The first-run flow the main window shows instead of the mail while there is no account and demo
// mail is off: welcome, features, get started, with page dots below. It ends by raising the store's
// showAddAccount or by turning demo mail on; it keeps no state but its page and writes no setting
// itself. It reads the palette of the window it sits in.

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace tavix {

class MailStore;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // One page's cross-fade into the next, ease-in-out.
    static constexpr int transitionMilliseconds = 200;

    explicit OnboardingView(MailStore &store, QWidget *parent = nullptr);

    // 0 welcome, 1 features, 2 get started.
    int step() const { return m_step; }
    // A button of the page shown, by object name: "getStarted", "back", "continue",
    // "addEmailAccount", "tryDemoMail".
    QAbstractButton *button(const QString &name) const;
    // The texts of the page shown, top to bottom.
    QStringList pageTexts() const;
    bool isTransitioning() const { return m_fade != nullptr; }

protected:
    // Shown again (the last account removed with demo mail off), the flow starts over.
    void showEvent(QShowEvent *event) override;

private:
    void setStep(int step, bool animated);
    void buildPage();
    QWidget *makeWelcome();
    QWidget *makeFeatures();
    QWidget *makeGetStarted();
    void crossFadeFrom(const QPixmap &before);

    MailStore &m_store;
    int m_step = 0;
    QWidget *m_stage = nullptr;
    QHBoxLayout *m_pageSlot = nullptr;
    QWidget *m_page = nullptr;
    QWidget *m_dots = nullptr;
    QHBoxLayout *m_dotsRow = nullptr;
    QWidget *m_fade = nullptr;
};

} // namespace tavix
