#pragma once

// The "Check for Updates…" command over an updater. The program never downloads or runs code of
// its own accord: on Linux it is updated by the package manager it was installed with, so the
// updater here never starts a check and the command stays disabled. An updater that can check
// takes its place behind the same interface.

#include <QAction>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>

namespace tavix {

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True while a check the user asks for may start.
    virtual bool canCheckForUpdates() const = 0;
    // Starts a check the user asked for; the updater shows its outcome itself.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
};

// Updates come from where the program was installed: no check can start from inside it.
class PackageManagedUpdater : public SoftwareUpdater {
    Q_OBJECT
public:
    explicit PackageManagedUpdater(bool started, QObject *parent = nullptr)
        : SoftwareUpdater(parent), m_started(started)
    {
    }
    bool isStarted() const { return m_started; }
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}

private:
    bool m_started;
};

class AppUpdateService {
public:
    // The one instance, made on first use (when the menus are built).
    static AppUpdateService &shared();

    // Whether the updater starts: not under the test harness (its environment key present, any
    // value) and not when the process is the stdio bridge ("--mcp").
    static bool startsUpdater(const QProcessEnvironment &environment, const QStringList &arguments);
    inline static const QString testHarnessKey = QStringLiteral("XCTestConfigurationFilePath");

    AppUpdateService(const QProcessEnvironment &environment, const QStringList &arguments);
    SoftwareUpdater &updater() const { return *m_updater; }
    bool updaterStarted() const { return m_started; }

private:
    bool m_started;
    std::unique_ptr<PackageManagedUpdater> m_updater;
};

// The menu item: enabled exactly while the updater says a check can start, following every
// change without the menu being opened again; disabled until the updater has answered.
class CheckForUpdatesAction : public QAction {
    Q_OBJECT
public:
    CheckForUpdatesAction(SoftwareUpdater &updater, QObject *parent = nullptr);
};

} // namespace tavix
