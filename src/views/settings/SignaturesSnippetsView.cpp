#include "views/settings/SignaturesSnippetsView.h"

#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SignatureDrawSheet.h"
#include "views/settings/SignaturesSnippetsParts.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tavix {

using signatures_snippets_parts::SignatureCard;

namespace {

// A one-point rule across the card at 0.4 of `border`.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), withOpacity(ViewEnvironment::palette(this).border, 0.4));
    }
};

QLabel *wrapped(const QString &text, double points, const QColor &colour, QWidget *parent)
{
    QLabel *label = textLabel(text, systemFont(points, QFont::Normal), colour, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

SignaturesSnippetsView::SignaturesSnippetsView(QList<MailAccount> accounts, QWidget *parent)
    : QWidget(parent), m_accounts(std::move(accounts)), m_snippets(SnippetStore::load())
{
    setObjectName(QStringLiteral("signaturesSnippets"));
    m_signatureWrite.setSingleShot(true);
    m_signatureWrite.setInterval(signatureWriteDelayMs);
    connect(&m_signatureWrite, &QTimer::timeout, this, &SignaturesSnippetsView::flushPendingSignatures);
    m_savedReset.setSingleShot(true);
    m_savedReset.setInterval(savedConfirmationMs);
    connect(&m_savedReset, &QTimer::timeout, this, [this] {
        m_savedConfirmationId.reset();
        refreshSignatureCards();
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    buildSignatureSection(column);
    column->addWidget(new Divider(this));
    buildSnippetSection(column);

    // Shown: the first account is the one edited until another is picked.
    if (!m_selectedAccountId && !m_accounts.isEmpty())
        m_selectedAccountId = m_accounts.first().id;
    loadSignatures();
}

SignaturesSnippetsView::~SignaturesSnippetsView()
{
    // Closing the settings in the middle of a word keeps the word.
    flushPendingSignatures();
    if (m_drawSheet)
        m_drawSheet->deleteLater();
}

std::optional<QUuid> SignaturesSnippetsView::activeAccountId() const
{
    if (m_selectedAccountId)
        return m_selectedAccountId;
    if (!m_accounts.isEmpty())
        return m_accounts.first().id;
    return std::nullopt;
}

void SignaturesSnippetsView::buildSignatureSection(QVBoxLayout *column)
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget() ? parentWidget() : this);
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("signatureEditor"));
    auto *items = new QVBoxLayout(section);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("Signatures"), systemFont(13, QFont::DemiBold), palette.text, section));
    header->addStretch(1);
    auto *add = new SettingsButton(QStringLiteral("Add"), SettingsButton::Look::plain, section);
    add->setObjectName(QStringLiteral("addSignature"));
    add->setSymbol(QStringLiteral("plus"));
    add->setLabelFont(systemFont(12, QFont::Medium));
    add->setTextRole(&ThemePalette::accent);
    connect(add, &QAbstractButton::clicked, this, &SignaturesSnippetsView::addSignature);
    m_addSignature = add;
    header->addWidget(add);
    items->addLayout(header);

    if (m_accounts.size() >= 2) {
        m_picker = new QComboBox(section);
        m_picker->setObjectName(QStringLiteral("signatureAccountPicker"));
        m_picker->setAccessibleName(QStringLiteral("Account"));
        for (const MailAccount &account : m_accounts)
            m_picker->addItem(account.email, account.id);
        m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        connect(m_picker, &QComboBox::activated, this, &SignaturesSnippetsView::pickAccount);
        items->addWidget(m_picker, 0, Qt::AlignLeft);
    } else if (m_accounts.size() == 1) {
        QLabel *address = textLabel(m_accounts.first().email, systemFont(12, QFont::Normal), palette.muted, section);
        address->setObjectName(QStringLiteral("signatureAccount"));
        items->addWidget(address);
    }

    m_signatureProblem = wrapped(QString(), 11, palette.danger, section);
    m_signatureProblem->setObjectName(QStringLiteral("signatureProblem"));
    items->addWidget(m_signatureProblem);

    m_signatureCards = new QWidget(section);
    m_signatureCards->setObjectName(QStringLiteral("signatureCards"));
    auto *cards = new QVBoxLayout(m_signatureCards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    items->addWidget(m_signatureCards);

    m_signatureNote = wrapped(QStringLiteral("The default is added to new drafts. Use the signature button in the "
                                             "compose toolbar to switch."),
                              11, palette.muted, section);
    m_signatureNote->setObjectName(QStringLiteral("signatureNote"));
    items->addWidget(m_signatureNote);
    m_noSignatures = wrapped(QStringLiteral("No signatures yet. Add one to append it to new messages, replies, and "
                                            "forwards. Pick a default below, or switch signatures while composing."),
                             11, palette.muted, section);
    m_noSignatures->setObjectName(QStringLiteral("noSignatures"));
    items->addWidget(m_noSignatures);
    column->addWidget(section);
}

void SignaturesSnippetsView::pickAccount(int index)
{
    if (index < 0 || index >= m_accounts.size())
        return;
    // What was typed for the account shown is written to that account before the switch.
    flushPendingSignatures();
    m_selectedAccountId = m_accounts.at(index).id;
    loadSignatures();
}

void SignaturesSnippetsView::loadSignatures()
{
    flushPendingSignatures();
    const std::optional<QUuid> account = activeAccountId();
    if (!account) {
        m_signatures.clear();
        m_defaultSignatureId.reset();
    } else {
        m_signatures = SignatureStore::list(*account);
        const std::optional<NamedSignature> found = SignatureStore::defaultSignature(*account);
        m_defaultSignatureId = found ? std::optional<QUuid>(found->id) : std::nullopt;
    }
    rebuildSignatureCards();
}

void SignaturesSnippetsView::rebuildSignatureCards()
{
    auto *layout = static_cast<QVBoxLayout *>(m_signatureCards->layout());
    for (SignatureCard *card : std::as_const(m_cards)) {
        layout->removeWidget(card);
        card->hide();
        // A card's own button may be what asked for the rebuild.
        card->deleteLater();
    }
    m_cards.clear();
    for (const NamedSignature &signature : std::as_const(m_signatures)) {
        auto *card = new SignatureCard(signature, m_signatureCards);
        connect(card, &SignatureCard::edited, this, &SignaturesSnippetsView::signatureEdited);
        connect(card, &SignatureCard::defaultRequested, this, &SignaturesSnippetsView::setDefault);
        connect(card, &SignatureCard::deleteRequested, this, &SignaturesSnippetsView::removeSignature);
        connect(card, &SignatureCard::drawRequested, this, &SignaturesSnippetsView::openDrawSheet);
        connect(card, &SignatureCard::removeDrawingRequested, this, &SignaturesSnippetsView::removeDrawing);
        connect(card, &SignatureCard::doneRequested, this, &SignaturesSnippetsView::done);
        layout->addWidget(card);
        m_cards.append(card);
    }
    refreshSignatureCards();
}

void SignaturesSnippetsView::refreshSignatureCards()
{
    for (SignatureCard *card : std::as_const(m_cards)) {
        if (const NamedSignature *signature = signatureWithId(card->signatureId()))
            card->refresh(*signature, m_defaultSignatureId == signature->id, m_savedConfirmationId == signature->id);
    }
    const std::optional<QString> problem = SignatureStore::loadProblem();
    m_signatureProblem->setText(problem.value_or(QString()));
    m_signatureProblem->setVisible(problem.has_value());
    // Nothing could be added to signatures that cannot be read without writing over them.
    m_addSignature->setEnabled(activeAccountId().has_value() && !problem);
    m_signatureNote->setVisible(!m_signatures.isEmpty());
    m_noSignatures->setVisible(m_signatures.isEmpty());
    if (m_picker) {
        const int index = m_picker->findData(*activeAccountId());
        if (index >= 0 && m_picker->currentIndex() != index)
            m_picker->setCurrentIndex(index);
    }
}

NamedSignature *SignaturesSnippetsView::signatureWithId(const QUuid &id)
{
    for (NamedSignature &signature : m_signatures) {
        if (signature.id == id)
            return &signature;
    }
    return nullptr;
}

void SignaturesSnippetsView::addSignature()
{
    const std::optional<QUuid> account = activeAccountId();
    if (!account)
        return;
    flushPendingSignatures();
    const QString name = QStringLiteral("Signature ") + QString::number(m_signatures.size() + 1);
    const NamedSignature added = SignatureStore::addSignature(name, QString(), *account);
    loadSignatures();
    if (!m_defaultSignatureId)
        setDefault(added.id);
}

void SignaturesSnippetsView::setDefault(const QUuid &signatureId)
{
    const std::optional<QUuid> account = activeAccountId();
    if (!account)
        return;
    SignatureStore::setDefault(signatureId, *account);
    m_defaultSignatureId = signatureId;
    refreshSignatureCards();
}

void SignaturesSnippetsView::persistSignature(const NamedSignature &signature)
{
    const std::optional<QUuid> account = activeAccountId();
    if (!account)
        return;
    m_pendingSignatures.remove(signature.id);
    SignatureStore::updateSignature(signature, *account);
}

void SignaturesSnippetsView::flushPendingSignatures()
{
    m_signatureWrite.stop();
    const QSet<QUuid> pending = std::exchange(m_pendingSignatures, {});
    for (const NamedSignature &signature : std::as_const(m_signatures)) {
        if (pending.contains(signature.id))
            persistSignature(signature);
    }
}

void SignaturesSnippetsView::removeSignature(const QUuid &signatureId)
{
    const std::optional<QUuid> account = activeAccountId();
    if (!account)
        return;
    flushPendingSignatures();
    SignatureStore::removeSignature(signatureId, *account);
    loadSignatures();
}

void SignaturesSnippetsView::signatureEdited(const QUuid &id, const QString &name, const QString &body)
{
    NamedSignature *signature = signatureWithId(id);
    if (!signature || (signature->name == name && signature->body == body))
        return;
    signature->name = name;
    signature->body = body;
    m_pendingSignatures.insert(id);
    m_signatureWrite.start();
}

void SignaturesSnippetsView::removeDrawing(const QUuid &id)
{
    NamedSignature *signature = signatureWithId(id);
    if (!signature)
        return;
    signature->imageData.reset();
    persistSignature(*signature);
    refreshSignatureCards();
}

void SignaturesSnippetsView::openDrawSheet(const QUuid &id)
{
    if (m_drawSheet)
        return;
    m_drawingSignatureId = id;
    QPointer<SignaturesSnippetsView> self(this);
    auto *sheet = new SignatureDrawSheet(
        ViewEnvironment::palette(this),
        [self](const QByteArray &png) {
            if (self)
                self->drawingSaved(png);
        },
        window());
    m_drawSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        m_drawingSignatureId.reset();
        sheet->deleteLater();
    });
    sheet->open();
}

void SignaturesSnippetsView::drawingSaved(const QByteArray &png)
{
    if (!m_drawingSignatureId)
        return;
    NamedSignature *signature = signatureWithId(*m_drawingSignatureId);
    if (!signature)
        return;
    signature->imageData = png;
    persistSignature(*signature);
    refreshSignatureCards();
}

void SignaturesSnippetsView::done(const QUuid &id)
{
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    if (const NamedSignature *signature = signatureWithId(id))
        persistSignature(*signature);
    // One timer for every card: a second Done takes the confirmation over and restarts the wait.
    m_savedConfirmationId = id;
    m_savedReset.start();
    refreshSignatureCards();
}

} // namespace tavix
