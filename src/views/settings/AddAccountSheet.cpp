/*
 * Walks a person through connecting a new mail account: a grid of providers leads either to a
 * browser sign-in form or to a password form. The step, provider and sign-in mode decide which
 * page content() names; handlers change that state and then call refresh(), which rewrites texts,
 * visibility, enabled states and the window size from it. The constructor therefore builds the
 * three pages before its first refresh(). Browser sign-in runs as a coroutine beside the dialog,
 * tied to it by a stop source and a generation number, so a cancelled or replaced attempt cannot
 * change the sheet when it finally ends.
 */
#include "views/settings/AddAccountSheet.h"

#include "core/oauth/OAuthProviderSettings.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsSection.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

// A provider tile of the grid: a rounded card, or the dashed one of Other IMAP.
class ProviderTile : public QAbstractButton {
public:
    ProviderTile(bool dashed, QWidget *parent) : QAbstractButton(parent), m_dashed(dashed)
    {
        // Strong focus lets the tile be reached by Tab as well as by click; paintEvent then shows
        // the focus in its frame.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // The labels inside pass every click on to the tile.
    void finish()
    {
        // findChildren sees only the widgets that exist at this moment, so finish() has to come
        // after the last label is added. A label added later would take the mouse press itself and
        // leave a dead spot on the tile.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The tile is as large as its laid-out labels ask for; the fixed sizes count only as long as
    // no layout is set on it.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 80); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(60, 60); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of a one-pixel pen in the middle of a pixel: for a
        // tile 100 wide the frame runs from 0.5 to 99.5, so the left line covers 0 to 1 and is
        // neither blurred nor cut off.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_dashed) {
            QPen dashes(palette.border, 1);
            // Dash lengths count in pen widths, so with the pen at 1 this is six pixels drawn and
            // six left out; a wider pen would stretch the pattern too.
            dashes.setDashPattern({6, 6});
            painter.setPen(dashes);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(QPen(withOpacity(palette.border, 0.45), 1));
            painter.setBrush(withOpacity(palette.elevated, 0.8));
        }
        // Comes after both branches because it replaces the pen either of them set: a focused
        // dashed tile gets a solid accent frame, while the brush chosen above stays.
        if (hasFocus())
            painter.setPen(QPen(withOpacity(palette.accent, 0.8), 1.5));
        painter.drawRoundedRect(frame, 12, 12);
    }

private:
    bool m_dashed;
};

// A text field of the forms: the system's rounded field.
QLineEdit *formField(const QString &name, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setFont(systemFont(13, QFont::Normal));
    return field;
}

QPushButton *formButton(const QString &name, const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Return in a text
    // field would then click one of them. Switching it off here keeps Return from pressing Back or
    // Cancel while someone is typing.
    button->setAutoDefault(false);
    return button;
}

// A link-like button of the forms, coloured by role and set in the caption size.
QPushButton *textButton(const QString &name, const QString &title, const QColor &colour, QWidget *parent)
{
    QPushButton *button = formButton(name, title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(11, QFont::Normal));
    // Changes a copy of the button's own palette, so only the text role differs and the remaining
    // colours stay as inherited.
    QPalette colours = button->palette();
    colours.setColor(QPalette::ButtonText, colour);
    button->setPalette(colours);
    // Maximum width keeps the button as narrow as its words; otherwise the column layout would
    // stretch it and make the empty space beside the text clickable.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// The line under a provider's name when its sign-in can start. refresh() falls back to it for
// Gmail and Outlook whenever missingSignInSetting() has nothing to report.
QString providerTileSubtitle(MailProvider provider)
{
    switch (provider) {
    case MailProvider::outlook:
        return QStringLiteral("Microsoft sign-in");
    case MailProvider::gmail:
        return QStringLiteral("Google sign-in");
    default:
        return QStringLiteral("App password");
    }
}

} // namespace

void makeProminentFormButton(QPushButton *button, const ThemePalette &palette)
{
    // A flat face in the accent, as the kit's prominent buttons are: the platform's push button
    // lightens a tinted face into a pale gradient under the white words.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; "
                                         "padding: 6px 12px; } QPushButton:pressed { background: %3; } "
                                         "QPushButton:disabled { background: %4; }")
                              .arg(palette.accentFill.name(QColor::HexArgb), QColor(Qt::white).name(QColor::HexArgb),
                                   withOpacity(palette.accentFill, 0.8).name(QColor::HexArgb),
                                   withOpacity(palette.accentFill, 0.45).name(QColor::HexArgb)));
    QFont font = button->font();
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
}

// The store is kept by reference and has to outlive the sheet's own methods; only the sign-in
// coroutine watches it through a guarded pointer. The palette is taken from the parent, as in the
// build methods, while refresh() asks for the sheet's own.
AddAccountSheet::AddAccountSheet(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("addAccountSheet"));
    setWindowTitle(QStringLiteral("Add email account"));
    setWindowModality(Qt::WindowModal);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    ViewEnvironment::applySheetColours(this, palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("addAccountScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget follow the width of the viewport, so word-wrapped notes wrap there.
    // That matters because the horizontal scroll bar is off and wider content could not be
    // reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inside = new QWidget(scroll);
    auto *insideColumn = new QVBoxLayout(inside);
    insideColumn->setContentsMargins(0, 0, 0, 20);
    insideColumn->setSpacing(0);
    // The pages are created as children of the sheet and become children of the stack when added,
    // which then owns them.
    m_pages = new QStackedWidget(inside);
    m_grid = buildProviderGrid();
    m_oauthForm = buildOAuthForm();
    m_credentialsForm = buildCredentialsForm();
    m_pages->addWidget(m_grid);
    m_pages->addWidget(m_oauthForm);
    m_pages->addWidget(m_credentialsForm);
    insideColumn->addWidget(m_pages);
    insideColumn->addStretch(1);
    scroll->setWidget(inside);
    column->addWidget(scroll, 1);
    // Must stay last: refresh() writes to the subtitle and to widgets of all three pages without
    // checking them for null, even though only one page is visible.
    refresh();
}

AddAccountSheet::~AddAccountSheet()
{
    // Covers a sheet that is destroyed without being closed first, for instance together with its
    // parent. After done() has run there is nothing left to stop and the call does nothing.
    abandonSignIn();
}

QWidget *AddAccountSheet::buildHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 12);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel *title = textLabel(QStringLiteral("Add email account"), systemFont(17, QFont::DemiBold), palette.text, header);
    title->setObjectName(QStringLiteral("sheetTitle"));
    lines->addWidget(title);
    // Starts empty; refresh() fills it with subtitle(), which changes with the step and provider.
    m_subtitle = textLabel(QString(), systemFont(11, QFont::Normal), palette.muted, header);
    m_subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
    lines->addWidget(m_subtitle);
    row->addLayout(lines);
    row->addStretch(1);
    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.muted));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(QStringLiteral("Close"));
    QPalette colours = close->palette();
    colours.setColor(QPalette::ButtonText, palette.muted);
    close->setPalette(colours);
    // reject() leads to done(), so this button also stops a browser sign-in that is still waiting.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

QWidget *AddAccountSheet::buildProviderGrid()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *grid = new QWidget(this);
    grid->setObjectName(QStringLiteral("providerGrid"));
    auto *column = new QVBoxLayout(grid);
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(12);
    auto *note = new RoundedNote(
        QStringLiteral("Gmail and Outlook use secure browser sign-in (OAuth). iCloud and Yahoo use an app password."),
        withOpacity(palette.accent, 0.08), grid);
    note->setFont(systemFont(11, QFont::Normal));
    setTextColour(note, palette.subtext);
    column->addWidget(note);

    auto *tiles = new QGridLayout;
    tiles->setVerticalSpacing(10);
    int index = 0;
    // The order of this list is the order on screen, two to a row. The custom provider is left out
    // because its tile has another shape and is added separately below.
    for (const MailProvider provider : {MailProvider::gmail, MailProvider::outlook, MailProvider::icloud, MailProvider::yahoo}) {
        auto *tile = new ProviderTile(false, grid);
        tile->setObjectName(QStringLiteral("tile:") + rawValue(provider));
        tile->setAccessibleName(label(provider));
        auto *lines = new QVBoxLayout(tile);
        lines->setContentsMargins(8, 16, 8, 16);
        lines->setSpacing(8);
        QLabel *symbol = symbolLabel(symbolName(provider), 20, palette.accent, tile);
        QLabel *name = textLabel(label(provider), systemFont(14, QFont::DemiBold), palette.text, tile);
        QLabel *subtitle = textLabel(providerTileSubtitle(provider), systemFont(10, QFont::Medium), palette.muted, tile);
        subtitle->setWordWrap(true);
        for (QLabel *line : {symbol, name, subtitle}) {
            line->setAlignment(Qt::AlignCenter);
            lines->addWidget(line);
        }
        // These two subtitles are kept because refresh() replaces them with the reason when a
        // required client setting is missing. The other tiles keep the text they are built with.
        if (provider == MailProvider::gmail)
            m_gmailTileSubtitle = subtitle;
        if (provider == MailProvider::outlook)
            m_outlookTileSubtitle = subtitle;
        tile->finish();
        // The provider is captured by value, so each tile keeps its own after the loop has moved
        // on.
        connect(tile, &QAbstractButton::clicked, this, [this, provider] { chooseProvider(provider); });
        // Index 0 goes to row 0 column 0, 1 to row 0 column 1, 2 to row 1 column 0 and 3 to row 1
        // column 1.
        tiles->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    auto *other = new ProviderTile(true, grid);
    other->setObjectName(QStringLiteral("tile:custom"));
    other->setAccessibleName(label(MailProvider::custom));
    auto *otherRow = new QHBoxLayout(other);
    otherRow->setContentsMargins(12, 14, 12, 14);
    otherRow->setSpacing(10);
    otherRow->addWidget(symbolLabel(symbolName(MailProvider::custom), 15, palette.subtext, other));
    auto *otherLines = new QVBoxLayout;
    otherLines->setSpacing(2);
    otherLines->addWidget(textLabel(QStringLiteral("Other IMAP"), systemFont(13, QFont::DemiBold), palette.text, other));
    otherLines->addWidget(
        textLabel(QStringLiteral("Custom host + password"), systemFont(11, QFont::Normal), palette.muted, other));
    otherRow->addLayout(otherLines);
    otherRow->addStretch(1);
    other->finish();
    connect(other, &QAbstractButton::clicked, this, &AddAccountSheet::chooseOtherIMAP);
    // Row 2 across both columns is free only because the loop places four tiles. A fifth would
    // land at row 2 column 0, under this one, so the row here has to move when the list grows.
    tiles->addWidget(other, 2, 0, 1, 2);
    column->addLayout(tiles);
    column->addStretch(1);
    return grid;
}

// One form serves both Gmail and Outlook. It creates the blocks for both, and refresh() shows the
// one that fits the provider and fills in the labels created empty here.
QWidget *AddAccountSheet::buildOAuthForm()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("oauthForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(14);
    m_oauthTitle = textLabel(QString(), systemFont(12, QFont::DemiBold), palette.accent, form);
    column->addWidget(m_oauthTitle);
    m_oauthNote = new RoundedNote(QString(), withOpacity(palette.elevated, 0.6), form);
    m_oauthNote->setObjectName(QStringLiteral("oauthNote"));
    m_oauthNote->setFont(systemFont(11, QFont::Normal));
    setTextColour(m_oauthNote, palette.subtext);
    column->addWidget(m_oauthNote);
    m_oauthDisplayName = formField(QStringLiteral("oauthDisplayName"), QStringLiteral("Display name (optional)"), form);
    // textEdited fires for typing only, not for setText(), so setDisplayNameText() can write to
    // the fields without being called again by its own change.
    connect(m_oauthDisplayName, &QLineEdit::textEdited, this, &AddAccountSheet::setDisplayNameText);
    column->addWidget(m_oauthDisplayName);

    m_outlookBlock = new QWidget(form);
    auto *outlookColumn = new QVBoxLayout(m_outlookBlock);
    outlookColumn->setContentsMargins(0, 0, 0, 0);
    outlookColumn->setSpacing(6);
    m_outlookEmail = formField(QStringLiteral("outlookEmail"),
                               QStringLiteral("Outlook email address (e.g. you@outlook.com)"), m_outlookBlock);
    m_outlookEmail->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Each change runs the address check again, which sets the outline, the hint and whether
    // Continue can be pressed. refresh() never writes this field's text, so the connection does
    // not loop.
    connect(m_outlookEmail, &QLineEdit::textChanged, this, &AddAccountSheet::refresh);
    outlookColumn->addWidget(m_outlookEmail);
    m_outlookHint = textLabel(QString(), systemFont(10, QFont::Normal), palette.muted, m_outlookBlock);
    m_outlookHint->setObjectName(QStringLiteral("outlookHint"));
    m_outlookHint->setWordWrap(true);
    outlookColumn->addWidget(m_outlookHint);
    column->addWidget(m_outlookBlock);

    m_secretBlock = new QWidget(form);
    auto *secretColumn = new QVBoxLayout(m_secretBlock);
    secretColumn->setContentsMargins(0, 0, 0, 0);
    secretColumn->setSpacing(6);
    m_googleClientSecret = formField(QStringLiteral("googleClientSecret"),
                                     QStringLiteral("Google Client Secret (developer setup)"), m_secretBlock);
    m_googleClientSecret->setEchoMode(QLineEdit::Password);
    // Offers the secret already held, or an empty field. Typing here stores nothing;
    // startBrowserSignIn() hands the text over when Continue is pressed.
    m_googleClientSecret->setText(GoogleOAuth::clientSecret().value_or(QString()));
    secretColumn->addWidget(m_googleClientSecret);
    QLabel *secretNote = textLabel(QStringLiteral("Developer setup only. Released builds ship this automatically — "
                                                  "end users just click Continue with Google."),
                                   systemFont(10, QFont::Normal), palette.muted, m_secretBlock);
    secretNote->setWordWrap(true);
    secretColumn->addWidget(secretNote);
    column->addWidget(m_secretBlock);

    m_missingSetting = textLabel(QString(), systemFont(11, QFont::Normal), palette.danger, form);
    m_missingSetting->setObjectName(QStringLiteral("missingSetting"));
    m_missingSetting->setWordWrap(true);
    column->addWidget(m_missingSetting);
    m_oauthError = textLabel(QString(), systemFont(11, QFont::Normal), palette.danger, form);
    m_oauthError->setObjectName(QStringLiteral("oauthError"));
    m_oauthError->setWordWrap(true);
    column->addWidget(m_oauthError);

    m_continue = formButton(QStringLiteral("continueButton"), QString(), form);
    m_continue->setMinimumHeight(40);
    makeProminentFormButton(m_continue, palette);
    connect(m_continue, &QPushButton::clicked, this, &AddAccountSheet::startBrowserSignIn);
    column->addWidget(m_continue);
    m_cancelSignIn = textButton(QStringLiteral("cancelSignIn"), QStringLiteral("Cancel"), palette.danger, form);
    connect(m_cancelSignIn, &QPushButton::clicked, this, &AddAccountSheet::cancelBrowserSignIn);
    column->addWidget(m_cancelSignIn);
    m_useAppPassword = textButton(QStringLiteral("useAppPassword"), QStringLiteral("Use an app password instead"),
                                  palette.accent, form);
    connect(m_useAppPassword, &QPushButton::clicked, this, [this] { switchSignInMode(SignInMode::appPassword); });
    column->addWidget(m_useAppPassword);
    auto *backRow = new QHBoxLayout;
    QPushButton *back = formButton(QStringLiteral("oauthBack"), QStringLiteral("Back"), form);
    connect(back, &QPushButton::clicked, this, &AddAccountSheet::backToGrid);
    backRow->addWidget(back);
    backRow->addStretch(1);
    column->addLayout(backRow);
    column->addStretch(1);
    return form;
}

// Picks the page from the state alone. Gmail in step 2 gives the browser form, but after "Use an
// app password instead" the mode has changed and the same provider gives the password form. A
// provider without OAuth gets the password form whatever the mode says.
AddAccountSheet::Content AddAccountSheet::content() const
{
    if (m_step == 1)
        return Content::providerGrid;
    if (supportsOAuth(m_provider) && m_signInMode == SignInMode::oauth)
        return Content::oauthForm;
    return Content::credentialsForm;
}

// The heights go with the pages of content(), and the custom provider gets 60 more for its extra
// server fields. refresh() caps the result at 560, which the present maximum of 540 does not
// reach; a taller page would scroll instead.
int AddAccountSheet::addSheetHeight() const
{
    switch (content()) {
    case Content::providerGrid:
        return 440;
    case Content::oauthForm:
        return 500;
    case Content::credentialsForm:
        return m_provider == MailProvider::custom ? 540 : 480;
    }
    return 440;
}

QString AddAccountSheet::subtitle() const
{
    return m_step == 1 ? QStringLiteral("Choose your provider") : QStringLiteral("Connect ") + label(m_provider);
}

// Adding a provider here is not enough to give it browser sign-in: refresh(), startBrowserSignIn()
// and runBrowserSignIn() tell Outlook from the rest and treat the rest as Google.
bool AddAccountSheet::supportsOAuth(MailProvider provider)
{
    return provider == MailProvider::gmail || provider == MailProvider::outlook;
}

bool AddAccountSheet::outlookEmailValid(const QString &outlookEmail)
{
    const QString trimmed = outlookEmail.trimmed();
    const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    const QStringView domain = QStringView(trimmed).mid(at + 1);
    return domain.contains(QLatin1Char('.')) && !domain.startsWith(QLatin1Char('.'));
}

// Returns the first obstacle only. For Gmail the client id is asked before the secret, so a
// sentence about the secret implies that the id is there. Providers without OAuth have nothing to
// miss and give no value.
std::optional<QString> AddAccountSheet::missingSignInSetting(MailProvider provider)
{
    if (provider == MailProvider::gmail) {
        if (GoogleOAuth::clientID().isEmpty())
            return QStringLiteral("Google sign-in needs a Client ID to work.");
        if (!GoogleOAuth::hasUsableSecret())
            return QStringLiteral("Google sign-in needs a Client Secret to work.");
    } else if (provider == MailProvider::outlook) {
        if (MicrosoftOAuth::clientID().isEmpty())
            return QStringLiteral("Microsoft sign-in needs a Client ID to work.");
    }
    return std::nullopt;
}

// Keeps one display name for both forms, so it survives a change of sign-in mode. The field being
// typed in already holds the text and is skipped, because setText() would move its cursor to the
// end.
void AddAccountSheet::setDisplayNameText(const QString &text)
{
    m_displayNameText = text;
    for (QLineEdit *field : {m_oauthDisplayName, m_displayName}) {
        if (field && field->text() != text)
            field->setText(text);
    }
}

// Derives the whole sheet from its state and can be called at any time after construction. Pages
// that are not on show are updated too, so a handler only has to set its fields first and call
// this once.
void AddAccountSheet::refresh()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_subtitle->setText(subtitle());
    switch (content()) {
    case Content::providerGrid:
        m_pages->setCurrentWidget(m_grid);
        break;
    case Content::oauthForm:
        m_pages->setCurrentWidget(m_oauthForm);
        break;
    case Content::credentialsForm:
        m_pages->setCurrentWidget(m_credentialsForm);
        break;
    }
    // Only the page on show asks for room, so a short form is not stretched to the tallest.
    for (QWidget *page : {m_grid, m_oauthForm, m_credentialsForm}) {
        const bool shown = page == m_pages->currentWidget();
        page->setSizePolicy(shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            shown ? QSizePolicy::Maximum : QSizePolicy::Ignored);
    }
    m_pages->updateGeometry();
    // A fixed size, so the window cannot be resized by hand and changes height with the page.
    setFixedSize(480, std::min(addSheetHeight(), 560));

    // Grid: a sign-in this build cannot start says so on its tile.
    m_gmailTileSubtitle->setText(missingSignInSetting(MailProvider::gmail).value_or(providerTileSubtitle(MailProvider::gmail)));
    m_outlookTileSubtitle->setText(
        missingSignInSetting(MailProvider::outlook).value_or(providerTileSubtitle(MailProvider::outlook)));

    // Browser form.
    const bool outlook = m_provider == MailProvider::outlook;
    // Any provider other than Outlook gives "Google" here, iCloud included. That stays unseen
    // because the browser form and the "Prefer" button are shown only for providers that support
    // OAuth.
    const QString word = outlook ? QStringLiteral("Microsoft") : QStringLiteral("Google");
    m_oauthTitle->setText(label(m_provider));
    m_oauthNote->setText(QStringLiteral("Sign in with ") + word
                         + QStringLiteral(" to connect IMAP and SMTP over OAuth. Tavix Mail opens your browser, then "
                                          "finishes signing in automatically."));
    m_outlookBlock->setVisible(outlook);
    const bool validOutlook = outlookEmailValid(m_outlookEmail->text());
    const QString outline = validOutlook ? QString()
                                         : QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 6px; }")
                                               .arg(withOpacity(palette.danger, 0.7).name(QColor::HexArgb));
    // A style sheet restyles the field: set only when the outline changes.
    if (m_outlookEmail->styleSheet() != outline)
        m_outlookEmail->setStyleSheet(outline);
    m_outlookHint->setText(validOutlook
                               ? QStringLiteral("Enter your exact mailbox address (required for Outlook).")
                               : QStringLiteral("Required — enter your exact Outlook mailbox address before continuing."));
    setTextColour(m_outlookHint, validOutlook ? palette.muted : palette.danger);
    m_secretBlock->setVisible(m_provider == MailProvider::gmail && !GoogleOAuth::hasEmbeddedSecret());
    const std::optional<QString> missing = missingSignInSetting(m_provider);
    // A missing secret is what the developer field above supplies; a missing client id nothing here can.
    const bool cannotStart = missing && (outlook || GoogleOAuth::clientID().isEmpty());
    m_missingSetting->setText(cannotStart ? *missing : QString());
    m_missingSetting->setVisible(cannotStart);
    // The sheet's own message comes before the store's, and an empty result hides the row.
    const QString error = m_testError.value_or(m_store.errorMessage().value_or(QString()));
    m_oauthError->setText(error);
    m_oauthError->setVisible(!error.isEmpty());
    m_continue->setText(m_saving ? QStringLiteral("Waiting for ") + word + QStringLiteral("…")
                                 : QString(QStringLiteral("Continue with ") + word));
    m_continue->setIcon(m_saving ? QIcon() : symbolIcon(QStringLiteral("globe"), ViewEnvironment::palette(this).text));
    // Disabled during a running sign-in, when a setting blocks the start, and for Outlook until
    // the address has the right shape.
    m_continue->setEnabled(!m_saving && !cannotStart && (!outlook || validOutlook));
    m_cancelSignIn->setVisible(m_saving);
    m_useAppPassword->setVisible(!m_saving);

    // Password form.
    const bool custom = m_provider == MailProvider::custom;
    const bool pop3 = m_incomingProtocol == MailIncomingProtocol::pop3;
    m_formTitle->setText(label(m_provider));
    const std::optional<QString> note = setupNote(m_provider);
    m_setupNote->setText(note.value_or(QString()));
    m_setupNote->setVisible(note.has_value());
    m_password->editor()->setPlaceholderText(m_provider == MailProvider::icloud ? QStringLiteral("App-specific password")
                                                                                : QStringLiteral("App password"));
    m_customBlock->setVisible(custom);
    m_imapHost->setPlaceholderText(pop3 ? QStringLiteral("POP3 host") : QStringLiteral("IMAP host"));
    m_pop3Note->setVisible(pop3);
    m_preferBrowser->setVisible(supportsOAuth(m_provider));
    m_preferBrowser->setText(QStringLiteral("Prefer ") + word + QStringLiteral(" sign-in"));
    // An error outranks a passed test; with neither, the line is cleared and then hidden below.
    if (m_testError) {
        m_result->setText(*m_testError);
        setTextColour(m_result, palette.danger);
    } else if (m_testPassed) {
        m_result->setText(QStringLiteral("Connection successful!"));
        setTextColour(m_result, palette.success);
    } else {
        m_result->clear();
    }
    m_result->setVisible(!m_result->text().isEmpty());
    const bool filled = !m_email->text().isEmpty() && !m_password->editor()->text().isEmpty();
    // Neither runs beside the other, so a passed test can never stand over a failed add.
    m_test->setEnabled(!m_testing && !m_saving && filled);
    m_add->setEnabled(!m_saving && !m_testing && filled);
}

void AddAccountSheet::chooseProvider(MailProvider provider)
{
    m_provider = provider;
    // Browser sign-in is the first offer wherever it exists; the password form is then one click
    // away.
    m_signInMode = supportsOAuth(provider) ? SignInMode::oauth : SignInMode::appPassword;
    m_step = 2;
    m_testError.reset();
    m_testPassed = false;
    refresh();
}

// The custom provider has no OAuth, so content() leads straight to the password form with its
// server fields.
void AddAccountSheet::chooseOtherIMAP()
{
    m_provider = MailProvider::custom;
    m_signInMode = SignInMode::appPassword;
    m_step = 2;
    refresh();
}

void AddAccountSheet::backToGrid()
{
    m_step = 1;
    m_testError.reset();
    m_testPassed = false;
    // The browser form also shows the store's message, so clearing only the sheet's own would
    // leave the old failure standing under the next provider chosen.
    m_store.setErrorMessage(std::nullopt);
    refresh();
}

void AddAccountSheet::switchSignInMode(SignInMode mode)
{
    m_signInMode = mode;
    m_testError.reset();
    m_store.setErrorMessage(std::nullopt);
    refresh();
}

// Prepares the state for one attempt and starts the coroutine. The order matters: the coroutine
// runs at once up to its first wait and may even finish there, so the saving flag, stop source and
// generation have to be in place before the call.
void AddAccountSheet::startBrowserSignIn()
{
    if (m_saving)
        return;
    m_saving = true;
    m_testError.reset();
    m_store.setErrorMessage(std::nullopt);
    // The typed secret has to be handed over before the sign-in begins, and only when the build
    // brings none of its own, which is also the condition for showing the field.
    if (m_provider == MailProvider::gmail && !GoogleOAuth::hasEmbeddedSecret())
        GoogleOAuth::setClientSecret(m_googleClientSecret->text());
    const bool outlook = m_provider == MailProvider::outlook;
    // Stops whatever source is left from an earlier attempt before emplace() replaces it;
    // replacing alone would not request a stop.
    abandonSignIn();
    m_signInStop.emplace();
    // The new number makes this attempt the current one; a coroutine still holding an older number
    // will find that it no longer matches.
    const quint64 generation = ++m_signInGeneration;
    refresh();
    Q_EMIT addStarted();
    // The task is not kept: a QCoro coroutine goes on after its task object is dropped, and it
    // reports back through the sheet itself.
    runBrowserSignIn(this, &m_store, generation, outlook, m_displayNameText, m_outlookEmail->text(),
                     m_signInStop->get_token());
}

// Strings and token are taken by value because the coroutine outlives the call that started it,
// and references would dangle after the first wait. Sheet and store come as QPointers, which turn
// null if either is destroyed in the meantime, so both must be checked again after each co_await.
QCoro::Task<void> AddAccountSheet::runBrowserSignIn(QPointer<AddAccountSheet> sheet, QPointer<MailStore> store,
                                                    quint64 generation, bool outlook, QString displayName,
                                                    QString outlookEmail, std::stop_token stop)
{
    try {
        if (outlook)
            co_await store->addOutlookAccountWithOAuth(displayName, outlookEmail, stop);
        else
            co_await store->addGmailAccountWithOAuth(displayName, stop);
    } catch (...) {
        // The store reports its failures itself; what escapes is the end of the store or the sheet.
    }
    // A sign-in that was cancelled, or replaced by a newer one, leaves the sheet to whoever came later.
    if (!sheet || !store || generation != sheet->m_signInGeneration || stop.stop_requested())
        co_return;
    // From here on the attempt is the current one and it is over. Both fields are cleared before
    // the branches below, so whichever is taken, refresh() shows a form that can be used again.
    sheet->m_saving = false;
    sheet->m_signInStop.reset();
    // An empty message counts as no failure. The text is copied into the sheet's own error, which
    // both forms can show.
    if (const std::optional<QString> &message = store->errorMessage(); message && !message->isEmpty()) {
        sheet->m_testError = *message;
        sheet->refresh();
        co_return;
    }
    // The store takes the sheet down when it stored something; a sign-in declined in the browser
    // says nothing and stores nothing, and the form stays for another try.
    if (store->showAddAccount()) {
        sheet->refresh();
        co_return;
    }
    // Reached only without an error and with the store no longer asking for the sheet. accept()
    // ends in done(), which finds no stop source any more.
    sheet->accept();
}

// Has to restore the form itself, since the stopped coroutine returns without touching the sheet.
// The stop is requested first, so a coroutine that resumes during that request already sees it and
// leaves.
void AddAccountSheet::cancelBrowserSignIn()
{
    if (!m_saving)
        return;
    abandonSignIn();
    m_saving = false;
    m_testError.reset();
    m_store.setErrorMessage(std::nullopt);
    refresh();
}

// Can be called any number of times; without a source it does nothing. The request has to come
// before the reset, because destroying a stop source does not signal its tokens. The coroutine's
// token shares the stop state and still reads as stopped after the source is gone.
void AddAccountSheet::abandonSignIn()
{
    if (m_signInStop) {
        m_signInStop->request_stop();
        m_signInStop.reset();
    }
}

// Closing a visible dialog normally goes through reject() and done(), where the second call finds
// nothing to stop. Asking here as well covers a close that does not take that way.
void AddAccountSheet::closeEvent(QCloseEvent *event)
{
    abandonSignIn();
    QDialog::closeEvent(event);
}

// The common end of accept(), reject() and Escape, which is why the stop is placed here and not in
// each handler.
void AddAccountSheet::done(int result)
{
    // However the sheet goes, the browser wait goes with it: the loopback listener must not
    // outlive the sheet that asked for it.
    abandonSignIn();
    QDialog::done(result);
}

} // namespace tavix
