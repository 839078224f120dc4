#pragma once

// The inbox review's one controller: a review, by the user's AI provider, of every account's inbox
// mail of the last 48 hours, run on request and quietly after syncs. The last result is kept under
// a key made of the reviewed messages (ids, read states, dates, order), the provider and the
// on-device switch, so unchanged mail never costs a second request. The review panel shows what it
// publishes; the toolbar button lights from it. Main thread only.
//
// Every call of scanInbox() takes a new generation, cache hits and empty windows included, and a
// request publishes its outcome only while its generation is still the newest: an answer that
// arrives late never overwrites a state shown since.

#include "core/model/MailModels.h"
#include "services/ai/GrokEmailBriefing.h"
#include "services/base/TaskHandle.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace tavix {

class MailState;

class TarnBotController : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, scanning, ready, empty, error };

    static constexpr int windowHours = 48;
    static constexpr qsizetype messageLimit = 40;
    static constexpr std::chrono::seconds autoScanDelay{2};

    explicit TarnBotController(QObject *parent = nullptr);
    // Made on first use and kept until the process ends.
    static TarnBotController &shared();

    Phase phase() const { return m_phase; }
    bool isPresented() const { return m_presented; }
    // The last result, or the empty-window result.
    const std::optional<GrokEmailBriefing> &briefing() const { return m_briefing; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isBlinking() const { return m_phase == Phase::scanning; }
    // The last review found something that needs the user.
    bool isLit() const;

    void setPresented(bool presented);
    void toggle(MailState &store);
    void present(MailState &store);
    // Hides the panel; a running review goes on.
    void close() { setPresented(false); }

    // Starts a review, or shows the kept result when the reviewed mail and the AI settings are
    // unchanged. `reveal` opens the panel first; without it the panel is left as it is.
    void scanInbox(MailState &store, bool reveal);
    // Replaces any waiting automatic review by one that runs autoScanDelay from now on the shared
    // Clock; nothing is scheduled (and a waiting one is still dropped) unless the user switched the
    // automatic review on and AI can be reached.
    void scheduleAutoScan(MailState &store);
    bool isAutoScanPending() const { return m_autoTask && !m_autoTask->isCancelled(); }

    // Whether the automatic review may send mail: the user's switch is on and either the on-device
    // model is chosen and set up, or the chosen provider has a key.
    static bool canReviewAutomatically();

    // The fingerprint of a reviewed list: per message "id:unread:date", dates in seconds since
    // 1970 in their shortest round-trip form, joined with "|"; empty for no messages.
    static QString fingerprint(const QList<MailMessage> &messages);

    // Tests: back to the state of a new controller (a running request's answer is then dropped).
    void resetForTests();

Q_SIGNALS:
    void presentedChanged(bool presented);
    // The phase, the briefing or the error sentence changed.
    void stateChanged();

private:
    static QCoro::Task<void> runReview(QPointer<TarnBotController> controller, QList<MailMessage> messages,
                                       QSet<QString> vipEmails, bool onDevice, EmailAIProvider provider,
                                       quint64 generation, QString cacheKey);
    static QCoro::Task<void> runAutoScan(QPointer<TarnBotController> controller, QPointer<MailState> store,
                                         TaskHandle task);
    void publish(Phase phase);
    void finishReview(quint64 generation, const QString &cacheKey, GrokEmailBriefing briefing);
    void failReview(quint64 generation, std::optional<QString> sentence);

    Phase m_phase = Phase::idle;
    bool m_presented = false;
    std::optional<GrokEmailBriefing> m_briefing;
    std::optional<QString> m_errorMessage;

    quint64 m_scanGeneration = 0;
    std::optional<TaskHandle> m_autoTask;
    std::optional<QString> m_cacheKey;
    std::optional<Phase> m_cachedPhase;
};

} // namespace tavix
