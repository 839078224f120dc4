#pragma once

// The "Signatures & Snippets" card of the Composing page. Above a divider: each account's named
// signatures (a picker over the accounts when there are several), one card per signature with its
// name, body, default toggle, optional drawn image and a button that opens the drawing sheet.
// Below it: the snippets, with a box to add one and a card per saved snippet.
//
// There is no Save button. Snippets are written whole on every change. A signature's name and
// body are written a moment after the typing stops (and at once on Done, on any other change of
// the list, on switching accounts and when the view goes away), and only the edited signature is
// written; a drawn image is written when it changes. While the saved signatures or snippets cannot
// be read, the card says so and offers no way to add to them, so nothing can be written over them.

#include "core/model/MailAccount.h"
#include "services/workspace/SignatureStore.h"
#include "services/workspace/SnippetStore.h"
#include "views/settings/SignatureDrawSheet.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tavix {

namespace signatures_snippets_parts {
class SignatureCard;
class SnippetCard;
} // namespace signatures_snippets_parts

class SignaturesSnippetsView : public QWidget {
    Q_OBJECT
public:
    // How long after the last keystroke a signature's name or body is written.
    static constexpr int signatureWriteDelayMs = 400;
    static constexpr int savedConfirmationMs = 1600;

    explicit SignaturesSnippetsView(QList<MailAccount> accounts, QWidget *parent = nullptr);
    ~SignaturesSnippetsView() override;

    // The picked account, else the first; nothing without accounts.
    std::optional<QUuid> activeAccountId() const;
    const QList<NamedSignature> &signatures() const { return m_signatures; }
    const std::optional<QUuid> &defaultSignatureId() const { return m_defaultSignatureId; }
    const QList<MailSnippet> &snippets() const { return m_snippets; }
    const std::optional<QUuid> &savedConfirmationId() const { return m_savedConfirmationId; }

    QAbstractButton *addSignatureButton() const { return m_addSignature; }
    QComboBox *accountPicker() const { return m_picker; }
    // The drawing sheet while it is open.
    SignatureDrawSheet *drawSheet() const { return m_drawSheet; }
    QLineEdit *newSnippetTitleField() const { return m_newSnippetTitle; }
    QPlainTextEdit *newSnippetBodyField() const { return m_newSnippetBody; }
    QAbstractButton *addSnippetButton() const { return m_addSnippet; }

    // Writes the signatures typed into and not yet written.
    void flushPendingSignatures();

    void loadSignatures();
    void addSignature();
    void setDefault(const QUuid &signatureId);
    void persistSignature(const NamedSignature &signature);
    void removeSignature(const QUuid &signatureId);
    void addSnippet();

private:
    void buildSignatureSection(QVBoxLayout *column);
    void buildSnippetSection(QVBoxLayout *column);
    void rebuildSignatureCards();
    void refreshSignatureCards();
    void rebuildSnippetCards();
    void refreshAddSnippetButton();
    void pickAccount(int index);

    NamedSignature *signatureWithId(const QUuid &id);
    void signatureEdited(const QUuid &id, const QString &name, const QString &body);
    void removeDrawing(const QUuid &id);
    void openDrawSheet(const QUuid &id);
    void drawingSaved(const QByteArray &png);
    void done(const QUuid &id);

    void snippetEdited(const QUuid &id, const QString &title, const QString &body);
    void removeSnippet(const QUuid &id);

    const QList<MailAccount> m_accounts;
    std::optional<QUuid> m_selectedAccountId;
    QList<NamedSignature> m_signatures;
    std::optional<QUuid> m_defaultSignatureId;
    QList<MailSnippet> m_snippets;
    std::optional<QUuid> m_drawingSignatureId;
    std::optional<QUuid> m_savedConfirmationId;
    QSet<QUuid> m_pendingSignatures;
    QTimer m_signatureWrite;
    QTimer m_savedReset;

    QAbstractButton *m_addSignature = nullptr;
    QComboBox *m_picker = nullptr;
    QLabel *m_signatureProblem = nullptr;
    QWidget *m_signatureCards = nullptr;
    QLabel *m_signatureNote = nullptr;
    QLabel *m_noSignatures = nullptr;
    QList<signatures_snippets_parts::SignatureCard *> m_cards;
    QPointer<SignatureDrawSheet> m_drawSheet;

    QLineEdit *m_newSnippetTitle = nullptr;
    QPlainTextEdit *m_newSnippetBody = nullptr;
    QAbstractButton *m_addSnippet = nullptr;
    QLabel *m_snippetCount = nullptr;
    QLabel *m_noSnippets = nullptr;
    QWidget *m_snippetCards = nullptr;
};

} // namespace tavix
