#include "services/assistant/AssistantEngine.h"

#include "core/base/Calendar.h"
#include "core/base/TextSemantics.h"
#include "core/model/MailClientError.h"
#include "core/model/UnsubscribeInfo.h"
#include "core/smtp/SMTPClient.h"
#include "core/store/RecipientHistoryStore.h"
#include "core/store/SenderMuteStore.h"
#include "core/store/SettingsStore.h"
#include "core/store/UnsubscribedSenderStore.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "platform/BrowserOpener.h"
#include "platform/Pasteboard.h"
#include "platform/SchemeHandlers.h"
#include "services/actions/ActionEngine.h"
#include "services/ai/EmailAIClient.h"
#include "services/assistant/OneClickUnsubscribe.h"
#include "services/base/FeatureSettings.h"
#include "services/mailviews/AskInboxRetrieval.h"
#include "services/state/ToastCenter.h"
#include "services/sync/SyncEngine.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace tavix {
namespace {

const QString noMailAnswer = QStringLiteral("I couldn't find any mail to search yet. Try syncing your inbox first.");
const QString noMatchAnswer =
    QStringLiteral("I couldn't find any mail that matches your question. Try other words from the message.");

const QString errorSymbol = QStringLiteral("exclamationmark.triangle.fill");
constexpr double unsubscribedToastSeconds = 8;

constexpr qsizetype snippetLimit = 1200;
constexpr qsizetype dispatchSubjectLimit = 72;
const QString tarnBotScheme = QStringLiteral("tarnbot");

// The sentence of a failure of the sign-in or the SMTP dialogue.
QString sentenceOf(std::exception_ptr failure, const QString &host)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailClientError &error) {
        return error.errorDescription();
    } catch (...) {
        return MailClientError::mapNetworkError(std::current_exception(), host).errorDescription();
    }
}

// Runs on a worker; the failure travels back as a value, so any exception arrives intact.
std::exception_ptr submitOnWorker(MailAccount account, MailAuthSession auth, OutgoingMail mail)
{
    try {
        SMTPClient::send(account, auth, mail);
        return {};
    } catch (...) {
        return std::current_exception();
    }
}

// Signs in and sends one plain mail from the account; the failure's sentence, or nothing.
QCoro::Task<std::optional<QString>> sendPlainMail(QPointer<MailState> state, MailAccount account, OutgoingMail mail)
{
    // Made before the try, so the awaiting expression holds no temporaries (see answerAskInbox).
    QCoro::Task<MailAuthSession> signIn = state->resolveAuth(account);
    std::optional<MailAuthSession> auth;
    try {
        MailAuthSession session = co_await std::move(signIn);
        auth = std::move(session);
    } catch (...) {
        co_return sentenceOf(std::current_exception(), account.smtpHost);
    }
    QFuture<std::exception_ptr> submission = QtConcurrent::run(&submitOnWorker, account, *auth, mail);
    const std::exception_ptr failure = co_await submission;
    if (failure)
        co_return sentenceOf(failure, account.smtpHost);
    co_return std::nullopt;
}

// The three header lines of a handed-over message, and a blank line.
QString headerBlock(const MailMessage &message)
{
    const QString name = message.fromName.isEmpty() ? message.fromEmail : message.fromName;
    return QStringLiteral("From: ") + name + QStringLiteral(" <") + message.fromEmail + QStringLiteral(">\n")
        + QStringLiteral("Subject: ") + emailTitle(message) + u'\n' + QStringLiteral("Date: ")
        + MomentText::abbreviatedDateShortTime(message.date, Calendar::current()) + QStringLiteral("\n\n");
}

// Control characters, and format characters other than the joiners that hold emoji sequences
// together (a bidirectional override would turn the subject around).
bool isDroppedFromSubject(QChar character)
{
    if (character.category() == QChar::Other_Control)
        return true;
    const char16_t unit = character.unicode();
    return character.category() == QChar::Other_Format && unit != 0x200C && unit != 0x200D;
}

// The note's first line without control characters: a subject header holds one line only.
QString firstLineOf(const QString &note)
{
    QString line;
    for (const QChar character : note) {
        const char16_t unit = character.unicode();
        if (unit == u'\n' || unit == u'\r' || unit == 0x0B || unit == 0x0C || unit == 0x85 || unit == 0x2028
            || unit == 0x2029)
            break;
        if (isDroppedFromSubject(character))
            continue;
        line.append(character);
    }
    return text::trimmedWhitespaceAndNewlines(line);
}

// A title from someone else's mail on one line without control characters, for a subject header.
QString subjectSafe(const QString &title)
{
    QString line;
    for (const QChar character : title) {
        const char16_t unit = character.unicode();
        if (unit == u'\n' || unit == u'\r' || unit == u'\t' || unit == 0x0B || unit == 0x0C || unit == 0x85
            || unit == 0x2028 || unit == 0x2029) {
            line.append(u' ');
            continue;
        }
        if (isDroppedFromSubject(character))
            continue;
        line.append(character);
    }
    return text::trimmedWhitespaceAndNewlines(line);
}

std::optional<TarnBotTarget> chosenBot()
{
    const QList<TarnBotTarget> roster = TarnBotRosterStore::load();
    if (const std::optional<QUuid> selected = TarnBotRosterStore::selectedId())
        for (const TarnBotTarget &bot : roster)
            if (bot.id == *selected)
                return bot;
    if (!roster.isEmpty())
        return roster.constFirst();
    return std::nullopt;
}

} // namespace

AssistantEngine::AssistantEngine(MailState &state, ActionEngine &actions, SyncEngine &sync, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_actions(actions)
    , m_sync(sync)
{
    // The word index takes a while to make over a large mailbox: it is started as the panel
    // opens, so that the first question finds it ready.
    connect(&AskInboxController::shared(), &AskInboxController::presentedChanged, this, [this](bool presented) {
        if (presented)
            (void)m_state.askInboxIndex();
    });
}

AssistantEngine::~AssistantEngine() = default;

// ---- Ask inbox ------------------------------------------------------------------------------

QCoro::Task<void> AssistantEngine::answerAskInbox(QString question, AskInboxController &controller)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(question);
    if (trimmed.isEmpty() || controller.isThinking())
        co_return;
    QPointer<AskInboxController> transcript(&controller);
    controller.setThinking(true);
    const QUuid turnId = QUuid::createUuid();
    controller.appendTurn(AskTurn{turnId, trimmed, {}, {}, false, true});

    // The ranking runs on a worker over the array as it is now: through the word index when one
    // was made from that array, else by reading every cached message.
    const QList<MailMessage> messages = m_state.messages();
    const std::shared_ptr<const AskInboxRetrieval::Index> index = m_state.askInboxIndex();
    // The future is a named local: a temporary inside an awaiting expression (a lambda with its
    // copies, a future) can be destroyed twice by the compiler.
    QFuture<QList<qsizetype>> ranking = QtConcurrent::run([messages, trimmed, index] {
        return index ? index->rank(messages, trimmed, AskInboxRetrieval::messageLimit)
                     : AskInboxRetrieval::rank(messages, trimmed, AskInboxRetrieval::messageLimit);
    });
    const QList<qsizetype> positions = co_await ranking;
    if (!transcript)
        co_return;
    if (positions.isEmpty()) {
        const QString answer = messages.isEmpty() ? noMailAnswer : noMatchAnswer;
        transcript->updateTurn(turnId, [&](AskTurn &turn) {
            turn.isThinking = false;
            turn.answer = answer;
        });
        transcript->setThinking(false);
        co_return;
    }

    const Calendar calendar = Calendar::current();
    QStringList entries;
    QList<AskCitation> citations;
    for (qsizetype n = 1; n <= positions.size(); ++n) {
        const MailMessage &message = messages[positions[n - 1]];
        entries.append(AskInboxRetrieval::contextEntry(n, message, calendar));
        citations.append(AskCitation{message.id, n, emailTitle(message), listTitle(message)});
    }
    const QString context = entries.join(QStringLiteral("\n\n"));

    // The request is made before the try: a full expression that awaits and throws must hold no
    // temporaries of its own, which the compiler would destroy twice on the way out.
    QCoro::Task<QString> request = EmailAIClient::answerInboxQuestion(trimmed, context, FeatureSettings::aiOnDevice(),
                                                                      SettingsStore::loadAIProvider());
    std::optional<QString> answer;
    QString failure;
    try {
        QString text = co_await std::move(request);
        answer = std::move(text);
    } catch (const EmailAIError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!transcript)
        co_return;
    if (answer) {
        QList<AskCitation> cited;
        for (const qsizetype n : AskInboxRetrieval::citedNumbers(*answer, citations.size()))
            cited.append(citations[n - 1]);
        transcript->updateTurn(turnId, [&](AskTurn &turn) {
            turn.isThinking = false;
            turn.answer = *answer;
            turn.citations = cited;
        });
    } else {
        transcript->updateTurn(turnId, [&](AskTurn &turn) {
            turn.isThinking = false;
            turn.answer = failure;
            turn.isError = true;
        });
    }
    transcript->setThinking(false);
}

// ---- Unsubscribe ----------------------------------------------------------------------------

void AssistantEngine::unsubscribe(const MailMessage &message)
{
    const std::optional<UnsubscribeInfo::Parsed> parsed = UnsubscribeInfo::parse(message.listUnsubscribe);
    if (!parsed) {
        ToastCenter::shared().show(QStringLiteral("No unsubscribe option was found in this email."),
                                   QStringLiteral("xmark.circle"), std::nullopt, ToastCenter::ordinarySeconds, true);
        return;
    }
    const QString sender = listTitle(message);
    const QString key = text::lowercased(message.fromEmail);
    if (m_state.unsubscribedSenders().contains(key) || m_state.unsubscribePending().contains(key))
        return;
    if (message.listUnsubscribeOneClick && parsed->httpURL) {
        setUnsubscribePending(message.fromEmail, true);
        performOneClickUnsubscribe(this, *parsed->httpURL, sender, message.fromEmail);
        return;
    }
    if (parsed->mailto) {
        // A link without an address before its query ("mailto:?subject=x") yields its query as
        // the "address": no mail can go there, so it counts as no address.
        const std::optional<QString> address = UnsubscribeInfo::mailtoAddress(*parsed->mailto);
        if (address && address->contains(u'@')) {
            setUnsubscribePending(message.fromEmail, true);
            sendUnsubscribeMail(this, *address, parsed->mailtoSubject.value_or(QStringLiteral("unsubscribe")),
                                message.accountId, sender, message.fromEmail);
            return;
        }
    }
    // Whether the user finishes the page cannot be known, so nothing is recorded.
    if (parsed->httpURL)
        BrowserOpener::open(*parsed->httpURL);
}

void AssistantEngine::setUnsubscribePending(const QString &senderEmail, bool pending)
{
    QSet<QString> senders = m_state.unsubscribePending();
    const QString key = text::lowercased(senderEmail);
    if (pending)
        senders.insert(key);
    else
        senders.remove(key);
    m_state.setUnsubscribePending(std::move(senders));
}

QCoro::Task<void> AssistantEngine::performOneClickUnsubscribe(QPointer<AssistantEngine> engine, QUrl url,
                                                              QString sender, QString senderEmail)
{
    const auto notPublic = [&] {
        engine->setUnsubscribePending(senderEmail, false);
        ToastCenter::shared().show(QStringLiteral("That unsubscribe link is not a public HTTPS address."), errorSymbol,
                                   std::nullopt, ToastCenter::ordinarySeconds, true);
    };
    if (!UnsubscribeInfo::isPublicHTTPS(url)) {
        notPublic();
        co_return;
    }
    QFuture<OneClickUnsubscribe::Outcome> request = QtConcurrent::run(&OneClickUnsubscribe::post, url);
    const OneClickUnsubscribe::Outcome outcome = co_await request;
    if (!engine)
        co_return;
    switch (outcome.kind) {
    case OneClickUnsubscribe::Outcome::Kind::notPublic:
        notPublic();
        co_return;
    case OneClickUnsubscribe::Outcome::Kind::failed:
        engine->setUnsubscribePending(senderEmail, false);
        ToastCenter::shared().show(QStringLiteral("Unsubscribe failed: ") + outcome.error, errorSymbol, std::nullopt,
                                   ToastCenter::ordinarySeconds, true);
        co_return;
    case OneClickUnsubscribe::Outcome::Kind::answered:
        break;
    }
    if (outcome.status >= 200 && outcome.status <= 299) {
        engine->announceUnsubscribed(sender, senderEmail);
        co_return;
    }
    engine->setUnsubscribePending(senderEmail, false);
    ToastCenter::shared().show(QStringLiteral("The unsubscribe request was not accepted."), errorSymbol, std::nullopt,
                               ToastCenter::ordinarySeconds, true);
}

QCoro::Task<void> AssistantEngine::sendUnsubscribeMail(QPointer<AssistantEngine> engine, QString to, QString subject,
                                                       QUuid accountId, QString sender, QString senderEmail)
{
    std::optional<MailAccount> account;
    for (const MailAccount &candidate : engine->m_state.accounts())
        if (candidate.id == accountId) {
            account = candidate;
            break;
        }
    if (!account) {
        engine->setUnsubscribePending(senderEmail, false);
        co_return;
    }
    // One recipient: the list's address, and no other, whatever the link's query holds.
    OutgoingMail mail;
    mail.to = to;
    mail.subject = subject;
    mail.body = QStringLiteral("unsubscribe");
    QPointer<MailState> state(&engine->m_state);
    QCoro::Task<std::optional<QString>> sending = sendPlainMail(state, *account, mail);
    const std::optional<QString> failure = co_await std::move(sending);
    if (!engine)
        co_return;
    if (failure) {
        engine->setUnsubscribePending(senderEmail, false);
        ToastCenter::shared().show(QStringLiteral("Unsubscribe email failed: ") + *failure, errorSymbol, std::nullopt,
                                   ToastCenter::ordinarySeconds, true);
        co_return;
    }
    engine->announceUnsubscribed(sender, senderEmail);
}

void AssistantEngine::announceUnsubscribed(const QString &sender, const QString &senderEmail)
{
    setUnsubscribePending(senderEmail, false);
    const QString key = text::lowercased(senderEmail);
    if (!m_state.unsubscribedSenders().contains(key)) {
        QSet<QString> senders = m_state.unsubscribedSenders();
        senders.insert(key);
        m_state.setUnsubscribedSenders(std::move(senders));
        UnsubscribedSenderStore::mark(key);
    }
    QPointer<AssistantEngine> self(this);
    ToastCenter::shared().show(QStringLiteral("Unsubscribed from ") + sender, QStringLiteral("checkmark.circle.fill"),
                               QStringLiteral("Archive all"), unsubscribedToastSeconds, false, [self, senderEmail] {
                                   if (self)
                                       self->archiveAllFrom(senderEmail);
                               });
}

void AssistantEngine::archiveAllFrom(const QString &senderEmail)
{
    const QString key = text::lowercased(senderEmail);
    QStringList ids;
    for (const MailMessage &message : m_state.messages())
        if (message.folder == MailFolder::inbox && text::lowercased(message.fromEmail) == key)
            ids.append(message.id);
    for (const QString &id : std::as_const(ids))
        m_actions.moveMessageToFolder(id, MailFolder::archive);
    SenderMuteStore::mute(key);
    ToastCenter::shared().show(QStringLiteral("Archived ") + QString::number(ids.size()) + QStringLiteral(" and muted ")
                                   + senderEmail,
                               QStringLiteral("archivebox.fill"));
}

// ---- Bot hand-off ---------------------------------------------------------------------------

QString AssistantEngine::tarnBotSnippet(const MailMessage &message, const std::optional<QString> &selectedText)
{
    if (selectedText) {
        const QString selection = text::trimmedWhitespaceAndNewlines(*selectedText);
        if (!selection.isEmpty())
            return selection;
    }
    const QString plain = MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
    const QString cut = MessagePreview::stripQuotedReplyTail(plain);
    return text::graphemePrefix(cut.isEmpty() ? plain : cut, snippetLimit);
}

void AssistantEngine::beginTarnBotDispatch(const MailMessage &message, const std::optional<QString> &selectedText)
{
    const std::optional<TarnBotTarget> bot = chosenBot();
    m_state.setGrokDispatchDraft(TarnBotDispatchDraft{QUuid::createUuid(), message, tarnBotSnippet(message, selectedText),
                                                      bot ? bot->id : QUuid::createUuid()});
}

QCoro::Task<std::optional<QString>> AssistantEngine::sendTarnBotDispatch(TarnBotDispatchDraft draft, TarnBotTarget bot,
                                                                         QString note)
{
    if (m_state.usingDemo())
        co_return QStringLiteral("Connect a real account to send to a Tarn Bot.");
    const QString recipient = bot.trimmedEmail();
    if (!recipient.contains(u'@'))
        co_return QStringLiteral("Add an email address for ") + bot.name + u'.';
    std::optional<MailAccount> account;
    for (const MailAccount &candidate : m_state.accounts())
        if (candidate.id == draft.message.accountId) {
            account = candidate;
            break;
        }
    if (!account && !m_state.accounts().isEmpty())
        account = m_state.accounts().constFirst();
    if (!account)
        co_return QStringLiteral("Select a connected account to send from.");

    const QString trimmedNote = text::trimmedWhitespaceAndNewlines(note);
    QString body;
    if (!trimmedNote.isEmpty())
        body = trimmedNote + QStringLiteral("\n\n");
    body += QStringLiteral("\u2014\u2014\nForwarded snippet from Tavix Mail\n") + headerBlock(draft.message)
        + text::trimmedWhitespaceAndNewlines(draft.selectedText);
    const QString firstLine = firstLineOf(trimmedNote);
    QString subject;
    if (!firstLine.isEmpty()) {
        subject = text::graphemePrefix(firstLine, dispatchSubjectLimit);
    } else {
        const QString title = subjectSafe(emailTitle(draft.message));
        subject = QStringLiteral("Tavix Mail \u00B7 ") + (title.isEmpty() ? QStringLiteral("email snippet") : title);
    }

    OutgoingMail mail;
    mail.to = recipient;
    mail.subject = subject;
    mail.body = body;
    QPointer<AssistantEngine> self(this);
    QPointer<MailState> state(&m_state);
    QCoro::Task<std::optional<QString>> sending = sendPlainMail(state, *account, mail);
    const std::optional<QString> failure = co_await std::move(sending);
    if (failure)
        co_return failure;
    if (!self)
        co_return std::nullopt;
    RecipientHistoryStore::record({recipient});
    TarnBotRosterStore::setSelectedId(bot.id);
    ToastCenter::shared().show(QStringLiteral("Sent to ") + bot.name, QStringLiteral("paperplane.fill"));
    syncSoon(self, account->id);
    co_return std::nullopt;
}

QCoro::Task<void> AssistantEngine::syncSoon(QPointer<AssistantEngine> engine, QUuid accountId)
{
    if (!engine)
        co_return;
    QCoro::Task<std::optional<QString>> sync = engine->m_sync.syncAccount(accountId);
    co_await std::move(sync);
}

void AssistantEngine::openInTarnBot(const MailMessage &message, const std::optional<QString> &selectedText)
{
    Pasteboard::setString(headerBlock(message) + tarnBotSnippet(message, selectedText));
    const std::optional<TarnBotTarget> bot = chosenBot();
    QUrl link(QStringLiteral("tarnbot://app/v1/open"));
    if (bot && bot->canOpenInApp()) {
        const QUrl agent(QStringLiteral("tarnbot://app/v1/agent/") + bot->trimmedAppAgentId(), QUrl::StrictMode);
        if (agent.isValid())
            link = agent;
    }
    // The desktop would offer some other program, or nothing, for a scheme nobody handles.
    if (!SchemeHandlers::hasHandler(tarnBotScheme) || !BrowserOpener::open(link)) {
        ToastCenter::shared().show(QStringLiteral("Tarn Bot isn\u2019t installed. Install it, then try again."), errorSymbol,
                                   std::nullopt, ToastCenter::ordinarySeconds, true);
        return;
    }
    ToastCenter::shared().show(QStringLiteral("Copied for ") + (bot ? bot->name : QStringLiteral("Tarn Bot"))
                                   + QStringLiteral(" \u2014 paste with Ctrl+V"),
                               QStringLiteral("doc.on.clipboard"));
}

} // namespace tavix
