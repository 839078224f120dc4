// The add-account sheet's password form: address, name and app password, and for Other IMAP the
// protocol and the two servers; "Test" tries them without storing anything, "Add account" lets
// the store test and store them.
#include "views/settings/AddAccountSheet.h"

#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsSection.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavix {

// Builds the form once and keeps in members the widgets that the rest of the sheet reads or
// changes later; Back stays local because nothing needs it after its click is connected. The
// title, the setup note, the link and the result are created without text, since their words
// depend on the provider and the state, which refresh() brings onto the form.
QWidget *AddAccountSheet::buildCredentialsForm()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("credentialsForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(14);
    m_formTitle = textLabel(QString(), systemFont(12, QFont::DemiBold), palette.accent, form);
    column->addWidget(m_formTitle);
    m_setupNote = new RoundedNote(QString(), withOpacity(palette.elevated, 0.6), form);
    m_setupNote->setObjectName(QStringLiteral("setupNote"));
    m_setupNote->setFont(systemFont(11, QFont::Normal));
    setTextColour(m_setupNote, palette.subtext);
    column->addWidget(m_setupNote);

    const auto field = [form](const QString &name, const QString &placeholder) {
        auto *line = new QLineEdit(form);
        line->setObjectName(name);
        line->setPlaceholderText(placeholder);
        line->setFont(systemFont(13, QFont::Normal));
        return line;
    };
    m_email = field(QStringLiteral("email"), QStringLiteral("Email address"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // textChanged fires for typing and for text set from code alike, so the state follows the
    // address however it got there. The password editor below is connected the same way.
    connect(m_email, &QLineEdit::textChanged, this, &AddAccountSheet::refresh);
    column->addWidget(m_email);
    m_displayName = field(QStringLiteral("displayName"), QStringLiteral("Display name"));
    // textEdited fires for typing only, not for setText(). A name that code writes into this field
    // therefore does not come back through setDisplayNameText() as if it had been typed.
    connect(m_displayName, &QLineEdit::textEdited, this, &AddAccountSheet::setDisplayNameText);
    column->addWidget(m_displayName);
    m_password = new PasswordRevealField(QStringLiteral("App password"), true, form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->editor()->setObjectName(QStringLiteral("passwordEditor"));
    connect(m_password->editor(), &QLineEdit::textChanged, this, &AddAccountSheet::refresh);
    column->addWidget(m_password);

    m_customBlock = new QWidget(form);
    auto *custom = new QVBoxLayout(m_customBlock);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(14);
    auto *protocolRow = new QHBoxLayout;
    protocolRow->setSpacing(0);
    protocolRow->addWidget(textLabel(QStringLiteral("Incoming protocol"), systemFont(12, QFont::Normal), palette.text,
                                     m_customBlock));
    protocolRow->addSpacing(10);
    m_protocol = new QButtonGroup(this);
    m_protocol->setExclusive(true);
    for (const MailIncomingProtocol protocol : {MailIncomingProtocol::imap, MailIncomingProtocol::pop3}) {
        auto *segment = new QPushButton(label(protocol), m_customBlock);
        segment->setObjectName(QStringLiteral("protocol:") + rawValue(protocol));
        segment->setCheckable(true);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line
        // edit could then press one. Without this, Enter in a host field might switch the
        // protocol.
        segment->setAutoDefault(false);
        segment->setChecked(protocol == m_incomingProtocol);
        // The enum value is the button's id, so the idClicked handler can cast the id straight
        // back to a protocol. Both places must keep using the same numbering.
        m_protocol->addButton(segment, int(protocol));
        protocolRow->addWidget(segment);
    }
    protocolRow->addStretch(1);
    connect(m_protocol, &QButtonGroup::idClicked, this, [this](int id) {
        m_incomingProtocol = MailIncomingProtocol(id);
        refresh();
    });
    custom->addLayout(protocolRow);
    m_imapHost = field(QStringLiteral("incomingHost"), QStringLiteral("IMAP host"));
    // field() makes its line a child of the form. Inside the block, the two host fields show and
    // hide together with the picker and the POP3 note.
    m_imapHost->setParent(m_customBlock);
    custom->addWidget(m_imapHost);
    m_smtpHost = field(QStringLiteral("smtpHost"), QStringLiteral("SMTP host"));
    m_smtpHost->setParent(m_customBlock);
    custom->addWidget(m_smtpHost);
    m_pop3Note = textLabel(QStringLiteral("POP3 downloads Inbox messages over TLS (port 995). Folders, server-side "
                                          "search, and read/flag sync aren't available over POP3."),
                           systemFont(11, QFont::Normal), palette.subtext, m_customBlock);
    m_pop3Note->setObjectName(QStringLiteral("pop3Note"));
    m_pop3Note->setWordWrap(true);
    custom->addWidget(m_pop3Note);
    column->addWidget(m_customBlock);

    m_preferBrowser = new QPushButton(form);
    m_preferBrowser->setObjectName(QStringLiteral("preferBrowser"));
    m_preferBrowser->setFlat(true);
    m_preferBrowser->setAutoDefault(false);
    m_preferBrowser->setFont(systemFont(11, QFont::Normal));
    m_preferBrowser->setCursor(Qt::PointingHandCursor);
    QPalette linkColours = m_preferBrowser->palette();
    linkColours.setColor(QPalette::ButtonText, palette.accent);
    m_preferBrowser->setPalette(linkColours);
    // Maximum stops the flat button from stretching across the column, so only the words and their
    // small margin react to a click, not the empty space beside them.
    m_preferBrowser->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_preferBrowser, &QPushButton::clicked, this, [this] { switchSignInMode(SignInMode::oauth); });
    column->addWidget(m_preferBrowser);

    m_result = textLabel(QString(), systemFont(11, QFont::Normal), palette.danger, form);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setWordWrap(true);
    column->addWidget(m_result);

    auto *buttons = new QHBoxLayout;
    const auto button = [form](const QString &name, const QString &title) {
        auto *b = new QPushButton(title, form);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    m_test = button(QStringLiteral("testButton"), QStringLiteral("Test"));
    connect(m_test, &QPushButton::clicked, this, &AddAccountSheet::startTest);
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    QPushButton *back = button(QStringLiteral("credentialsBack"), QStringLiteral("Back"));
    connect(back, &QPushButton::clicked, this, &AddAccountSheet::backToGrid);
    buttons->addWidget(back);
    m_add = button(QStringLiteral("addButton"), QStringLiteral("Add account"));
    makeProminentFormButton(m_add, palette);
    connect(m_add, &QPushButton::clicked, this, &AddAccountSheet::startAdd);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    column->addStretch(1);
    return form;
}

// The picker's choice outlives a change of provider, so it counts only for the custom one. With
// m_incomingProtocol at pop3, custom gives pop3, while gmail still gives imap.
MailIncomingProtocol AddAccountSheet::effectiveProtocol() const
{
    return m_provider == MailProvider::custom ? m_incomingProtocol : MailIncomingProtocol::imap;
}

void AddAccountSheet::startTest()
{
    // A test and an add exclude each other, because both write m_testError and m_testPassed. The
    // flag is set before refresh(), so the form already shows the running state while the
    // coroutine waits.
    if (m_testing || m_saving)
        return;
    m_testing = true;
    m_testError.reset();
    m_testPassed = false;
    m_store.setErrorMessage(std::nullopt);
    refresh();
    runTest(this, &m_store, m_email->text(), m_displayNameText, m_password->editor()->text(), m_provider,
            m_imapHost->text(), m_smtpHost->text(), effectiveProtocol());
}

// The arguments are taken by value because the coroutine outlives startTest(): what is typed
// during the wait does not alter the running test. QPointer turns null when its object is
// destroyed, so a sheet closed meanwhile is noticed after the wait.
QCoro::Task<void> AddAccountSheet::runTest(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store, QString email,
                                           QString displayName, QString password, MailProvider provider,
                                           QString imapHost, QString smtpHost, MailIncomingProtocol protocol)
{
    std::optional<QString> problem;
    try {
        problem = co_await store->testAccount(email, displayName, password, provider, imapHost, smtpHost, protocol);
    } catch (...) {
        co_return; // the store went away
    }
    if (!sheet)
        co_return;
    // No value means the settings worked, a value is the problem to show. All three fields change
    // before the one refresh(), so the form never shows a finished test without its outcome.
    sheet->m_testError = problem;
    sheet->m_testPassed = !problem;
    sheet->m_testing = false;
    sheet->refresh();
}

void AddAccountSheet::startAdd()
{
    if (m_saving || m_testing)
        return;
    m_saving = true;
    m_testError.reset();
    m_testPassed = false;
    // runAdd() takes any message found in the store after the wait as a failure of this add. A
    // message left from earlier would make a successful add look failed, so it is cleared first.
    m_store.setErrorMessage(std::nullopt);
    refresh();
    // Sent once m_saving is set and before the store is asked, so a listener that calls saving()
    // gets true.
    Q_EMIT addStarted();
    runAdd(this, &m_store, m_email->text(), m_displayNameText, m_password->editor()->text(), m_provider,
           m_imapHost->text(), m_smtpHost->text(), effectiveProtocol());
}

// addAccount() hands back no result here; success is read from the store's error message
// afterwards. That is why the store, unlike in runTest(), must still exist after the wait.
QCoro::Task<void> AddAccountSheet::runAdd(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store, QString email,
                                          QString displayName, QString password, MailProvider provider,
                                          QString imapHost, QString smtpHost, MailIncomingProtocol protocol)
{
    try {
        co_await store->addAccount(email, displayName, password, provider, imapHost, smtpHost, protocol);
    } catch (...) {
        co_return; // the store went away
    }
    if (!sheet || !store)
        co_return;
    sheet->m_saving = false;
    // On failure the sheet stays open with what was typed, and the message appears where a failed
    // test would put its own. Only an add without a message reaches accept().
    if (const std::optional<QString> &message = store->errorMessage(); message) {
        sheet->m_testError = *message;
        sheet->refresh();
        co_return;
    }
    sheet->accept();
}

} // namespace tavix
