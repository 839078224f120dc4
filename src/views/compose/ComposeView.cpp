/*
 * Builds the compose window and keeps it in step with the single draft held by the store. The From
 * and Subject rows copy that draft, change their own part and set it back; the store's change
 * signal then runs refreshFromDraft, which brings the widgets up to date. Sending only starts a
 * task: the window closes as sent when the store reports the draft committed, while a refusal
 * arrives as a status message and leaves it open. Saving, discarding and the title bar end in
 * closeEvent, which reads the outcome recorded beforehand and does its work once.
 */
#include "views/compose/ComposeView.h"

#include "core/base/TextSemantics.h"
#include "core/store/SettingsStore.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/attachments/ComposeAttachmentsStrip.h"
#include "views/compose/ComposeAttachmentImport.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/ComposeAIHelperView.h"
#include "views/compose/ComposeFormatBar.h"
#include "views/compose/ComposeFormatController.h"
#include "views/compose/ComposeRecipientField.h"
#include "views/compose/ComposeStyle.h"
#include "views/compose/RichComposeTextView.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InputControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

// What tells one draft from the next: the store's own fields, which nobody types into.
QString draftIdentity(const ComposeDraft &draft)
{
    // A new message without reference or source draft gives just its kind and "||", so two of them
    // in a row compare equal. draftReplaced and noteWindowsChanged therefore raise the generation
    // without looking at this text.
    return rawValue(draft.kind) + u'|' + (draft.referenceMessage ? draft.referenceMessage->id : QString()) + u'|'
        + draft.sourceDraftMessageId.value_or(QString());
}

QPushButton *headerButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(13, QFont::DemiBold));
    return button;
}

const QString failedSuggestionSentence = QStringLiteral("Couldn't suggest a subject line.");

} // namespace

// The parts are built before the last call, refreshFromDraft, because that call touches nearly all
// of them: badge, rows, quote, strip and footer. The format controller exists earlier still, since
// the format bar and the editor are both handed it.
ComposeView::ComposeView(MailStore &store, const ThemePalette &palette, QWidget *parent)
    : QWidget(parent, Qt::Window),
      m_store(store),
      m_formatController(new ComposeFormatController(this)),
      m_snippets(SnippetStore::load()),
      m_templates(TemplateStore::load()),
      m_suggester([](QString body, ComposeKind kind, bool onDevice, EmailAIProvider provider) {
          return EmailAIClient::suggestSubject(std::move(body), kind, onDevice, provider);
      })
{
    setObjectName(QStringLiteral("composeView"));
    setAttribute(Qt::WA_StyledBackground);
    // The palette goes in before any part is built, because the build functions read it back from
    // this widget for their colours.
    ViewEnvironment::setPalette(this, palette);
    ViewEnvironment::applyControlColours(this, palette);
    resize(860, 720);
    setMinimumSize(780, 620);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());
    auto *middle = new QWidget(this);
    middle->setMinimumWidth(420);
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(0);
    middleColumn->addWidget(buildAddressBlock());
    middleColumn->addWidget(buildBodyArea(), 1);
    stack->addWidget(middle, 1);
    m_strip = new ComposeAttachmentsStrip(m_store, this);
    stack->addWidget(m_strip);
    m_footer = new ComposeFooter(m_store, *this, this);
    stack->addWidget(m_footer);

    setStyleSheet(QStringLiteral("#composeView { background: %1; }").arg(cssColour(palette.background)));

    // Starting points for noteWindowsChanged, which acts on a change from false to true: a window
    // built while the compose flag is already up does not count as raised again. The identity
    // likewise keeps the first refresh below from seeing a new draft.
    m_lastShowCompose = m_store.showCompose();
    m_lastCommitted = m_store.composeSendCommitted();
    m_draftIdentity = draftIdentity(m_store.composeDraft());
    connect(&m_store, &MailState::composeDraftChanged, this, &ComposeView::refreshFromDraft);
    connect(&m_store, &MailState::windowsChanged, this, &ComposeView::noteWindowsChanged);
    connect(&m_store, &MailState::statusChanged, this, &ComposeView::noteStatusChanged);
    // Demo mode starting or ending changes the accounts the From row offers.
    connect(&m_store, &MailState::accountsChanged, this, &ComposeView::rebuildFromRow);
    connect(&m_store, &MailState::statusChanged, this, &ComposeView::rebuildFromRow);

    // Cc and Bcc text the store filled in (a reply to all, a reopened draft) is shown at once.
    const ComposeDraft &draft = m_store.composeDraft();
    m_showCcBcc = !draft.cc.isEmpty() || !draft.bcc.isEmpty();
    refreshFromDraft();
}

ComposeView::~ComposeView() = default;

QWidget *ComposeView::buildHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("composeHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#composeHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                         "stop:0 %1, stop:1 %2); border-bottom: 1px solid %3; }")
                              .arg(cssColour(palette.surface), cssColour(withOpacity(palette.surface, 0.7)),
                                   cssColour(withOpacity(palette.border, 0.35))));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 16);
    row->setSpacing(14);
    m_badge = new TavixIconBadge(icon(m_store.composeDraft().kind), 44, 20, std::nullopt, header);
    m_badge->setObjectName(QStringLiteral("composeBadge"));
    // refreshHeader compares this property with the draft's symbol to tell whether the badge must
    // be replaced.
    m_badge->setProperty("symbol", icon(m_store.composeDraft().kind));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = textLabel(QString(), systemFont(18, QFont::DemiBold), palette.text, header);
    m_title->setObjectName(QStringLiteral("composeTitle"));
    m_subtitle = textLabel(QString(), systemFont(12, QFont::Normal), palette.muted, header);
    m_subtitle->setObjectName(QStringLiteral("composeSubtitle"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    auto *save = headerButton(QStringLiteral("Save Draft"), header);
    save->setObjectName(QStringLiteral("saveDraft"));
    save->setToolTip(QStringLiteral("Save to your Drafts folder"));
    save->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }"
                                       "QPushButton:disabled { color: %2; }")
                            .arg(cssColour(palette.accent), cssColour(withOpacity(palette.accent, 0.4))));
    connect(save, &QPushButton::clicked, this, &ComposeView::saveDraftAndClose);
    m_saveDraft = save;
    row->addWidget(save);

    auto *cancelButton = headerButton(QStringLiteral("Cancel"), header);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }").arg(cssColour(palette.subtext)));
    connect(cancelButton, &QPushButton::clicked, this, &ComposeView::cancel);
    m_cancel = cancelButton;
    row->addWidget(cancelButton);
    return header;
}

QWidget *ComposeView::fieldDivider(QWidget *parent)
{
    // Runs under the field texts, not under their labels.
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(102, 0, 0, 0);
    auto *line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(cssColour(withOpacity(ViewEnvironment::palette(this).border, 0.25))));
    row->addWidget(line);
    return holder;
}

QWidget *ComposeView::buildAddressBlock()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("addressBlock"));
    block->setAttribute(Qt::WA_StyledBackground);
    block->setStyleSheet(
        QStringLiteral("#addressBlock { background: %1; }").arg(cssColour(withOpacity(palette.surface, 0.6))));
    m_addressColumn = new QVBoxLayout(block);
    m_addressColumn->setContentsMargins(0, 0, 0, 0);
    m_addressColumn->setSpacing(0);

    // The holder keeps its place above the first divider while rebuildFromRow swaps the row inside
    // it. Its layout has to exist before that call, which adds the new row to it.
    m_fromHolder = new QWidget(block);
    auto *fromColumn = new QVBoxLayout(m_fromHolder);
    fromColumn->setContentsMargins(0, 0, 0, 0);
    m_addressColumn->addWidget(m_fromHolder);
    rebuildFromRow();
    m_addressColumn->addWidget(fieldDivider(block));

    // The To field with the Cc/Bcc toggle over its top-trailing corner.
    auto *toCell = new QWidget(block);
    auto *toGrid = new QGridLayout(toCell);
    toGrid->setContentsMargins(0, 0, 0, 0);
    m_to = new ComposeRecipientField(m_store, ComposeRecipientField::Row::To, toCell);
    // The entry runs to the row's end; what is typed stops short of the toggle over it.
    m_to->input()->setTextMargins(0, 0, 96, 0);
    toGrid->addWidget(m_to, 0, 0);
    auto *toggleHolder = new QWidget(toCell);
    auto *toggleRow = new QHBoxLayout(toggleHolder);
    toggleRow->setContentsMargins(0, 9, 14, 0);
    auto *toggle = new QToolButton(toggleHolder);
    toggle->setObjectName(QStringLiteral("ccBccToggle"));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setFont(systemFont(12, QFont::DemiBold));
    toggle->setStyleSheet(capsuleStyle(palette.accent, 0.12, 10, 4));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron follows the words.
    toggle->setLayoutDirection(Qt::RightToLeft);
    toggle->setIconSize(QSize(10, 10));
    connect(toggle, &QToolButton::clicked, this, [this] { setShowCcBcc(!m_showCcBcc); });
    m_ccBccToggle = toggle;
    toggleRow->addWidget(toggle);
    toggleHolder->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    // The same grid cell as the field, so the two overlap; the holder was created later and
    // therefore lies on top. The Subject row below is built the same way.
    toGrid->addWidget(toggleHolder, 0, 0, Qt::AlignTop | Qt::AlignRight);
    m_addressColumn->addWidget(toCell);

    // The dividers above Cc and Bcc are kept in members because refreshAddressBlock hides them
    // with their rows; otherwise hidden rows would leave stray lines.
    m_ccDivider = fieldDivider(block);
    m_addressColumn->addWidget(m_ccDivider);
    m_cc = new ComposeRecipientField(m_store, ComposeRecipientField::Row::Cc, block);
    m_addressColumn->addWidget(m_cc);
    m_bccDivider = fieldDivider(block);
    m_addressColumn->addWidget(m_bccDivider);
    m_bcc = new ComposeRecipientField(m_store, ComposeRecipientField::Row::Bcc, block);
    m_addressColumn->addWidget(m_bcc);
    m_addressColumn->addWidget(fieldDivider(block));

    // The Subject row with the Suggest button over its trailing edge.
    auto *subjectCell = new QWidget(block);
    auto *subjectGrid = new QGridLayout(subjectCell);
    subjectGrid->setContentsMargins(0, 0, 0, 0);
    m_subject = new ComposeFieldRow(QStringLiteral("Subject"), QStringLiteral("text.alignleft"), false, subjectCell);
    m_subject->editor()->setTextMargins(0, 0, 96, 0);
    // textEdited and not textChanged: it fires for the user's typing but not for setText, so
    // refreshFromDraft can fill the field without writing the same subject back to the store.
    connect(m_subject->editor(), &QLineEdit::textEdited, this, [this](const QString &text) {
        ComposeDraft draft = m_store.composeDraft();
        draft.subject = text;
        m_store.setComposeDraft(std::move(draft));
    });
    subjectGrid->addWidget(m_subject, 0, 0);
    auto *suggestHolder = new QWidget(subjectCell);
    auto *suggestRow = new QHBoxLayout(suggestHolder);
    suggestRow->setContentsMargins(0, 0, 14, 0);
    auto *suggest = new QToolButton(suggestHolder);
    suggest->setObjectName(QStringLiteral("suggestSubject"));
    suggest->setCursor(Qt::PointingHandCursor);
    suggest->setFont(systemFont(12, QFont::DemiBold));
    suggest->setToolTip(QStringLiteral("Suggest a subject line with AI"));
    suggest->setStyleSheet(capsuleStyle(palette.accent, 0.12, 10, 4));
    suggest->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    suggest->setIconSize(QSize(10, 10));
    suggest->setText(QStringLiteral("Suggest"));
    connect(suggest, &QToolButton::clicked, this, &ComposeView::suggestSubject);
    m_suggest = suggest;
    suggestRow->addWidget(suggest);
    suggestHolder->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    subjectGrid->addWidget(suggestHolder, 0, 0, Qt::AlignVCenter | Qt::AlignRight);
    m_addressColumn->addWidget(subjectCell);
    return block;
}

QWidget *ComposeView::buildBodyArea()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_bodyArea = new QWidget(this);
    m_bodyArea->setObjectName(QStringLiteral("bodyArea"));
    m_bodyArea->setAttribute(Qt::WA_StyledBackground);
    m_bodyArea->setStyleSheet(QStringLiteral("#bodyArea { background: %1; }").arg(cssColour(palette.background)));
    auto *column = new QVBoxLayout(m_bodyArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto divider = [&](double opacity) {
        auto *line = new QFrame(m_bodyArea);
        line->setFixedHeight(1);
        line->setAttribute(Qt::WA_StyledBackground);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColour(withOpacity(palette.border, opacity))));
        return line;
    };
    // The writing helper reads the draft as it stands when Generate is pressed, and its text goes
    // into the body only through Insert or Replace body.
    m_aiHelper = new ComposeAIHelperPanel(
        m_store,
        ComposeAIHelperPanel::Hooks{.senderName = [this] { return senderDisplayName(); },
                                    .apply = [this](const QString &text, bool replace) { applyAIText(text, replace); },
                                    .draftGeneration = [this] { return m_draftGeneration; }},
        m_bodyArea);
    column->addWidget(m_aiHelper);
    column->addWidget(divider(0.35));
    column->addWidget(new ComposeFormatBar(m_store, *m_formatController, m_bodyArea));
    column->addWidget(divider(0.25));

    auto *editorCell = new QWidget(m_bodyArea);
    auto *grid = new QGridLayout(editorCell);
    grid->setContentsMargins(0, 0, 0, 0);
    m_editor = new RichComposeTextView(m_store, *m_formatController, editorCell);
    m_editor->setFileDropHandler([this](const QMimeData &data) { handleComposeDrop(m_store, data); });
    grid->addWidget(m_editor, 0, 0);
    auto *placeholderHolder = new QWidget(editorCell);
    auto *placeholderRow = new QHBoxLayout(placeholderHolder);
    placeholderRow->setContentsMargins(17, 14, 0, 0);
    m_placeholder = textLabel(QStringLiteral("Write your message\u2026"), systemFont(15, QFont::Normal), palette.muted,
                              placeholderHolder);
    m_placeholder->setObjectName(QStringLiteral("bodyPlaceholder"));
    placeholderRow->addWidget(m_placeholder);
    // Clicks on the hint pass through to the editor underneath, so the caret lands there as if the
    // label were absent.
    placeholderHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(placeholderHolder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(editorCell, 1);

    m_quoteDivider = divider(0.25);
    column->addWidget(m_quoteDivider);
    m_quote = new ComposeQuotedSection(m_store, m_bodyArea);
    column->addWidget(m_quote);
    connect(m_quote, &ComposeQuotedSection::displayChanged, this, [column, editorCell, this](QuoteDisplay display) {
        // An expanded quote gets the same factor as the editor, 1 to 1, so they share the spare
        // height; in the other displays it gets 0 and the editor takes what is spare.
        column->setStretchFactor(m_quote, display == QuoteDisplay::expanded ? 1 : 0);
        column->setStretchFactor(editorCell, 1);
    });

    // Files and images dropped anywhere on the body area become attachments.
    m_bodyArea->setAcceptDrops(true);
    m_bodyArea->installEventFilter(this);
    return m_bodyArea;
}

bool ComposeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bodyArea) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            // Returning true ends the event here. Data with nothing to attach is not accepted and
            // falls through to the base class.
            if (drag->mimeData() && carriesAttachments(*drag->mimeData())) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            if (drop->mimeData() && carriesAttachments(*drop->mimeData())) {
                handleComposeDrop(m_store, *drop->mimeData());
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on account and status changes alike, so it first compares a list of one key per account
// with the list stored on the present row. An unchanged list leaves the row alone; a renamed,
// added, removed or moved account gives a different list and a new row.
void ComposeView::rebuildFromRow()
{
    const QList<MailAccount> &accounts = m_store.displayAccounts();
    if (m_fromRow && m_fromRow->property("accounts").toStringList() == [&] {
            QStringList keys;
            for (const MailAccount &account : accounts)
                keys.append(account.id.toString() + account.email + account.displayName);
            return keys;
        }())
        return;
    delete m_fromRow;
    m_fromRow = new ComposeFromRow(accounts, m_fromHolder);
    m_fromRow->setObjectName(QStringLiteral("fromRow"));
    QStringList keys;
    for (const MailAccount &account : accounts)
        keys.append(account.id.toString() + account.email + account.displayName);
    m_fromRow->setProperty("accounts", keys);
    m_fromHolder->layout()->addWidget(m_fromRow);
    // Made again for each new row, since the old connection went with the old row. An address of
    // nothing clears the draft's override.
    connect(m_fromRow, &ComposeFromRow::chosen, this, [this](const QUuid &accountId, const std::optional<QString> &address) {
        ComposeDraft draft = m_store.composeDraft();
        draft.accountId = accountId;
        draft.fromAddressOverride = address;
        m_store.setComposeDraft(std::move(draft));
    });
    const ComposeDraft &draft = m_store.composeDraft();
    // A fresh row was given only the accounts, so the draft's choice is put in here; without it a
    // rebuild would drop the user's pick from view.
    m_fromRow->setSelection(draft.accountId, draft.fromAddressOverride);
}

QuoteDisplay ComposeView::quoteDisplay() const
{
    return m_quote->display();
}

QLineEdit *ComposeView::subjectInput() const
{
    return m_subject->editor();
}

bool ComposeView::canSuggestSubject() const
{
    // Counted after trimming the ends: " Hello\n" leaves 5 characters and gives false, "Hello!"
    // leaves 6 and gives true.
    return text::graphemeCount(text::trimmedWhitespaceAndNewlines(m_store.composeDraft().body)) >= 6;
}

QString ComposeView::composeSubtitle() const
{
    switch (m_store.composeDraft().kind) {
    case ComposeKind::newMessage:
        return QStringLiteral("Compose and send from any connected account");
    case ComposeKind::reply:
        return QStringLiteral("Reply with AI help right above the message body");
    case ComposeKind::forward:
        return QStringLiteral("Forward with AI help right above the message body");
    }
    return QString();
}

std::optional<QString> ComposeView::senderDisplayName() const
{
    const QUuid accountId = m_store.composeDraft().accountId;
    for (const MailAccount &account : m_store.displayAccounts()) {
        if (account.id == accountId)
            return account.displayName;
    }
    return std::nullopt;
}

// A reply uses the original sender's name, or the address when the name is empty. In other cases
// the To text is returned as it stands, so it may be empty or hold several recipients.
QString ComposeView::recipientNameForSnippet() const
{
    const ComposeDraft &draft = m_store.composeDraft();
    if (draft.kind == ComposeKind::reply && draft.referenceMessage)
        return draft.referenceMessage->fromName.isEmpty() ? draft.referenceMessage->fromEmail
                                                          : draft.referenceMessage->fromName;
    return draft.to;
}

// To and Subject must both hold text; Cc or Bcc alone is not enough, and an empty body does not
// count against sending. The two flags stop a second send or schedule while one is under way.
bool ComposeView::canSend() const
{
    const ComposeDraft &draft = m_store.composeDraft();
    return !m_sending && !m_scheduling && !draft.to.isEmpty() && !draft.subject.isEmpty();
}

bool ComposeView::canSaveDraft() const
{
    return !m_sending && SendEngine::hasComposeContent(m_store.composeDraft());
}

// Runs on each draft change, including the ones this window causes while the user types. The
// identity is checked first, since bumpGeneration may open the Cc and Bcc rows that
// refreshAddressBlock then shows.
void ComposeView::refreshFromDraft()
{
    const ComposeDraft &draft = m_store.composeDraft();
    const QString identity = draftIdentity(draft);
    if (identity != m_draftIdentity) {
        m_draftIdentity = identity;
        bumpGeneration();
    }
    refreshHeader();
    // During typing the two are equal and the field is left alone. Setting the same text again
    // would move the cursor to the end, so an edit in the middle of the subject would jump.
    if (m_subject->editor()->text() != draft.subject)
        m_subject->editor()->setText(draft.subject);
    if (m_fromRow)
        m_fromRow->setSelection(draft.accountId, draft.fromAddressOverride);
    m_placeholder->setVisible(draft.body.isEmpty());
    refreshAddressBlock();
    refreshQuote();
    m_strip->setVisible(!draft.attachments.isEmpty());
    refreshSendState();
}

void ComposeView::refreshHeader()
{
    const ComposeKind kind = m_store.composeDraft().kind;
    // A badge takes its symbol when constructed, so another kind needs another badge. While the
    // symbol stays the same nothing is rebuilt, although this runs on every draft change.
    if (m_badge->property("symbol").toString() != icon(kind)) {
        auto *badge = new TavixIconBadge(icon(kind), 44, 20, std::nullopt, m_badge->parentWidget());
        badge->setProperty("symbol", icon(kind));
        badge->setObjectName(QStringLiteral("composeBadge"));
        m_badge->parentWidget()->layout()->replaceWidget(m_badge, badge);
        delete m_badge;
        m_badge = badge;
    }
    m_title->setText(label(kind));
    m_subtitle->setText(composeSubtitle());
    setWindowTitle(label(kind));
}

void ComposeView::refreshAddressBlock()
{
    for (QWidget *row : {static_cast<QWidget *>(m_cc), static_cast<QWidget *>(m_bcc), m_ccDivider, m_bccDivider})
        row->setVisible(m_showCcBcc);
    const QColor accent = ViewEnvironment::palette(this).accent;
    m_ccBccToggle->setText(m_showCcBcc ? QString() : QStringLiteral("Cc/Bcc"));
    m_ccBccToggle->setIcon(symbolIcon(m_showCcBcc ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), accent));
    m_ccBccToggle->setToolTip(m_showCcBcc ? QStringLiteral("Hide Cc and Bcc") : QStringLiteral("Add Cc and Bcc"));
    // Looked at again on every draft change, so the button appears once the body reaches 6
    // characters and goes when it falls below. During a suggestion it stays in place, disabled,
    // with the progress symbol.
    m_suggest->setVisible(canSuggestSubject());
    m_suggest->setEnabled(!m_suggestingSubject);
    m_suggest->setIcon(symbolIcon(m_suggestingSubject ? QStringLiteral("progress") : QStringLiteral("sparkles"), accent));
}

void ComposeView::refreshQuote()
{
    const ComposeDraft &draft = m_store.composeDraft();
    const bool shown = draft.referenceMessage && draft.kind != ComposeKind::newMessage;
    m_quoteDivider->setVisible(shown);
    m_quote->setVisible(shown);
    // The reference is dereferenced below, which is only defined when it is present; shown
    // guarantees that.
    if (shown) {
        // The store's current copy, or the one the draft keeps when the store has none.
        const MailMessage message = m_store.message(draft.referenceMessage->id).value_or(*draft.referenceMessage);
        m_quote->setMessage(message, draft.kind);
    }
}

// The flags do not update any widget themselves: code that changes m_sending has to call this
// afterwards, or the buttons keep their old state.
void ComposeView::refreshSendState()
{
    m_saveDraft->setEnabled(canSaveDraft());
    refreshAddressBlock();
    m_footer->refresh();
}

void ComposeView::setShowCcBcc(bool show)
{
    // Hiding the rows keeps their text: it stays in the draft and is sent.
    m_showCcBcc = show;
    refreshAddressBlock();
}

void ComposeView::bumpGeneration()
{
    // The AI helper reads this counter through its draftGeneration hook, so text asked for under
    // one number can be told from the draft of another.
    ++m_draftGeneration;
    // Another draft: what this window recorded of the last one no longer applies.
    m_insertedSignatureBody.clear();
    const ComposeDraft &draft = m_store.composeDraft();
    // Only ever opens the rows: a draft with Cc or Bcc text shows them, and rows already open stay
    // open for a draft without any.
    m_showCcBcc = m_showCcBcc || !draft.cc.isEmpty() || !draft.bcc.isEmpty();
    if (isVisible())
        seedInsertedSignature();
}

// Raises the generation without comparing identities, so one plain new message following another
// still counts as a new draft. If the identity differs as well, refreshFromDraft can raise it
// again: the number marks a change and does not count drafts.
void ComposeView::draftReplaced()
{
    bumpGeneration();
    m_quote->setDisplay(QuoteDisplay::normal);
    refreshFromDraft();
}

// The signal says only that something about the windows changed, so the present flags are compared
// with the last ones. Committed going from false to true counts as accepted once; later signals
// with it still true do nothing.
void ComposeView::noteWindowsChanged()
{
    const bool shown = m_store.showCompose();
    const bool committed = m_store.composeSendCommitted();
    const bool raised = shown && !m_lastShowCompose;
    const bool accepted = committed && !m_lastCommitted;
    // Stored before anything acts on them: closing the window can set off further signals, and
    // those must not see the same change a second time.
    m_lastShowCompose = shown;
    m_lastCommitted = committed;
    if (raised)
        bumpGeneration();
    if (accepted && !m_closed && (m_sending || m_scheduling)) {
        // The store took this window's draft: the window closes on that answer, whatever the
        // banner says, and a send in its undo window is never cancelled from here.
        m_sending = false;
        m_scheduling = false;
        m_sendTask.reset();
        finishWith(ComposeCloseOutcome::sent);
        return;
    }
    if (accepted)
        bumpGeneration();
}

void ComposeView::noteStatusChanged()
{
    const std::optional<QString> &error = m_store.errorMessage();
    // A banner counts as the refusal only when it differs from the one already showing when the
    // send began. With "A" up at that moment, another status change with "A" leaves the send
    // running, and "B" ends it.
    if (m_sending && !m_store.composeSendCommitted() && error && !error->isEmpty() && error != m_bannerAtSend) {
        // The store refused the draft: the window stays open with the store's sentence.
        m_sending = false;
        m_sendTask.reset();
        m_composeErrors.append(*error);
    }
    if (m_scheduling && error && !error->isEmpty())
        m_composeErrors.append(*error);
    refreshSendState();
}

void ComposeView::clearComposeError()
{
    const std::optional<QString> &error = m_store.errorMessage();
    // Takes down the banner only if its sentence is one this window recorded, so a message from
    // elsewhere in the program stays up.
    if (error && m_composeErrors.contains(*error))
        m_store.setErrorMessage(std::nullopt);
    m_composeErrors.clear();
}

// closeEvent runs inside close() and reads the outcome, so it has to be set first; pending would
// stand for leaving without a decision.
void ComposeView::finishWith(ComposeCloseOutcome outcome)
{
    m_closeOutcome = outcome;
    close();
}

void ComposeView::sendNow()
{
    if (m_closed || !canSend())
        return;
    // The flag goes up before the send starts, because noteWindowsChanged and noteStatusChanged
    // look at it to take the store's answer as this window's own.
    m_sending = true;
    // Order matters: this window's earlier error is cleared before the banner is remembered.
    // Otherwise a second refusal with the same sentence would equal m_bannerAtSend, go unnoticed,
    // and leave m_sending set.
    clearComposeError();
    m_bannerAtSend = m_store.errorMessage();
    refreshSendState();
    m_sendTask = m_store.sendEngine().beginSendCompose();
}

void ComposeView::sendLater(std::optional<SnoozePreset> preset)
{
    if (m_closed || !canSend())
        return;
    runSchedule(this, preset);
}

void ComposeView::saveDraftAndClose()
{
    if (m_closed || !canSaveDraft())
        return;
    const ComposeDraft draft = m_store.composeDraft();
    // Recorded before close(), because closeEvent would save the draft a second time for a pending
    // outcome.
    m_closeOutcome = ComposeCloseOutcome::savedDraft;
    m_store.sendEngine().saveDraft(draft);
    close();
}

void ComposeView::cancel()
{
    if (m_closed)
        return;
    const auto discard = [this] {
        // The question is answered later, and the window may have closed in the meantime.
        if (m_closed)
            return;
        // A send the store already accepted goes on; one still being prepared stops here.
        const bool committed = m_store.composeSendCommitted();
        if (m_sendTask && !committed)
            m_sendTask->cancel();
        m_sendTask.reset();
        m_closeOutcome = ComposeCloseOutcome::discarded;
        // Emptied by the store, so the discarded text is not kept as unsaved work by the next opening.
        if (!committed && !m_scheduling)
            m_store.sendEngine().closeComposeAfterQueue(false);
        close();
    };
    // There is nothing to ask when the store has already accepted the message or nothing typed
    // would be lost.
    if (m_store.composeSendCommitted() || !m_store.sendEngine().composeHoldsTypedWork()) {
        discard();
        return;
    }
    // A question being answered is not asked twice; one just answered may not be deleted yet.
    if (m_discardQuestion && m_discardQuestion->isVisible())
        return;
    auto *question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Discard this message?"),
                                     QStringLiteral("Discard this message?"), QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("discardQuestion"));
    question->setInformativeText(QStringLiteral("What you wrote will be lost."));
    QPushButton *discardButton = question->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    discardButton->setObjectName(QStringLiteral("discard"));
    QPushButton *keep = question->addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepEditing"));
    // Return and Escape both choose Keep Editing, so losing the text takes a deliberate press of
    // Discard.
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    question->setWindowModality(Qt::WindowModal);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // discard is copied into the handler, which runs after cancel() has returned and its local
    // variables are gone.
    connect(question, &QMessageBox::buttonClicked, this, [discard, discardButton](QAbstractButton *clicked) {
        if (clicked == discardButton)
            discard();
    });
    m_discardQuestion = question;
    // open() returns at once, so the window goes on taking store signals, and may even close on an
    // accepted send, while the question is up.
    question->open();
}

void ComposeView::closeEvent(QCloseEvent *event)
{
    if (!m_closed) {
        // Raised first, because closing the question or a slot on closed() may come back here; the
        // block then runs once and closed() is emitted once.
        m_closed = true;
        // Left without a decision (the title-bar button) and nothing taken by a send: the work is
        // saved as a draft when there is any. A schedule still running decides for itself.
        if (m_closeOutcome == ComposeCloseOutcome::pending && !m_store.composeSendCommitted() && !m_scheduling) {
            // Without the cancel, a send still in preparation could go out while the same text is
            // saved as a draft.
            if (m_sendTask)
                m_sendTask->cancel();
            const ComposeDraft draft = m_store.composeDraft();
            if (SendEngine::hasComposeContent(draft))
                m_store.sendEngine().saveDraft(draft);
        }
        m_sendTask.reset();
        if (m_discardQuestion)
            m_discardQuestion->close();
        Q_EMIT closed();
    }
    event->accept();
}

void ComposeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_store.composeDraft().body.isEmpty() || !m_editor->textEdit()->hasFocus())
        m_editor->textEdit()->setFocus(Qt::OtherFocusReason);
}

// Qt passes a key up from the focused widget only when that widget ignored it, so these are keys
// no field kept. Escape takes the same path as the Cancel button, question included.
void ComposeView::keyPressEvent(QKeyEvent *event)
{

    // The keypad flag is left out, since arrow keys can carry it; an arrow with that flag alone
    // still counts as unmodified.
    const Qt::KeyboardModifiers significant =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The Send button's key, for whatever field passed it on.
        if (canSend()) {
            event->accept();
            sendNow();
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (significant == Qt::NoModifier) {
            event->accept();
            scrollByArrow(event->key() == Qt::Key_Up ? -1 : 1);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ComposeView::scrollByArrow(int direction)
{
    // The window's largest scroll view moves one line; keys only reach here while no text field
    // has taken them.
    QAbstractScrollArea *largest = nullptr;
    int largestArea = 0;
    for (QAbstractScrollArea *area : findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible())
            continue;
        // Size is the visible area in pixels: a viewport of 800 by 300 gives 240000 and beats one
        // of 400 by 400 with 160000. On a tie the first found stays.
        const int size = area->viewport()->width() * area->viewport()->height();
        if (size > largestArea) {
            largest = area;
            largestArea = size;
        }
    }
    if (largest) {
        QScrollBar *bar = largest->verticalScrollBar();
        // setValue keeps the value within the bar's range, so no check is needed at either end.
        bar->setValue(bar->value() + direction * bar->singleStep());
    }
}

} // namespace tavix
