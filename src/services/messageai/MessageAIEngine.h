#pragma once

// The assistant's work on single messages and on the unread inbox, for the reading pane and the
// digest sheet: quick replies, translation, the digest, add-to-calendar drafts, one-sentence
// summaries and bucket suggestions. What the views show lives in the state (the suggestions, the
// loading marks, the digest fields, the calendar draft, the summary revision); what only this
// engine needs (which messages were already asked about, the running summary requests, the
// quick-reply draft it is writing) lives here.
//
// Nothing of a message is sent unless its feature is on: quick replies need
// FeatureSettings::aiQuickRepliesEnabled, summaries aiSummariesEnabled, bucket suggestions
// aiAutoBucket; translation and the digest run only when the user asks for them. Requests go
// through EmailAIClient with FeatureSettings::aiOnDevice and the chosen provider, read when the
// work starts. Failures of what the user asked for end in a 5-second error toast with the
// error's sentence; a failed bucket suggestion is silent. Main thread only.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/model/MailModels.h"
#include "services/ai/EmailAIClient.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tavix {

class ActionEngine;
class MailState;
class SendEngine;

// One summary request on its way; later callers for the same message and texts wait for it.
class PendingSummary : public QObject {
    Q_OBJECT
public:
    std::optional<QString> result;
Q_SIGNALS:
    void finished();
};

class MessageAIEngine : public QObject {
    Q_OBJECT

public:
    MessageAIEngine(MailState &state, ActionEngine &actions, SendEngine &sending, QObject *parent = nullptr);
    ~MessageAIEngine() override;

    // --- Quick replies ---------------------------------------------------------------------------

    // What a reply drafted from an option holds until the assistant's text arrives.
    static inline const QString draftPlaceholder = QStringLiteral("\u2026");

    // Asks for the message's reply options once: a message with options, or one being asked
    // about, is left alone. An empty answer keeps nothing, so a later call asks again.
    QCoro::Task<void> loadQuickReplies(MailMessage message);
    // Opens a reply to the message holding the placeholder above its signature block, then puts
    // the drafted reply in the placeholder's place. The answer goes only into the reply it was
    // asked for, and only where the placeholder still stands: a reply replaced meanwhile (another
    // option tapped, compose closed) is left alone, and whatever the user typed stays.
    QCoro::Task<void> useQuickReply(QString intent, MailMessage message);

    // --- Translation -------------------------------------------------------------------------

    // The languages offered, by the English names sent to the assistant.
    static const QStringList &translationLanguages();
    // The translation, or nothing after a failure (the toast has been shown).
    QCoro::Task<std::optional<QString>> translate(MailMessage message, QString language);

    // --- Digest ------------------------------------------------------------------------------

    // One message of the digest: its display sender, display subject and the start of its text.
    // One unread message of the digest: its sender, subject and preview, as the client sends them.
    using DigestItem = EmailAIClient::DigestItem;
    static constexpr qsizetype digestItemLimit = 20;
    static constexpr qsizetype digestPreviewLength = 240;
    static inline const QString emptyDigestText =
        QStringLiteral("Your inbox is clear \u2014 nothing unread to summarize.");

    // The assistant's briefing over the items: the client's digest, unless a test puts another in.
    using DigestRequest =
        std::function<QCoro::Task<QString>(QList<DigestItem> items, bool onDevice, EmailAIProvider provider)>;
    void setDigestRequest(DigestRequest request) { m_digestRequest = std::move(request); }

    // Shows the digest sheet and starts a digest when there is none yet and none is running.
    void openDigest();
    // One digest at a time: a call while one runs returns at once.
    QCoro::Task<void> generateDigest();
    // The newest unread inbox mail that is not snoozed into the future, newest first, at most
    // digestItemLimit.
    QList<DigestItem> digestItems() const;

    // --- Add to calendar ---------------------------------------------------------------------

    // Sets the state's calendar draft: an hour from the first date found in the selection, else
    // in the message, else from the default start.
    void beginAddToCalendar(const MailMessage &message, const std::optional<QString> &selectedText);
    // The next whole hour after `now` (tomorrow's first hour late in the evening), so an event
    // made without a date never starts in the past; now plus an hour where the calendar cannot
    // form that time.
    static Date defaultEventStart(Date now, const Calendar &calendar);

    // --- Summaries ---------------------------------------------------------------------------

    // The stored summary while it was made for the message's present texts.
    std::optional<QString> cachedSummary(const MailMessage &message) const;
    // The stored summary, or a new one asked for and stored (the state's summary revision goes
    // up). Requests for the same message and texts share one answer. Nothing after a failure,
    // which has been shown, or while summaries are switched off.
    QCoro::Task<std::optional<QString>> summarize(MailMessage message);

    // --- Bucket suggestions ------------------------------------------------------------------

    // While aiAutoBucket is on and the message (as passed) is in no sub-bucket: files it by the
    // sender's learned rule, else asks the assistant once per message and texts and records its
    // pick in the state's bucket suggestions. Never fails aloud.
    QCoro::Task<void> suggestBucketIfNeeded(MailMessage message);
    // Files the message into the suggested sub-bucket and learns the sender's rule.
    void acceptBucketSuggestion(const QString &messageId);
    void dismissBucketSuggestion(const QString &messageId);
    // Every sub-bucket as the assistant is offered it: "Category › Sub", in sidebar order.
    QList<EmailAIClient::BucketChoice> bucketChoices() const;
    // The display name of a suggested sub-bucket; nothing when it no longer exists.
    std::optional<QString> bucketLabel(const QUuid &subId) const;

private:
    void showFailure(const QString &sentence) const;
    static QString readableText(const MailMessage &message);
    static QString versionKey(const MailMessage &message);

    MailState &m_state;
    ActionEngine &m_actions;
    SendEngine &m_sending;
    DigestRequest m_digestRequest;
    // The reply being drafted from an option: a second tap supersedes the first.
    quint64 m_quickReplyDraftGeneration = 0;
    // Message id and texts already asked about for a bucket (the answer may be on its way).
    QSet<QString> m_bucketAsked;
    // Summary requests on their way, by message id and texts.
    QHash<QString, std::shared_ptr<PendingSummary>> m_summariesRunning;
};

} // namespace tavix
