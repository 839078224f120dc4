/*
 * Builds a complete draft for each way of opening compose and passes it to beginComposeOpening,
 * which first keeps typed work on this computer and opens nothing if that fails. m_composeFilledAs
 * is the baseline: while the open draft matches it in the fields a person edits, the draft may be
 * replaced without a copy, so code that changes those fields for the store must change the
 * baseline too. Coroutines then fetch the whole message behind the draft and, once resumed, check
 * that the draft still belongs to it before writing. Drafts brought back after a failure have no
 * baseline and so count as the user's work.
 */
#include "services/sending/SendEngine.h"

#include "core/mime/OutgoingBody.h"

#include "core/base/TextSemantics.h"
#include "core/mail/MailThreadKey.h"
#include "core/store/AttachmentStore.h"
#include "core/store/KeptDraftStore.h"
#include "core/text/MessagePreview.h"
#include "services/base/OwnerGuard.h"
#include "services/sending/ComposeOpening.h"
#include "services/workspace/PeopleStore.h"
#include "services/workspace/SignatureStore.h"

// Opening compose for new mail, replies, forwards and server drafts; closing it once its draft has
// been handed on; and the forwarded message's body and files that follow a draft.

namespace tavix {
namespace {

bool filled(const QString &text)
{
    return !text::trimmedWhitespaceAndNewlines(text).isEmpty();
}

// Name and size identify a file, as in "plan.pdf|2048", because loadForwardAttachments gives a
// file a new id each time it loads it. Files equal in both count as the same one.
QString attachmentKey(const ComposeAttachment &attachment)
{
    return attachment.filename + u'|' + QString::number(attachment.data.size());
}

QList<ComposeAttachment> loadForwardAttachments(const MailMessage &message)
{
    QList<ComposeAttachment> loaded;
    for (const MailAttachment &attachment : message.visibleAttachments()) {
        // A file whose bytes are not stored yet is skipped; for a forward, mergeForwardAttachments
        // can add it after the download.
        if (const std::optional<QByteArray> data = AttachmentStore::load(message.id, attachment.id))
            loaded.append(ComposeAttachment{QUuid::createUuid(), attachment.filename, attachment.mimeType, *data});
    }
    return loaded;
}

QSet<QString> attachmentKeys(const QList<ComposeAttachment> &attachments)
{
    QSet<QString> keys;
    for (const ComposeAttachment &attachment : attachments)
        keys.insert(attachmentKey(attachment));
    return keys;
}

// Whether a person changed what the store filled in: the fields one types or picks in compose.
// The account, the kind and the referenced message are the store's.
bool typedSince(const ComposeDraft &draft, const ComposeDraft &filled)
{
    // The reference is left out on purpose: runReferenceRefresh replaces it in the draft without
    // touching the baseline, and that must not look like typing. A new field that people can edit
    // in compose has to be added here, or changes to it would be lost when the draft is replaced.
    return draft.to != filled.to || draft.cc != filled.cc || draft.bcc != filled.bcc || draft.subject != filled.subject
        || draft.body != filled.body || draft.richBodyHTML != filled.richBodyHTML
        || draft.fromAddressOverride != filled.fromAddressOverride || draft.plainTextOnly != filled.plainTextOnly
        || draft.signatureImageData != filled.signatureImageData || draft.attachments != filled.attachments;
}

const QString keptSentence = QStringLiteral(" The letter was kept on this computer.");
const QString unkeptDraftSentence = QStringLiteral(
    "The draft you were writing couldn't be kept on this computer, because its file of kept drafts can't be read or "
    "written, so it was left open.");

} // namespace

bool SendEngine::hasComposeContent(const ComposeDraft &draft)
{
    if (filled(draft.to) || filled(draft.cc) || filled(draft.bcc) || filled(draft.subject))
        return true;
    if (!draft.attachments.isEmpty())
        return true;
    if (!filled(draft.body))
        return false;
    // Reached only when the body is the sole content. Both sides are trimmed, so blank lines
    // around the signature block do not count as writing.
    return text::trimmedWhitespaceAndNewlines(draft.body)
        != text::trimmedWhitespaceAndNewlines(SignatureStore::draftBlock(draft.accountId));
}

bool SendEngine::composeHoldsTypedWork() const
{
    const ComposeDraft &open = m_state.composeDraft();
    // Content alone is not enough: an untouched reply already has a recipient and a subject, so it
    // is compared with the baseline as well. Without a baseline, whatever content there is counts
    // as the user's.
    return hasComposeContent(open) && (!m_composeFilledAs || typedSince(open, *m_composeFilledAs));
}

bool SendEngine::keepUnsavedComposeDraft()
{
    // A draft nobody typed into is the store's own filling; keeping it would only pile up drafts
    // the user never saw.
    if (!composeHoldsTypedWork())
        return true;
    // The new copy is written before the old record is removed, so a failed write leaves both the
    // old record and the open draft in place.
    if (!KeptDraftStore::append(m_state.composeDraft()))
        return false;
    // A draft reopened from the kept store replaces its record, so what was typed since is kept too.
    if (m_state.openKeptDraftId()) {
        KeptDraftStore::remove(*m_state.openKeptDraftId());
        m_state.setOpenKeptDraftId(std::nullopt);
    }
    return true;
}

bool SendEngine::keepComposeBeforeReplacing()
{
    if (keepUnsavedComposeDraft())
        return true;
    m_state.setErrorMessage(unkeptDraftSentence);
    return false;
}

void SendEngine::fillComposeDraft(ComposeDraft draft)
{
    m_composeFilledAs = draft;
    m_state.setComposeDraft(std::move(draft));
}

bool SendEngine::beginComposeOpening(ComposeDraft draft)
{
    if (!keepComposeBeforeReplacing())
        return false;
    // Remembers which files the draft started with, so that a later merge does not bring back one
    // the user has removed.
    draft.offeredForwardFiles = attachmentKeys(draft.attachments);
    fillComposeDraft(std::move(draft));
    m_state.setShowCompose(true);
    return true;
}

void SendEngine::adoptEditorForm(ComposeDraft draft)
{
    // The test has to read the state's draft before the setter below overwrites it. If the user
    // has already typed, the baseline stays as it was and the draft goes on counting as typed
    // work.
    if (m_composeFilledAs && !typedSince(m_state.composeDraft(), *m_composeFilledAs))
        m_composeFilledAs = draft;
    m_state.setComposeDraft(std::move(draft));
}

void SendEngine::openCompose(const std::optional<MailMessage> &replyTo)
{
    // The banner is cleared before beginComposeOpening runs, because a refusal there writes its
    // own sentence, which clearing afterwards would wipe out.
    m_state.setErrorMessage(std::nullopt);
    ComposeDraft draft;
    std::optional<MailMessage> reference;
    if (replyTo) {
        // The state's current copy is preferred, as the caller's may be older; the caller's serves
        // when the state does not have the message.
        reference = m_state.message(replyTo->id).value_or(*replyTo);
        draft = replyDraft(*reference);
    } else {
        draft.accountId = defaultComposeAccountId();
        fillSignature(draft);
    }
    // The refresh is not awaited, so compose opens at once with what is known and the rest of the
    // message follows. A refused opening starts no download.
    if (beginComposeOpening(draft) && reference)
        runReferenceRefresh(this, reference->id, draft.kind);
}

ComposeDraft SendEngine::replyDraft(const MailMessage &reference)
{
    ComposeDraft draft;
    draft.accountId = reference.accountId;
    draft.kind = ComposeKind::reply;
    draft.to = ComposeOpening::replyAddress(reference);
    draft.subject = ComposeOpening::replySubject(reference.subject);
    draft.referenceMessage = reference;
    fillSignature(draft);
    return draft;
}

void SendEngine::openComposeReplyAll(const std::optional<MailMessage> &to)
{
    if (!to) {
        openCompose();
        return;
    }
    m_state.setErrorMessage(std::nullopt);
    const MailMessage reference = m_state.message(to->id).value_or(*to);
    ComposeDraft draft;
    draft.accountId = reference.accountId;
    draft.kind = ComposeKind::reply;
    // Own addresses are gathered from all displayed accounts, not just the one replying, so the
    // user's other mailboxes are left out of the recipients too.
    const ComposeOpening::Recipients recipients =
        ComposeOpening::replyAllRecipients(reference, PeopleStore::ownEmails(m_state.displayAccounts()));
    draft.to = recipients.to;
    draft.cc = recipients.cc;
    draft.subject = ComposeOpening::replyAllSubject(reference.subject);
    draft.referenceMessage = reference;
    fillSignature(draft);
    if (beginComposeOpening(draft))
        runReferenceRefresh(this, reference.id, draft.kind);
}

void SendEngine::openComposeForward(const MailMessage &message)
{
    m_state.setErrorMessage(std::nullopt);
    const MailMessage reference = m_state.message(message.id).value_or(message);
    ComposeDraft draft;
    draft.accountId = reference.accountId;
    draft.kind = ComposeKind::forward;
    draft.subject = ComposeOpening::forwardSubject(reference.subject);
    draft.referenceMessage = reference;
    fillSignature(draft);
    // Takes only the files already stored; the refresh started below offers the others once they
    // are downloaded.
    draft.attachments = loadForwardAttachments(reference);
    if (beginComposeOpening(draft))
        runReferenceRefresh(this, reference.id, draft.kind);
}

void SendEngine::openComposeTo(const QString &email, const QString &name, std::optional<QUuid> preferredAccountId)
{
    const QString address = text::trimmedWhitespaceAndNewlines(email);
    // Returning before the banner is cleared leaves the state untouched when there is no usable
    // address.
    if (!address.contains(u'@'))
        return;
    m_state.setErrorMessage(std::nullopt);
    ComposeDraft draft;
    draft.accountId = preferredAccountId.value_or(defaultComposeAccountId());
    draft.to = ComposeOpening::formatAddress(name, address);
    fillSignature(draft);
    beginComposeOpening(std::move(draft));
}

void SendEngine::replyToSelected()
{
    openForSelection([this](const MailMessage &target) { openCompose(target); });
}

void SendEngine::replyAllToSelected()
{
    openForSelection([this](const MailMessage &target) { openComposeReplyAll(target); });
}

void SendEngine::forwardSelected()
{
    openForSelection([this](const MailMessage &target) { openComposeForward(target); });
}

void SendEngine::openForSelection(const std::function<void(const MailMessage &)> &open)
{
    const std::optional<MailMessage> target = composeTarget();
    if (!target)
        return;
    // A draft is edited whichever command reached it.
    if (target->folder == MailFolder::drafts)
        editDraft(*target);
    else
        open(*target);
}

std::optional<MailMessage> SendEngine::composeTarget() const
{
    if (m_state.selectedMessageId())
        if (std::optional<MailMessage> selected = m_state.message(*m_state.selectedMessageId()))
            return selected;
    // Reached when nothing is selected or the selected message is no longer held. The first match
    // in list order wins, whatever order the messages were picked in.
    for (const MailMessage &candidate : m_state.messages())
        if (m_state.multiSelectedIds().contains(candidate.id))
            return candidate;
    return std::nullopt;
}

QUuid SendEngine::defaultComposeAccountId() const
{
    if (m_state.selectedAccountId())
        return *m_state.selectedAccountId();
    if (!m_state.displayAccounts().isEmpty())
        return m_state.displayAccounts().first().id;
    // With no account at all, the draft gets a fresh id that belongs to none. Compose can still
    // open, and OutgoingPreparation::prepare later refuses the send for want of an account.
    return QUuid::createUuid();
}

// The account must be set on the draft first, since both lookups go by it. The body is
// overwritten, not extended.
void SendEngine::fillSignature(ComposeDraft &draft)
{
    draft.body = SignatureStore::draftBlock(draft.accountId);
    if (const std::optional<NamedSignature> signature = SignatureStore::defaultSignature(draft.accountId))
        draft.signatureImageData = signature->imageData;
}

ComposeDraft SendEngine::makeComposeDraft(const MailMessage &message) const
{
    ComposeDraft draft;
    draft.accountId = message.accountId;
    draft.to = message.to;
    draft.cc = message.cc;
    draft.subject = message.subject;
    draft.sourceDraftMessageId = message.id;
    draft.body = MessagePreview::plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
    draft.attachments = loadForwardAttachments(message);
    const std::optional<QString> inReplyTo = MailThreadKey::normalizeMessageId(message.inReplyTo);
    if (!inReplyTo) {
        // A new message this client saved keeps its formatting: its HTML part holds the editor's
        // fragment and its plain part the editor's own text (list markers and all), which the
        // editor needs word for word to take the fragment up again.
        const std::optional<QString> fragment =
            message.bodyHTML ? OutgoingBody::userFragment(*message.bodyHTML) : std::nullopt;
        // Fragment and plain text are taken together or not at all; otherwise the body stays the
        // reply text set above.
        if (fragment && message.bodyText) {
            QString written = *message.bodyText;
            written.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            draft.body = text::trimmedWhitespaceAndNewlines(written);
            draft.richBodyHTML = *fragment;
        }
        return draft;
    }
    // The saved draft names its reference only by message id, so the message is looked up among
    // those loaded, skipping the draft itself. Without a match the draft keeps its default kind
    // and carries no reference.
    for (const MailMessage &candidate : m_state.messages()) {
        if (candidate.id == message.id || MailThreadKey::normalizeMessageId(candidate.internetMessageId) != inReplyTo)
            continue;
        draft.referenceMessage = candidate;
        const QString subject = message.subject.toLower();
        // The kind is told from the subject: "Fwd: Plan" and "FW: Plan" open as forwards, "Re:
        // Plan" as a reply.
        draft.kind = subject.startsWith(u"fwd:") || subject.startsWith(u"fw:") ? ComposeKind::forward : ComposeKind::reply;
        break;
    }
    return draft;
}

void SendEngine::editDraft(const MailMessage &message)
{
    if (message.folder != MailFolder::drafts)
        return;
    m_state.setErrorMessage(std::nullopt);
    const ComposeDraft draft = makeComposeDraft(message);
    // The body as first shown goes along, so the refresh can tell whether the user has edited it
    // in the meantime.
    if (beginComposeOpening(draft))
        runEditDraftRefresh(this, message.id, draft.body);
}

QCoro::Task<void> SendEngine::runEditDraftRefresh(QPointer<SendEngine> engine, QString messageId, QString body)
{
    if (!engine)
        co_return;
    // The engine may be destroyed and the draft replaced during this wait, so both are checked
    // again before anything is written.
    co_await engine->m_sync.ensureMessageAttachments(messageId);
    if (!engine)
        co_return;
    ComposeDraft open = engine->m_state.composeDraft();
    const std::optional<MailMessage> cached = engine->m_state.message(messageId);
    // The user's typing wins over the downloaded body.
    if (open.sourceDraftMessageId != messageId || open.body != body || !cached)
        co_return;
    const ComposeDraft fuller = engine->makeComposeDraft(*cached);
    // Files are filled in only where the draft has none, so attachments already there are not
    // overwritten. This is decided once, before takeFuller changes open, so that the draft and the
    // baseline are treated alike.
    const bool addsFiles = open.attachments.isEmpty();
    const auto takeFuller = [&](ComposeDraft &draft) {
        draft.body = fuller.body;
        draft.richBodyHTML = fuller.richBodyHTML;
        draft.kind = fuller.kind;
        draft.referenceMessage = fuller.referenceMessage;
        if (addsFiles) {
            draft.attachments = fuller.attachments;
            draft.offeredForwardFiles = attachmentKeys(fuller.attachments);
        }
    };
    takeFuller(open);
    // What the download brought is the store's filling, not the user's typing.
    if (engine->m_composeFilledAs)
        takeFuller(*engine->m_composeFilledAs);
    engine->m_state.setComposeDraft(open);
}

QCoro::Task<void> SendEngine::runReferenceRefresh(QPointer<SendEngine> engine, QString messageId, ComposeKind kind)
{
    if (!engine)
        co_return;
    co_await engine->m_sync.ensureMessageAttachments(messageId);
    if (!engine)
        co_return;
    const ComposeDraft &draft = engine->m_state.composeDraft();
    // Another compose may have been opened during the wait; the result is then dropped, not
    // written into the wrong draft.
    if (draft.kind != kind || !draft.referenceMessage || draft.referenceMessage->id != messageId)
        co_return;
    const std::optional<MailMessage> cached = engine->m_state.message(messageId);
    if (!cached)
        co_return;
    const MailMessage &held = *draft.referenceMessage;
    // An absent body counts as -1 and an empty one as 0, so a body that arrives empty still
    // registers as a change.
    const auto length = [](const MailBody &text) { return text ? text.size() : -1; };
    const bool unchanged = held.bodyLoaded == cached->bodyLoaded && length(held.bodyHTML) == length(cached->bodyHTML)
        && length(held.bodyText) == length(cached->bodyText) && held.attachments.size() == cached->attachments.size();
    if (!unchanged) {
        ComposeDraft updated = draft;
        updated.referenceMessage = *cached;
        engine->m_state.setComposeDraft(std::move(updated));
    }
    // Runs even when the message looks unchanged, because the bytes of its files may have been
    // stored since the draft opened.
    if (kind == ComposeKind::forward)
        engine->mergeForwardAttachments(*cached);
}

QCoro::Task<void> SendEngine::hydrateComposeReferenceIfNeeded()
{
    if (m_state.composeDraft().kind == ComposeKind::newMessage || !m_state.composeDraft().referenceMessage)
        co_return;
    const OwnerGuard alive(this);
    // The id is copied because the draft can change during the wait; the copy is compared with the
    // open draft's reference afterwards.
    const QString id = m_state.composeDraft().referenceMessage->id;
    co_await alive(m_sync.ensureMessageAttachments(id));
    const std::optional<MailMessage> cached = m_state.message(id);
    if (!cached || !m_state.composeDraft().referenceMessage || m_state.composeDraft().referenceMessage->id != id)
        co_return;
    ComposeDraft updated = m_state.composeDraft();
    updated.referenceMessage = *cached;
    m_state.setComposeDraft(std::move(updated));
    if (m_state.composeDraft().kind == ComposeKind::forward)
        mergeForwardAttachments(*cached);
}

void SendEngine::mergeForwardAttachments(const MailMessage &message)
{
    // A file once offered and then removed by the user stays removed: only files never offered
    // to this draft are added.
    QSet<QString> held = m_state.composeDraft().offeredForwardFiles;
    // Files now attached count as held as well. If a and b were offered, b was removed, and the
    // message now brings a, b and c, only c is added.
    held.unite(attachmentKeys(m_state.composeDraft().attachments));
    QList<ComposeAttachment> added;
    for (const ComposeAttachment &attachment : loadForwardAttachments(message)) {
        if (!held.contains(attachmentKey(attachment)))
            added.append(attachment);
    }
    if (added.isEmpty())
        return;
    const auto offer = [&](ComposeDraft &draft) {
        draft.attachments.append(added);
        draft.offeredForwardFiles.unite(attachmentKeys(added));
    };
    ComposeDraft updated = m_state.composeDraft();
    offer(updated);
    // The baseline gets the same files, so the merge alone does not turn an untouched forward into
    // typed work.
    if (m_composeFilledAs)
        offer(*m_composeFilledAs);
    m_state.setComposeDraft(std::move(updated));
}

void SendEngine::closeComposeAfterQueue(bool restoreKept)
{
    m_state.setShowCompose(false);
    ComposeDraft empty;
    empty.accountId = m_state.composeDraft().accountId;
    // Replaces the draft without keeping a copy, so its content must already be handed on. Compose
    // is hidden and emptied before the restore below, which works only in that condition.
    fillComposeDraft(std::move(empty));
    if (restoreKept)
        restoreKeptDraftIfPresent();
}

void SendEngine::removeSupersededDraft(const std::optional<QString> &messageId)
{
    // Position 0 is the first message, so only a negative result means that the list does not hold
    // it.
    if (!messageId || m_state.messagePosition(*messageId) < 0)
        return;
    m_actions.permanentlyDeleteMessage(*messageId);
}

void SendEngine::releaseOpenKeptDraft()
{
    if (!m_state.openKeptDraftId())
        return;
    KeptDraftStore::remove(*m_state.openKeptDraftId());
    m_state.setOpenKeptDraftId(std::nullopt);
}

void SendEngine::restoreComposeDraft(ComposeDraft draft)
{
    // The user's earlier work: kept whenever something replaces it, typed into since or not.
    m_composeFilledAs.reset();
    m_state.setComposeDraft(std::move(draft));
}

void SendEngine::restoreFailedDraft(const ComposeDraft &draft, const QString &sentence, std::optional<QUuid> keptId)
{
    const bool busy = m_state.showCompose() || hasComposeContent(m_state.composeDraft());
    if (!busy) {
        // Back in compose; a copy already kept stays tied to it, so a later save or send drops it.
        m_state.setOpeningKeptDraft(keptId.has_value());
        m_state.setOpenKeptDraftId(keptId);
        restoreComposeDraft(draft);
        m_state.setShowCompose(true);
        m_state.setOpeningKeptDraft(false);
        m_state.setErrorMessage(sentence);
        return;
    }
    // A draft that already has a kept copy is not stored twice. If storing fails, the banner shows
    // the sentence alone and does not claim that the letter was kept.
    if (!keptId)
        keptId = KeptDraftStore::append(draft);
    m_state.setErrorMessage(keptId ? sentence + keptSentence : sentence);
}

void SendEngine::reopenDraftAfterFailure(const ComposeDraft &draft, const std::optional<QString> &reason,
                                         std::optional<QUuid> keptId)
{
    // Must be read before restoreFailedDraft, which itself opens compose.
    const bool busy = m_state.showCompose() || hasComposeContent(m_state.composeDraft());
    if (!reason && !busy) {
        // Cancelled: the draft comes back without a word.
        const std::optional<QString> banner = m_state.errorMessage();
        restoreFailedDraft(draft, QString(), keptId);
        // restoreFailedDraft has just overwritten the banner with an empty sentence, so the
        // earlier one is put back.
        m_state.setErrorMessage(banner);
        return;
    }
    // Also reached on a cancel while compose is busy: the draft cannot return to the window then,
    // so the user is told where it went.
    restoreFailedDraft(draft, reason ? QStringLiteral("Couldn't save draft: ") + *reason
                                     : QStringLiteral("Couldn't save draft."), keptId);
}

} // namespace tavix
