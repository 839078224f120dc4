#pragma once

// The compose window: every field bound to the store's one compose draft, which it never copies,
// creates or empties. It hands the draft to the store to send, schedule or save, and decides from
// the store's answers whether leaving it sends, discards or keeps the work as a draft.

#include "core/model/MailModels.h"
#include "services/workspace/SignatureStore.h"
#include "services/workspace/SnippetStore.h"
#include "services/workspace/TemplateStore.h"
#include "services/base/TaskHandle.h"
#include "theme/ThemePalette.h"
#include "views/compose/ComposeInsertion.h"
#include "views/compose/ComposeQuotedSection.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tavix {

class ComposeAIHelperPanel;
class ComposeAttachmentsStrip;
class ComposeFieldRow;
class ComposeFooter;
class ComposeFormatController;
class ComposeFromRow;
class ComposeRecipientField;
class MailStore;
class RichComposeTextView;
class TavixIconBadge;
enum class SnoozePreset;

class ComposeView : public QWidget {
    Q_OBJECT
public:
    enum class ComposeCloseOutcome { pending, sent, discarded, savedDraft };
    using SubjectSuggester = std::function<QCoro::Task<QString>(QString, ComposeKind, bool, EmailAIProvider)>;

    ComposeView(MailStore &store, const ThemePalette &palette, QWidget *parent = nullptr);
    ~ComposeView() override;

    // --- State ---
    bool sending() const { return m_sending; }
    bool scheduling() const { return m_scheduling; }
    bool suggestingSubject() const { return m_suggestingSubject; }
    bool showCcBcc() const { return m_showCcBcc; }
    ComposeCloseOutcome closeOutcome() const { return m_closeOutcome; }
    QuoteDisplay quoteDisplay() const;
    ComposeFormatController &formatController() const { return *m_formatController; }
    const QList<MailSnippet> &snippets() const { return m_snippets; }
    const QList<MailTemplate> &templates() const { return m_templates; }
    const QString &insertedSignatureBody() const { return m_insertedSignatureBody; }
    // Moves whenever the store puts another draft in place of the one being edited.
    qint64 draftGeneration() const { return m_draftGeneration; }

    // --- Values computed from the draft ---
    bool canSuggestSubject() const;
    QString composeSubtitle() const;
    std::optional<QString> senderDisplayName() const;
    QString recipientNameForSnippet() const;
    // Send and Send later: both need a To and a Subject text, and no send under way.
    bool canSend() const;
    bool canSaveDraft() const;

    // --- Actions ---
    void suggestSubject();
    void applyAIText(const QString &text, bool replace);
    void sendNow();
    // The suggested time when no preset is given.
    void sendLater(std::optional<SnoozePreset> preset);
    void saveDraftAndClose();
    // Cancel and Escape: asks first when the draft holds typed work that a send has not taken.
    void cancel();
    void insertSnippet(const MailSnippet &snippet);
    void applyTemplate(const MailTemplate &mailTemplate);
    void applySignature(const NamedSignature &signature);
    void insertBookingLink();
    void openSignatureSettings();
    void reloadSnippets();
    void reloadTemplates();
    // Records the account's default signature as the one in the body, unless one is recorded.
    void seedInsertedSignature();
    // The main window raised this window for a draft the store just put in place.
    void draftReplaced();
    // Tests put a suggester of their own in place of the assistant.
    void setSubjectSuggester(SubjectSuggester suggester) { m_suggester = std::move(suggester); }

    // --- Pieces ---
    RichComposeTextView *editor() const { return m_editor; }
    ComposeRecipientField *toField() const { return m_to; }
    ComposeRecipientField *ccField() const { return m_cc; }
    ComposeRecipientField *bccField() const { return m_bcc; }
    QLineEdit *subjectInput() const;
    ComposeFooter *footer() const { return m_footer; }
    ComposeQuotedSection *quotedSection() const { return m_quote; }
    ComposeAIHelperPanel *aiHelper() const { return m_aiHelper; }

Q_SIGNALS:
    // The window has gone away, however it was left.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildAddressBlock();
    QWidget *buildBodyArea();
    QWidget *fieldDivider(QWidget *parent);
    void rebuildFromRow();
    void refreshFromDraft();
    void refreshHeader();
    void refreshAddressBlock();
    void refreshQuote();
    void refreshSendState();
    void setShowCcBcc(bool show);
    void noteWindowsChanged();
    void noteStatusChanged();
    void bumpGeneration();
    // Clears the banner when the window or one of its requests put it there; leaves others alone.
    void clearComposeError();
    void finishWith(ComposeCloseOutcome outcome);
    // Puts an edit of the body through the editor's cursor, so formatting elsewhere stays.
    void editBody(const ComposeInsertion::Edit &edit);
    void scrollByArrow(int direction);
    static QCoro::Task<void> runSuggestion(QPointer<ComposeView> view, SubjectSuggester suggester, QString body,
                                           ComposeKind kind, bool onDevice, EmailAIProvider provider,
                                           qint64 generation);
    static QCoro::Task<void> runSchedule(QPointer<ComposeView> view, std::optional<SnoozePreset> preset);

    MailStore &m_store;
    bool m_sending = false;
    bool m_scheduling = false;
    bool m_suggestingSubject = false;
    bool m_showCcBcc = false;
    ComposeCloseOutcome m_closeOutcome = ComposeCloseOutcome::pending;
    ComposeFormatController *m_formatController;
    QList<MailSnippet> m_snippets;
    QList<MailTemplate> m_templates;
    QString m_insertedSignatureBody;
    qint64 m_draftGeneration = 0;
    bool m_closed = false;
    // The running compose send this window started.
    std::optional<TaskHandle> m_sendTask;
    // The banner as a send started, to tell the store's answer from what was there before.
    std::optional<QString> m_bannerAtSend;
    // Banner texts the window or its requests put up, which it may clear again.
    QStringList m_composeErrors;
    bool m_lastShowCompose = false;
    bool m_lastCommitted = false;
    QString m_draftIdentity;
    SubjectSuggester m_suggester;
    QPointer<QWidget> m_discardQuestion;

    TavixIconBadge *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QAbstractButton *m_saveDraft = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QVBoxLayout *m_addressColumn = nullptr;
    ComposeFromRow *m_fromRow = nullptr;
    QWidget *m_fromHolder = nullptr;
    ComposeRecipientField *m_to = nullptr;
    ComposeRecipientField *m_cc = nullptr;
    ComposeRecipientField *m_bcc = nullptr;
    QWidget *m_ccDivider = nullptr;
    QWidget *m_bccDivider = nullptr;
    QAbstractButton *m_ccBccToggle = nullptr;
    ComposeFieldRow *m_subject = nullptr;
    QAbstractButton *m_suggest = nullptr;
    QWidget *m_bodyArea = nullptr;
    RichComposeTextView *m_editor = nullptr;
    ComposeAIHelperPanel *m_aiHelper = nullptr;
    QLabel *m_placeholder = nullptr;
    QWidget *m_quoteDivider = nullptr;
    ComposeQuotedSection *m_quote = nullptr;
    ComposeAttachmentsStrip *m_strip = nullptr;
    ComposeFooter *m_footer = nullptr;
};

} // namespace tavix
