#include "views/compose/ComposeView.h"

#include "core/base/Calendar.h"
#include "core/model/SendTimeHeuristic.h"
#include "core/model/SnoozePreset.h"
#include "core/store/SettingsStore.h"
#include "core/text/SnippetVariables.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "services/workspace/BookingSettings.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/RichComposeTextView.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

// The window's requests that wait for an answer (a subject suggestion, a scheduled send) and the
// ready-made text it puts into the body: snippets, templates, signatures, the booking link and
// text written by the assistant.

namespace tavix {

void ComposeView::suggestSubject()
{
    if (m_closed || m_suggestingSubject || !canSuggestSubject())
        return;
    m_suggestingSubject = true;
    clearComposeError();
    const ComposeDraft &draft = m_store.composeDraft();
    refreshSendState();
    runSuggestion(this, m_suggester, draft.body, draft.kind, FeatureSettings::aiOnDevice(),
                  SettingsStore::loadAIProvider(), m_draftGeneration);
}

QCoro::Task<void> ComposeView::runSuggestion(QPointer<ComposeView> view, SubjectSuggester suggester, QString body,
                                             ComposeKind kind, bool onDevice, EmailAIProvider provider,
                                             qint64 generation)
{
    QString suggestion;
    std::optional<QString> failure;
    try {
        suggestion = co_await suggester(std::move(body), kind, onDevice, provider);
    } catch (const EmailAIError &error) {
        failure = error.description();
    } catch (const std::exception &) {
        failure = QStringLiteral("Couldn't suggest a subject line.");
    }
    if (!view)
        co_return;
    view->m_suggestingSubject = false;
    // A window that went away, or a draft the store replaced meanwhile, takes nothing: the answer
    // belongs to the draft it was asked for.
    if (view->m_closed || generation != view->m_draftGeneration) {
        view->refreshSendState();
        co_return;
    }
    if (failure) {
        view->m_composeErrors.append(*failure);
        view->m_store.setErrorMessage(*failure);
    } else if (!suggestion.isEmpty()) {
        ComposeDraft draft = view->m_store.composeDraft();
        draft.subject = suggestion;
        view->m_store.setComposeDraft(std::move(draft));
    }
    view->refreshSendState();
}

QCoro::Task<void> ComposeView::runSchedule(QPointer<ComposeView> view, std::optional<SnoozePreset> preset)
{
    view->m_scheduling = true;
    view->clearComposeError();
    view->refreshSendState();
    MailStore &store = view->m_store;
    QPointer<MailStore> alive(&store);
    // The moment is taken when the item is chosen, not when its label was drawn.
    const Date now = store.timeNow();
    const Calendar calendar = Calendar::current();
    const Date at = preset ? date(*preset, now, calendar) : SendTimeHeuristic::bestTime(now, calendar);
    co_await store.sendEngine().scheduleSend(at);
    if (!view || !alive)
        co_return;
    view->m_scheduling = false;
    if (view->m_closed)
        co_return;
    if (store.composeSendCommitted()) {
        view->finishWith(ComposeCloseOutcome::sent);
        co_return;
    }
    if (store.errorMessage())
        view->m_composeErrors.append(*store.errorMessage());
    view->refreshSendState();
}

void ComposeView::editBody(const ComposeInsertion::Edit &edit)
{
    const QString body = m_store.composeDraft().body;
    const QString expected = ComposeInsertion::applied(body, edit);
    QTextEdit *text = m_editor->textEdit();
    if (text && text->toPlainText() == body) {
        // Through the editor's cursor: the rest of the body keeps its formatting. New lines start
        // plain paragraphs, so appended text does not join a list or a quote it follows.
        QTextCursor cursor(text->document());
        cursor.setPosition(int(edit.position));
        cursor.setPosition(int(edit.position + edit.length), QTextCursor::KeepAnchor);
        QTextCharFormat format = cursor.charFormat();
        if (edit.length == 0) {
            format.setFontWeight(QFont::Normal);
            format.setFontItalic(false);
            format.setFontUnderline(false);
            format.setFontStrikeOut(false);
            format.setAnchor(false);
            format.setAnchorHref(QString());
        }
        cursor.beginEditBlock();
        const QStringList lines = edit.text.split(u'\n');
        for (qsizetype index = 0; index < lines.size(); ++index) {
            if (index > 0)
                cursor.insertBlock(QTextBlockFormat(), format);
            if (!lines.at(index).isEmpty() || index == 0)
                cursor.insertText(lines.at(index), format);
        }
        cursor.endEditBlock();
        if (m_store.composeDraft().body == expected)
            return;
    }
    // The editor did not take it as text: the body is written directly, which the editor reloads.
    ComposeDraft draft = m_store.composeDraft();
    draft.body = expected;
    m_store.setComposeDraft(std::move(draft));
}

void ComposeView::applyAIText(const QString &text, bool replace)
{
    const QString body = m_store.composeDraft().body;
    if (replace || body.isEmpty())
        editBody(ComposeInsertion::Edit{0, body.size(), text});
    else
        editBody(ComposeInsertion::append(ComposeInsertion::Kind::aiText, body, text));
}

void ComposeView::reloadSnippets()
{
    m_snippets = SnippetStore::load();
}

void ComposeView::reloadTemplates()
{
    m_templates = TemplateStore::load();
}

void ComposeView::seedInsertedSignature()
{
    if (!m_insertedSignatureBody.isEmpty())
        return;
    if (const std::optional<NamedSignature> signature = SignatureStore::defaultSignature(m_store.composeDraft().accountId))
        m_insertedSignatureBody = signature->body;
}

void ComposeView::insertSnippet(const MailSnippet &snippet)
{
    const QString expanded =
        SnippetVariables::expand(snippet.body, recipientNameForSnippet(), senderDisplayName(), m_store.timeNow());
    editBody(ComposeInsertion::append(ComposeInsertion::Kind::snippet, m_store.composeDraft().body, expanded));
}

void ComposeView::applyTemplate(const MailTemplate &mailTemplate)
{
    if (!mailTemplate.subject.isEmpty()) {
        ComposeDraft draft = m_store.composeDraft();
        draft.subject = mailTemplate.subject;
        m_store.setComposeDraft(std::move(draft));
    }
    const QString expanded =
        SnippetVariables::expand(mailTemplate.body, recipientNameForSnippet(), senderDisplayName(), m_store.timeNow());
    editBody(ComposeInsertion::append(ComposeInsertion::Kind::templateBody, m_store.composeDraft().body, expanded));
}

void ComposeView::applySignature(const NamedSignature &signature)
{
    seedInsertedSignature();
    editBody(ComposeInsertion::switchSignature(m_store.composeDraft().body, m_insertedSignatureBody, signature.body));
    m_insertedSignatureBody = signature.body;
    // The drawn signature sent with the message is always the last chosen one's.
    ComposeDraft draft = m_store.composeDraft();
    draft.signatureImageData = signature.imageData;
    m_store.setComposeDraft(std::move(draft));
}

void ComposeView::insertBookingLink()
{
    if (!BookingSettings::isConfigured()) {
        m_store.openAppSettings();
        return;
    }
    const QString text = BookingSettings::insertionText();
    if (text.isEmpty())
        return;
    editBody(ComposeInsertion::append(ComposeInsertion::Kind::bookingLink, m_store.composeDraft().body, text));
}

void ComposeView::openSignatureSettings()
{
    m_store.openAppSettings();
}

} // namespace tavix
