#pragma once

// The one gateway of every assistant request. Each operation builds its own system text and
// prompt and hands them to complete(), which asks the on-device model first when the caller wants
// it and otherwise (or when that gives nothing) the user's cloud service with the user's own key.
//
// Where requests go, from the user defaults:
//  - "tavixmail.aiBaseURL.<provider>" (grok, claude, chatgpt, cursor): the full URL requests to
//    that provider are posted to, in place of its documented endpoint (apiEndpoint()), for a
//    gateway or a stand-in; absent or empty means the documented endpoint. Only an https URL is
//    taken, or an http one whose host is this computer's loopback; any other is refused with
//    EmailAIError::insecureEndpoint, so a key never travels in the clear.
//  - "tavixmail.aiOnDeviceURL": the chat-completions URL of a model server running on this
//    computer (the on-device model). Absent, empty, or with a host other than loopback, there is
//    no on-device model.
//  - "tavixmail.aiOnDeviceModel": the model that server is asked for; absent or empty sends none,
//    and the server answers with the one it has loaded.
//
// The client keeps nothing between requests: the settings and the API key (from the keychain,
// never anywhere else) are read afresh for each. Requests run on the main thread's event loop,
// so every operation must be started there; each one is bounded by requestTimeLimit of the shared
// Clock. Nothing is retried and nothing is logged.
//
// Failures are EmailAIError; its description() is the user's sentence.

#include "core/model/MailModels.h"
#include "services/ai/EmailAIError.h"
#include "services/ai/GrokEmailBriefing.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>
#include <utility>

namespace tavix {

class EmailAIClient {
public:
    static constexpr auto requestTimeLimit = std::chrono::seconds(60);
    // The request parameters of every operation but the inbox review.
    static constexpr int standardMaxTokens = 900;
    static constexpr double standardTemperature = 0.5;

    // ---- Compose ----------------------------------------------------------------------------

    // The writing helper's text for the draft: always the cloud service of `provider` (never the
    // on-device model); missingAPIKey(provider) without a key.
    static QCoro::Task<QString> generate(EmailAIAction action, ComposeDraft draft, std::optional<QString> senderName,
                                         QString customInstruction, EmailAIProvider provider);
    // The writing helper's prompt: one entry a line, each present only when it has something to say.
    static QString buildPrompt(EmailAIAction action, const ComposeDraft &draft, const std::optional<QString> &senderName,
                               const QString &customInstruction);

    // One subject line for the body (its first 3000 characters are sent); may be empty.
    static QCoro::Task<QString> suggestSubject(QString body, ComposeKind kind, bool onDevice, EmailAIProvider provider);
    // The first line of a model's answer without a "Subject:" label and the quotes around it.
    static QString cleanSubject(const QString &answer);

    // ---- Triage: bucket classification and quick replies -------------------------------------

    // One bucket the model may pick; the list's order gives the numbers it sees (the first is 1).
    struct BucketChoice {
        QUuid id;
        QString label;
    };
    // The bucket that fits the message best, or none. With no buckets nothing is sent.
    static QCoro::Task<std::optional<QUuid>> classify(QString subject, QString sender, QString body,
                                                      QList<BucketChoice> buckets, bool onDevice,
                                                      EmailAIProvider provider);
    // At most three short reply options, in the model's order; possibly none.
    static QCoro::Task<QStringList> quickReplyIntents(QString subject, QString body, QString senderName, bool onDevice,
                                                      EmailAIProvider provider);
    // A reply body that says what the tapped option says.
    static QCoro::Task<QString> quickReplyDraft(QString subject, QString body, QString senderName, QString intent,
                                                bool onDevice, EmailAIProvider provider);
    // The bucket number a classification answer starts with, mapped to its bucket; none for
    // anything else (a word first, 0, a number past the list, a numeral that is not ASCII).
    static std::optional<QUuid> chosenBucket(const QString &answer, const QList<BucketChoice> &buckets);
    // One option a line: a leading list marker (bullet, "1." or "2)"), surrounding quotes and
    // trailing full stops go; digits that belong to the words stay. Empty lines are dropped and
    // at most three are kept.
    static QStringList replyOptions(const QString &answer);

    // ---- Reading: questions over the inbox, translation, summaries ---------------------------

    // The subject and body in `language` (the name shown to the user, sent verbatim).
    static QCoro::Task<QString> translate(QString subject, QString body, QString language, bool onDevice,
                                          EmailAIProvider provider);
    // One short sentence about the message.
    static QCoro::Task<QString> summarize(QString subject, QString sender, QString body, bool onDevice,
                                          EmailAIProvider provider);

    // ---- Inbox: digest, questions, review ------------------------------------------------------

    // One unread message of the digest, listed in the order given; its texts are sent as they are.
    struct DigestItem {
        QString sender;
        QString subject;
        QString preview;

        friend bool operator==(const DigestItem &, const DigestItem &) = default;
    };
    // A short morning briefing of the unread messages: highlights, what needs a reply, what can
    // be skipped. The answer is returned as the model wrote it.
    static QCoro::Task<QString> digest(QList<DigestItem> items, bool onDevice, EmailAIProvider provider);
    static QString digestPrompt(const QList<DigestItem> &items);

    // The answer to a question about the user's mail from the numbered context block, citing the
    // messages as [n].
    static QCoro::Task<QString> answerInboxQuestion(QString question, QString context, bool onDevice,
                                                    EmailAIProvider provider);
    static QString inboxQuestionPrompt(const QString &question, const QString &context);

    // The review of recent mail across every inbox: the messages are numbered from 1 in the order
    // given and the briefing's items lead back to them. 1600 tokens at 0.2; invalidResponse when
    // the answer holds no briefing.
    static constexpr int reviewMaxTokens = 1600;
    static constexpr double reviewTemperature = 0.2;
    static QCoro::Task<GrokEmailBriefing> scanInbox(QList<MailMessage> messages, int windowHours,
                                                    QSet<QString> vipEmails, bool onDevice, EmailAIProvider provider);
    static QString reviewSystem(int windowHours);
    static QString reviewPrompt(const QList<MailMessage> &messages, int windowHours, const QSet<QString> &vipEmails);

    // ---- Routing and transport, shared by every operation --------------------------------------

    // The reply text of one request: the on-device model's non-empty answer when `onDevice` is set
    // and it gives one (any failure there is passed over), else the provider's cloud service.
    // Without a key the error is appleIntelligenceUnavailable when `onDevice` was set, else
    // missingAPIKey(provider). Cloud failures reach the caller as they are, with no second try.
    static QCoro::Task<QString> complete(QString system, QString prompt, bool onDevice, EmailAIProvider provider,
                                         int maxTokens, double temperature);
    // The local model server's trimmed answer, or nothing when no on-device model is set up. Its
    // failures throw (complete() passes over them); the request's limits are not sent.
    static QCoro::Task<std::optional<QString>> completeOnDevice(QString system, QString prompt);
    // The Messages protocol: the key in "x-api-key", no temperature.
    static QCoro::Task<QString> callClaude(QString apiKey, QUrl endpoint, QString model, QString prompt, QString system,
                                           int maxTokens);
    // The chat-completions protocol: the key as a bearer token; `baseURL` is the full endpoint.
    static QCoro::Task<QString> callOpenAICompatible(QString apiKey, QUrl baseURL, QString model, QString prompt,
                                                     QString system, int maxTokens, double temperature);
    // Returns when `status` is 200 to 299; otherwise throws apiError with the service's error
    // message, else the body's text, else "HTTP " and the status. No status (not an HTTP answer)
    // throws invalidResponse.
    static void validateHTTP(std::optional<int> status, const QByteArray &data);

    // The keychain name of the provider's API key ("ai." and the raw value).
    static QString apiKeyName(EmailAIProvider provider);
    // The provider's key, read now; nothing when none is stored or it is empty.
    static std::optional<QString> apiKey(EmailAIProvider provider);
    // Where the provider's requests go (see above); throws insecureEndpoint for a refused setting.
    static QUrl endpoint(EmailAIProvider provider);
    // The local model server's URL, or nothing when there is no on-device model.
    static std::optional<QUrl> onDeviceEndpoint();
    // The local model server's address as the user typed it (empty when unset), and its writer:
    // an empty text removes the setting.
    static QString onDeviceURLSetting();
    static void setOnDeviceURLSetting(const QString &text);
    // Whether a typed address would be used: http or https on a loopback host.
    static bool isUsableOnDeviceURL(const QString &text);

    // Tests only: API keys are read under this prefix and the raw value instead of "ai.", so a
    // test never touches a real key; an empty prefix restores the real names.
    static void setKeyNamePrefixForTests(const QString &prefix);

private:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    struct Answer {
        std::optional<int> status; // none when no HTTP status came back
        QByteArray body;
    };
    // One POST of a JSON object, bounded by requestTimeLimit; throws transferFailed or timedOut
    // when no answer arrived.
    static QCoro::Task<Answer> post(QUrl url, Headers headers, QJsonObject body);
    // The body as JSON; unreadableReply when it is not.
    static QJsonValue readJSON(const QByteArray &body);
    static QString chatCompletionText(const QByteArray &body);
};

} // namespace tavix
