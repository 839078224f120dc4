#pragma once

// The compose window's writing helper, which has the user's cloud chat service write or rewrite
// the body, and the sheet where the user keeps each service's API key.
//
// A key is only ever written to the keychain or removed from it here; it is never read back into
// the form, so a stored key is never on screen. The helper always asks the cloud service with the
// user's key, never the on-device model, and its result only ever reaches the body through Insert
// or Replace body, for the draft it was asked about.

#include "core/model/MailModels.h"
#include "theme/ThemePalette.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QToolButton;

namespace tavix {

class MailStore;

// The form inside the sheet: provider, key field, help sentence, error line and the buttons.
class AISettingsFormView : public QWidget {
    Q_OBJECT
public:
    explicit AISettingsFormView(bool showsCancelButton = true, QWidget *parent = nullptr);

    EmailAIProvider provider() const { return m_provider; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // The help sentence for the provider: where its key is got, and every feature that sends mail
    // content to that service with the key, as the settings stand now.
    static QString providerHelp(EmailAIProvider provider);

    QComboBox *providerPicker() const { return m_picker; }
    QLineEdit *keyField() const { return m_key; }
    QLabel *helpLabel() const { return m_help; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    // The key was stored and the provider made the application's: the sheet closes.
    void saved();
    void cancelled();

private:
    void setProvider(EmailAIProvider provider);
    void setErrorMessage(std::optional<QString> message);
    void refreshRemoveButton();
    void save();
    void removeKey();
    void applyPalette();

    EmailAIProvider m_provider;
    std::optional<QString> m_errorMessage;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QComboBox *m_picker = nullptr;
    QLineEdit *m_key = nullptr;
    QLabel *m_help = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

// The sheet: window-modal over the compose window, the form padded on the surface colour.
class AISettingsSheet : public QDialog {
    Q_OBJECT
public:
    AISettingsSheet(const ThemePalette &palette, QWidget *parent = nullptr);
    AISettingsFormView *form() const { return m_form; }

private:
    AISettingsFormView *m_form;
};

class ComposeAIHelperPanel : public QWidget {
    Q_OBJECT
public:
    // What the compose window lends the panel.
    struct Hooks {
        std::function<std::optional<QString>()> senderName; // the name a message is signed with
        std::function<void(const QString &, bool)> apply;     // (text, replace)
        std::function<qint64()> draftGeneration;              // moves when another draft takes this one's place
    };

    ComposeAIHelperPanel(MailStore &store, Hooks hooks, QWidget *parent = nullptr);

    // --- State ---
    EmailAIProvider provider() const { return m_provider; }
    EmailAIAction selectedAction() const { return m_selectedAction; }
    QString customInstruction() const;
    const QString &generatedText() const { return m_generatedText; }
    bool isGenerating() const { return m_generating; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isCollapsed() const { return m_collapsed; }
    // The settings sheet while it is open.
    AISettingsSheet *settingsSheet() const { return m_sheet; }

    // --- Pieces, for the window's tests ---
    QAbstractButton *actionChip(EmailAIAction action) const;
    QComboBox *providerPicker() const { return m_providerPicker; }
    QComboBox *compactActionPicker() const { return m_compactAction; }
    QLineEdit *instructionField() const { return m_instruction; }
    QLineEdit *compactInstructionField() const { return m_compactInstruction; }
    QPushButton *generateButton() const { return m_generate; }
    QPushButton *compactGenerateButton() const { return m_compactGenerate; }
    QToolButton *settingsButton() const { return m_gear; }
    QToolButton *collapseButton() const { return m_chevron; }
    QPushButton *insertButton() const { return m_insert; }
    QPushButton *replaceButton() const { return m_replace; }
    QTextBrowser *preview() const { return m_previewText; }
    QWidget *previewBox() const { return m_previewBox; }
    QLabel *errorLabel() const { return m_error; }

    void generate();

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> runGenerate(QPointer<ComposeAIHelperPanel> panel, EmailAIAction action, ComposeDraft draft,
                                         std::optional<QString> senderName, QString instruction,
                                         EmailAIProvider provider, qint64 generation);
    void buildHeader();
    void buildExpandedRows();
    void buildPreview();
    void setCustomInstruction(const QString &text);
    void setSelectedAction(EmailAIAction action);
    void setCollapsed(bool collapsed);
    void openSettings();
    void refresh();
    void applyPalette();

    MailStore &m_store;
    Hooks m_hooks;
    EmailAIProvider m_provider;
    EmailAIAction m_selectedAction = EmailAIAction::draft;
    QString m_generatedText;
    bool m_generating = false;
    std::optional<QString> m_errorMessage;
    bool m_collapsed = false;
    QPointer<AISettingsSheet> m_sheet;

    QLabel *m_titleSymbol = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_compact = nullptr;
    QComboBox *m_compactAction = nullptr;
    QLineEdit *m_compactInstruction = nullptr;
    QPushButton *m_compactGenerate = nullptr;
    QToolButton *m_gear = nullptr;
    QToolButton *m_chevron = nullptr;
    QWidget *m_providerRow = nullptr;
    QComboBox *m_providerPicker = nullptr;
    QLabel *m_hint = nullptr;
    QScrollArea *m_actionRow = nullptr;
    QList<QAbstractButton *> m_chips;
    QWidget *m_instructionRow = nullptr;
    QLineEdit *m_instruction = nullptr;
    QPushButton *m_generate = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_previewBox = nullptr;
    QLabel *m_previewTitle = nullptr;
    QPushButton *m_insert = nullptr;
    QPushButton *m_replace = nullptr;
    QTextBrowser *m_previewText = nullptr;
};

} // namespace tavix
