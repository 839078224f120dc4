#include "services/state/MailState.h"

#include "core/base/TextSemantics.h"
#include "core/mail/MailThreadKey.h"
#include "core/store/AttachmentStore.h"
#include "core/store/KeptDraftStore.h"
#include "core/text/MessagePreview.h"
#include "services/base/OwnerGuard.h"
#include "services/state/ComposeOpening.h"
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

QString attachmentKey(const ComposeAttachment &attachment)
{
    return attachment.filename + u'|' + QString::number(attachment.data.size());
}

QList<ComposeAttachment> loadForwardAttachments(const MailMessage &message)
{
    QList<ComposeAttachment> loaded;
    for (const MailAttachment &attachment : message.visibleAttachments()) {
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
    return draft.to != filled.to || draft.cc != filled.cc || draft.bcc != filled.bcc || draft.subject != filled.subject
        || draft.body != filled.body || draft.richBodyHTML != filled.richBodyHTML
        || draft.fromAddressOverride != filled.fromAddressOverride || draft.plainTextOnly != filled.plainTextOnly
        || draft.signatureImageData != filled.signatureImageData || draft.attachments != filled.attachments;
}

const QString keptSentence = QStringLiteral(" The letter was kept on this Mac.");
const QString unkeptDraftSentence = QStringLiteral(
    "The draft you were writing couldn't be kept on this Mac, because its file of kept drafts can't be read or "
    "written, so it was left open.");

} // namespace

bool MailState::hasComposeContent(const ComposeDraft &draft)
{
    if (filled(draft.to) || filled(draft.cc) || filled(draft.bcc) || filled(draft.subject))
        return true;
    if (!draft.attachments.isEmpty())
        return true;
    if (!filled(draft.body))
        return false;
    return text::trimmedWhitespaceAndNewlines(draft.body)
        != text::trimmedWhitespaceAndNewlines(SignatureStore::draftBlock(draft.accountId));
}

bool MailState::composeHoldsTypedWork() const
{
    return hasComposeContent(m_composeDraft) && (!m_composeFilledAs || typedSince(m_composeDraft, *m_composeFilledAs));
}

bool MailState::keepUnsavedComposeDraft()
{
    // A draft nobody typed into is the store's own filling; keeping it would only pile up drafts
    // the user never saw.
    if (!composeHoldsTypedWork())
        return true;
    if (!KeptDraftStore::append(m_composeDraft))
        return false;
    // A draft reopened from the kept store replaces its record, so what was typed since is kept too.
    if (m_openKeptDraftId) {
        KeptDraftStore::remove(*m_openKeptDraftId);
        setOpenKeptDraftId(std::nullopt);
    }
    return true;
}

bool MailState::keepComposeBeforeReplacing()
{
    if (keepUnsavedComposeDraft())
        return true;
    setErrorMessage(unkeptDraftSentence);
    return false;
}

void MailState::fillComposeDraft(ComposeDraft draft)
{
    m_composeFilledAs = draft;
    setComposeDraft(std::move(draft));
}

bool MailState::beginComposeOpening(ComposeDraft draft)
{
    if (!keepComposeBeforeReplacing())
        return false;
    draft.offeredForwardFiles = attachmentKeys(draft.attachments);
    fillComposeDraft(std::move(draft));
    setShowCompose(true);
    return true;
}

void MailState::openCompose(const std::optional<MailMessage> &replyTo)
{
    setErrorMessage(std::nullopt);
    ComposeDraft draft;
    std::optional<MailMessage> reference;
    if (replyTo) {
        reference = message(replyTo->id).value_or(*replyTo);
        draft = replyDraft(*reference);
    } else {
        draft.accountId = defaultComposeAccountId();
        fillSignature(draft);
    }
    if (beginComposeOpening(draft) && reference)
        runReferenceRefresh(this, reference->id, draft.kind);
}

ComposeDraft MailState::replyDraft(const MailMessage &reference) const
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

void MailState::openComposeReplyAll(const std::optional<MailMessage> &to)
{
    if (!to) {
        openCompose();
        return;
    }
    setErrorMessage(std::nullopt);
    const MailMessage reference = message(to->id).value_or(*to);
    ComposeDraft draft;
    draft.accountId = reference.accountId;
    draft.kind = ComposeKind::reply;
    const ComposeOpening::Recipients recipients =
        ComposeOpening::replyAllRecipients(reference, PeopleStore::ownEmails(displayAccounts()));
    draft.to = recipients.to;
    draft.cc = recipients.cc;
    draft.subject = ComposeOpening::replyAllSubject(reference.subject);
    draft.referenceMessage = reference;
    fillSignature(draft);
    if (beginComposeOpening(draft))
        runReferenceRefresh(this, reference.id, draft.kind);
}

void MailState::openComposeForward(const MailMessage &message)
{
    setErrorMessage(std::nullopt);
    const MailMessage reference = this->message(message.id).value_or(message);
    ComposeDraft draft;
    draft.accountId = reference.accountId;
    draft.kind = ComposeKind::forward;
    draft.subject = ComposeOpening::forwardSubject(reference.subject);
    draft.referenceMessage = reference;
    fillSignature(draft);
    draft.attachments = loadForwardAttachments(reference);
    if (beginComposeOpening(draft))
        runReferenceRefresh(this, reference.id, draft.kind);
}

void MailState::openComposeTo(const QString &email, const QString &name, std::optional<QUuid> preferredAccountId)
{
    const QString address = text::trimmedWhitespaceAndNewlines(email);
    if (!address.contains(u'@'))
        return;
    setErrorMessage(std::nullopt);
    ComposeDraft draft;
    draft.accountId = preferredAccountId.value_or(defaultComposeAccountId());
    draft.to = ComposeOpening::formatAddress(name, address);
    fillSignature(draft);
    beginComposeOpening(std::move(draft));
}

void MailState::replyToSelected()
{
    openForSelection([this](const MailMessage &target) { openCompose(target); });
}

void MailState::replyAllToSelected()
{
    openForSelection([this](const MailMessage &target) { openComposeReplyAll(target); });
}

void MailState::forwardSelected()
{
    openForSelection([this](const MailMessage &target) { openComposeForward(target); });
}

void MailState::openForSelection(const std::function<void(const MailMessage &)> &open)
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

std::optional<MailMessage> MailState::composeTarget() const
{
    if (m_selectedMessageId)
        if (std::optional<MailMessage> selected = message(*m_selectedMessageId))
            return selected;
    for (const MailMessage &candidate : m_messages)
        if (m_multiSelectedIds.contains(candidate.id))
            return candidate;
    return std::nullopt;
}

QUuid MailState::defaultComposeAccountId() const
{
    if (m_selectedAccountId)
        return *m_selectedAccountId;
    if (!displayAccounts().isEmpty())
        return displayAccounts().first().id;
    return QUuid::createUuid();
}

void MailState::fillSignature(ComposeDraft &draft) const
{
    draft.body = SignatureStore::draftBlock(draft.accountId);
    if (const std::optional<NamedSignature> signature = SignatureStore::defaultSignature(draft.accountId))
        draft.signatureImageData = signature->imageData;
}

ComposeDraft MailState::makeComposeDraft(const MailMessage &message) const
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
    if (!inReplyTo)
        return draft;
    for (const MailMessage &candidate : m_messages) {
        if (candidate.id == message.id || MailThreadKey::normalizeMessageId(candidate.internetMessageId) != inReplyTo)
            continue;
        draft.referenceMessage = candidate;
        const QString subject = message.subject.toLower();
        draft.kind = subject.startsWith(u"fwd:") || subject.startsWith(u"fw:") ? ComposeKind::forward : ComposeKind::reply;
        break;
    }
    return draft;
}

void MailState::editDraft(const MailMessage &message)
{
    if (message.folder != MailFolder::drafts)
        return;
    setErrorMessage(std::nullopt);
    const ComposeDraft draft = makeComposeDraft(message);
    if (beginComposeOpening(draft))
        runEditDraftRefresh(this, message.id, draft.body);
}

QCoro::Task<void> MailState::runEditDraftRefresh(QPointer<MailState> store, QString messageId, QString body)
{
    if (!store)
        co_return;
    co_await store->ensureMessageAttachments(messageId);
    if (!store)
        co_return;
    ComposeDraft open = store->m_composeDraft;
    const std::optional<MailMessage> cached = store->message(messageId);
    // The user's typing wins over the downloaded body.
    if (open.sourceDraftMessageId != messageId || open.body != body || !cached)
        co_return;
    const ComposeDraft fuller = store->makeComposeDraft(*cached);
    const bool addsFiles = open.attachments.isEmpty();
    const auto takeFuller = [&](ComposeDraft &draft) {
        draft.body = fuller.body;
        draft.kind = fuller.kind;
        draft.referenceMessage = fuller.referenceMessage;
        if (addsFiles) {
            draft.attachments = fuller.attachments;
            draft.offeredForwardFiles = attachmentKeys(fuller.attachments);
        }
    };
    takeFuller(open);
    // What the download brought is the store's filling, not the user's typing.
    if (store->m_composeFilledAs)
        takeFuller(*store->m_composeFilledAs);
    store->setComposeDraft(open);
}

QCoro::Task<void> MailState::runReferenceRefresh(QPointer<MailState> store, QString messageId, ComposeKind kind)
{
    if (!store)
        co_return;
    co_await store->ensureMessageAttachments(messageId);
    if (!store)
        co_return;
    const ComposeDraft &draft = store->m_composeDraft;
    if (draft.kind != kind || !draft.referenceMessage || draft.referenceMessage->id != messageId)
        co_return;
    const std::optional<MailMessage> cached = store->message(messageId);
    if (!cached)
        co_return;
    const MailMessage &held = *draft.referenceMessage;
    const auto length = [](const std::optional<QString> &text) { return text ? text->size() : -1; };
    const bool unchanged = held.bodyLoaded == cached->bodyLoaded && length(held.bodyHTML) == length(cached->bodyHTML)
        && length(held.bodyText) == length(cached->bodyText) && held.attachments.size() == cached->attachments.size();
    if (!unchanged) {
        ComposeDraft updated = draft;
        updated.referenceMessage = *cached;
        store->setComposeDraft(std::move(updated));
    }
    if (kind == ComposeKind::forward)
        store->mergeForwardAttachments(*cached);
}

QCoro::Task<void> MailState::hydrateComposeReferenceIfNeeded()
{
    if (m_composeDraft.kind == ComposeKind::newMessage || !m_composeDraft.referenceMessage)
        co_return;
    const OwnerGuard alive(this);
    const QString id = m_composeDraft.referenceMessage->id;
    co_await alive(ensureMessageAttachments(id));
    const std::optional<MailMessage> cached = message(id);
    if (!cached || !m_composeDraft.referenceMessage || m_composeDraft.referenceMessage->id != id)
        co_return;
    ComposeDraft updated = m_composeDraft;
    updated.referenceMessage = *cached;
    setComposeDraft(std::move(updated));
    if (m_composeDraft.kind == ComposeKind::forward)
        mergeForwardAttachments(*cached);
}

void MailState::mergeForwardAttachments(const MailMessage &message)
{
    // A file once offered and then removed by the user stays removed: only files never offered
    // to this draft are added.
    QSet<QString> held = m_composeDraft.offeredForwardFiles;
    held.unite(attachmentKeys(m_composeDraft.attachments));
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
    ComposeDraft updated = m_composeDraft;
    offer(updated);
    if (m_composeFilledAs)
        offer(*m_composeFilledAs);
    setComposeDraft(std::move(updated));
}

void MailState::closeComposeAfterQueue(bool restoreKept)
{
    setShowCompose(false);
    ComposeDraft empty;
    empty.accountId = m_composeDraft.accountId;
    fillComposeDraft(std::move(empty));
    if (restoreKept)
        restoreKeptDraftIfPresent();
}

void MailState::removeSupersededDraft(const std::optional<QString> &messageId)
{
    if (!messageId || messagePosition(*messageId) < 0)
        return;
    permanentlyDeleteMessage(*messageId);
}

void MailState::releaseOpenKeptDraft()
{
    if (!m_openKeptDraftId)
        return;
    KeptDraftStore::remove(*m_openKeptDraftId);
    setOpenKeptDraftId(std::nullopt);
}

void MailState::restoreComposeDraft(ComposeDraft draft)
{
    // The user's earlier work: kept whenever something replaces it, typed into since or not.
    m_composeFilledAs.reset();
    setComposeDraft(std::move(draft));
}

void MailState::restoreFailedDraft(const ComposeDraft &draft, const QString &sentence, std::optional<QUuid> keptId)
{
    const bool busy = m_showCompose || hasComposeContent(m_composeDraft);
    if (!busy) {
        // Back in compose; a copy already kept stays tied to it, so a later save or send drops it.
        setOpeningKeptDraft(keptId.has_value());
        setOpenKeptDraftId(keptId);
        restoreComposeDraft(draft);
        setShowCompose(true);
        setOpeningKeptDraft(false);
        setErrorMessage(sentence);
        return;
    }
    if (!keptId)
        keptId = KeptDraftStore::append(draft);
    setErrorMessage(keptId ? sentence + keptSentence : sentence);
}

void MailState::reopenDraftAfterFailure(const ComposeDraft &draft, const std::optional<QString> &reason,
                                        std::optional<QUuid> keptId)
{
    const bool busy = m_showCompose || hasComposeContent(m_composeDraft);
    if (!reason && !busy) {
        // Cancelled: the draft comes back without a word.
        const std::optional<QString> banner = m_errorMessage;
        restoreFailedDraft(draft, QString(), keptId);
        setErrorMessage(banner);
        return;
    }
    restoreFailedDraft(draft, reason ? QStringLiteral("Couldn't save draft: ") + *reason
                                     : QStringLiteral("Couldn't save draft."), keptId);
}

QList<PersonSuggestion> MailState::contactSuggestions(const QString &matching, qsizetype limit)
{
    if (m_toAddressCache.size() > 2 * m_messages.size() + 1024)
        m_toAddressCache.clear();
    const ContactSuggestions::AddressParser parse = [this](const QString &to) -> const QList<MessageRowText::AddressEntry> & {
        auto found = m_toAddressCache.find(to);
        if (found == m_toAddressCache.end())
            found = m_toAddressCache.insert(to, PeopleStore::parseAddresses(to));
        return *found;
    };
    QSet<QString> ownEmails = PeopleStore::ownEmails(displayAccounts());
    // Gathering reads every message; a keystroke only filters what was gathered.
    if (m_contactCandidatesGeneration != m_listGeneration || m_contactCandidatesPeople != m_people
        || m_contactCandidatesOwnEmails != ownEmails) {
        m_contactCandidates = ContactSuggestions::candidates(m_people, m_messages, ownEmails, parse);
        m_contactCandidatesGeneration = m_listGeneration;
        m_contactCandidatesPeople = m_people;
        m_contactCandidatesOwnEmails = std::move(ownEmails);
    }
    return ContactSuggestions::matching(m_contactCandidates, matching, limit);
}

} // namespace tavix
