#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavix {

// One transient message over the main window.
struct ToastItem {
    QUuid id{}; // fresh for every toast, so two toasts with the same text still differ
    QString message{};
    QString systemImage{}; // a symbol name, turned into an icon by the theme
    std::optional<QString> actionTitle{}; // no button when absent
    bool isError = false;

    friend bool operator==(const ToastItem &a, const ToastItem &b) { return a.id == b.id; }
};

// Shows at most one toast: a new toast replaces the current one at once and drops its action
// unrun; the action hides the toast first and then runs, at most once. The toast hides itself
// after its duration on the shared Clock. Main thread only.
class ToastCenter : public QObject {
    Q_OBJECT
public:
    // Lengths by convention: ordinary toasts; the Undo of moves, archiving, deleting and filing.
    static constexpr double ordinarySeconds = 5;
    static constexpr double moveUndoSeconds = 7;

    explicit ToastCenter(QObject *parent = nullptr);
    // The application's centre, made on first use and kept until the process ends.
    static ToastCenter &shared();

    const std::optional<ToastItem> &current() const { return m_current; }

    // The action title belongs with an action; a failure passes isError.
    void show(const QString &message, const QString &systemImage, const std::optional<QString> &actionTitle = std::nullopt,
              double durationSeconds = ordinarySeconds, bool isError = false, std::function<void()> action = {});
    // Hides the toast without running its action; nothing happens when none is shown.
    void dismiss();
    // Hides the toast, then runs its action if it has one.
    void performAction();

Q_SIGNALS:
    void currentChanged();

private:
    std::optional<ToastItem> m_current;
    std::function<void()> m_action;                  // belongs to m_current
    std::shared_ptr<bool> m_dismissTimerCancelled;    // belongs to m_current
};

} // namespace tavix
