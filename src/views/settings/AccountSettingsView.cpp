/*
 * Runs the account editor: it builds the header, the cards and the footer, fills the fields from
 * the stores and writes the edits back. Typed text lives only in the fields until saveAndRefresh()
 * or, when the editor goes away, saveOnLeave() stores it. What is displayed is recomputed by
 * refresh() from the live account, the fields and a few flags, so store changes and typing share
 * one path. Construction must finish all the building before seedFromStore() runs, because filling
 * the fields already triggers refreshes. The sheet at the end is a dialog that hosts the editor
 * and closes when it asks to be dismissed.
 */
#include "views/settings/AccountSettingsView.h"

#include "core/base/TextSemantics.h"
#include "core/store/AccountStore.h"
#include "services/store/MailStore.h"
#include "services/workspace/AliasStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/InputControls.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/AccountSettingsParts.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tavix {

using namespace account_settings_parts;

namespace {

// The first `count` user-perceived characters, so an accent or an emoji is never cut in half.
QString leadingCharacters(const QString &text, int count)
{
    // Walks from boundary to boundary and keeps the last one reached. For an "e" followed by a
    // combining accent and an "a", a count of 1 stops at position 2, so the letter keeps its
    // accent.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = graphemes.toNextBoundary();
        // A negative result means the text has run out, so a text shorter than the count comes
        // back whole and an empty one stays empty.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

bool isSingleAddress(const QString &entry)
{
    const qsizetype at = entry.lastIndexOf(QLatin1Char('@'));
    // Covers three cases: no "@" (-1), nothing before it (0) and nothing after it (the last
    // position). An empty entry fails here too.
    if (at <= 0 || at == entry.size() - 1)
        return false;
    for (const QChar c : entry) {
        // Refusing separators inside an entry means that two addresses joined by a semicolon or a
        // line break are reported to the user and not stored as one alias.
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char(';') || c == QLatin1Char(','))
            return false;
    }
    return true;
}

} // namespace

// --- Rules -------------------------------------------------------------------------------------

QString AccountSettingsView::initials(const QString &displayName, const QString &email)
{
    // Takes one character from each of the first two words, or two from a single word. "Mail Team
    // Office" gives "MT" and "Support" gives "SU". A name of nothing but whitespace falls back to
    // the address.
    QString source = text::trimmedWhitespaceAndNewlines(displayName);
    if (source.isEmpty())
        source = email;
    // Only the blank separates words: a tab or a line break joins them into one.
    const QStringList words = source.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() >= 2)
        return (leadingCharacters(words[0], 1) + leadingCharacters(words[1], 1)).toUpper();
    // For an address this keeps the part before the "@"; a one-word name without "@" passes
    // through whole. The list is empty only when the source is empty or consists of "@" signs, and
    // then the source itself is used.
    const QStringList pieces = source.split(QLatin1Char('@'), Qt::SkipEmptyParts);
    const QString first = pieces.isEmpty() ? source : pieces.first();
    return leadingCharacters(first, 2).toUpper();
}

QColor AccountSettingsView::accountTint(qint64 colorIndex)
{
    // The list must not be empty, as its size is the divisor below.
    const QList<QColor> &colours = ThemePalette::accountColors();
    // The magnitude, taken without overflowing for the most negative index.
    const quint64 magnitude = colorIndex < 0 ? quint64(0) - quint64(colorIndex) : quint64(colorIndex);
    // Wraps any index into the list. With five colours, say, index -7 has magnitude 7 and picks
    // entry 2, the same as index 7.
    return colours.at(qsizetype(magnitude % quint64(colours.size())));
}

// Replaces the sync engine's sentence only for Gmail and only when it mentions a failed sign-in or
// reconnecting, in any letter case. Every other sentence is returned unchanged.
QString AccountSettingsView::accountCardWarning(const QString &sentence, MailProvider provider)
{
    const QString lowered = sentence.toLower();
    const bool refusedSignIn =
        lowered.contains(QStringLiteral("sign-in failed")) || lowered.contains(QStringLiteral("reconnect"));
    if (refusedSignIn && provider == MailProvider::gmail)
        return QStringLiteral("Google didn\u2019t accept the saved sign-in. Click Reconnect with Google, then try again.");
    return sentence;
}

// Splits at commas and sorts each trimmed piece into accepted or refused. "a@b, , c d" yields the
// address "a@b" and the refused entry "c d"; the blank piece between them is dropped. Order and
// duplicates are kept as typed.
AccountSettingsView::AliasEntries AccountSettingsView::parseAliases(const QString &text)
{
    AliasEntries entries;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString entry = text::trimmedWhitespaceAndNewlines(piece);
        if (entry.isEmpty())
            continue;
        (isSingleAddress(entry) ? entries.addresses : entries.refused).append(entry);
    }
    return entries;
}

// Quotes each entry so that a stray space or semicolon in it can be seen. saveAndRefresh() and
// saveOnLeave() call it only when something was refused.
QString AccountSettingsView::refusedAliasesSentence(const QStringList &refused)
{
    QStringList quoted;
    for (const QString &entry : refused)
        quoted.append(QStringLiteral("\u201C") + entry + QStringLiteral("\u201D"));
    return QStringLiteral("Each alias must be one email address, without spaces, semicolons or line breaks. Not saved: ")
        + quoted.join(QStringLiteral(", ")) + QStringLiteral(".");
}

// --- Construction ------------------------------------------------------------------------------

AccountSettingsView::AccountSettingsView(MailStore &store, const MailAccount &account, bool showsDismissButton,
                                         QWidget *parent)
    : QWidget(parent), m_store(&store), m_account(account), m_showsDismissButton(showsDismissButton)
{
    setObjectName(QStringLiteral("accountSettings"));
    setWindowTitle(QStringLiteral("Account Settings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("accountScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The cards follow the width of the scroll area, so the notes wrap and no horizontal bar is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sheet's own background shows through the scroll area.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, withOpacity(ViewEnvironment::palette(this).background, 0));
    scroll->setPalette(clear);
    scroll->viewport()->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    auto *cards = new QWidget(scroll);
    cards->setAutoFillBackground(false);
    m_cardColumn = new QVBoxLayout(cards);
    m_cardColumn->setContentsMargins(22, 8, 22, 16);
    m_cardColumn->setSpacing(14);
    m_cardColumn->addWidget(buildProfile());
    m_cardColumn->addWidget(buildSignIn());
    m_cardColumn->addWidget(buildAliases());
    m_errorRow = new ErrorRow(cards);
    // Stays hidden until setLocalError() or refresh() finds a sentence to show.
    m_errorRow->hide();
    m_cardColumn->addWidget(m_errorRow);
    // Takes up the spare height, so the cards stay at the top of a tall window.
    m_cardColumn->addStretch(1);
    scroll->setWidget(cards);
    // Only the cards stretch and scroll; the header and footer keep their own height.
    column->addWidget(scroll, 1);
    column->addWidget(buildFooter());

    // A store change redraws the header, the status and the footer but never refills the fields,
    // so what the user is typing survives it.
    connect(m_store, &MailStore::accountsChanged, this, &AccountSettingsView::refresh);
    // Last, because setting the fields fires their change signals, and the refreshes behind those
    // reach into widgets from every build step above.
    seedFromStore();
}

// The child fields still exist here, since the base class deletes them later, so their text can
// still be read. If the editor was hidden first, m_pendingLeave is already false and nothing is
// written twice.
AccountSettingsView::~AccountSettingsView()
{
    // Taken away while still shown (its window deleted without being closed first).
    saveOnLeave();
}

QWidget *AccountSettingsView::buildHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *band = new Band(0.6, Band::Line::bottom, this);
    band->setObjectName(QStringLiteral("identityHeader"));
    auto *row = new QHBoxLayout(band);
    // The extra point at the bottom leaves room for the band's line; the top margin is larger when
    // there is a close button.
    row->setContentsMargins(22, m_showsDismissButton ? 20 : 16, 22, 16 + 1);
    row->setSpacing(14);
    row->setAlignment(Qt::AlignTop);
    m_avatar = new HeaderAvatar(52, band);
    row->addWidget(m_avatar, 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(5);
    QFont nameFont = systemFont(18, QFont::DemiBold);
    nameFont.setStyleHint(QFont::SansSerif);
    m_headerName = textLabel(QString(), nameFont, palette.text, band);
    m_headerName->setObjectName(QStringLiteral("headerName"));
    // Ignoring the width hint keeps a long name from widening the window; the address below is
    // treated the same way.
    m_headerName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_headerName);
    m_headerAddress = textLabel(QString(), systemFont(12.5, QFont::Normal), palette.subtext, band);
    m_headerAddress->setObjectName(QStringLiteral("headerAddress"));
    m_headerAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_headerAddress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_headerAddress);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(0, 2, 0, 0);
    chips->setSpacing(6);
    m_providerChip = new HeaderChip(band);
    m_methodChip = new HeaderChip(band);
    chips->addWidget(m_providerChip);
    chips->addWidget(m_methodChip);
    chips->addStretch(1);
    lines->addLayout(chips);
    row->addLayout(lines, 1);
    row->addSpacing(8);

    // Without the button nothing in the header closes the editor, and the host has to provide its
    // own way out.
    if (m_showsDismissButton) {
        auto *close = new BusyButton(BusyButton::Look::close, band);
        close->setObjectName(QStringLiteral("closeButton"));
        close->setContent(QStringLiteral("xmark"), QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        close->setAction([this] { dismiss(); });
        row->addWidget(close, 0, Qt::AlignTop);
        m_closeButton = close;
    }
    return band;
}

QWidget *AccountSettingsView::buildProfile()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *card = new CardFrame(QStringLiteral("Profile"), QStringLiteral("person.crop.circle"), this);
    auto *box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(textLabel(QStringLiteral("Display name"), systemFont(11, QFont::DemiBold), palette.muted, card));
    m_displayNameField = new QLineEdit(card);
    m_displayNameField->setObjectName(QStringLiteral("displayNameField"));
    m_displayNameField->setFrame(false);
    m_displayNameField->setPlaceholderText(QStringLiteral("How this account appears in Tavix Mail"));
    colourField(m_displayNameField, this);
    box->addWidget(new FieldChrome(m_displayNameField, m_displayNameField, card));
    QLabel *note = textLabel(QStringLiteral("Used in the sidebar and as the name on mail you send."),
                             systemFont(11, QFont::Normal), palette.muted, card);
    note->setWordWrap(true);
    box->addWidget(note);
    card->content()->addLayout(box);
    // Connected to the full refresh, not just the footer, because the header's name and initials
    // follow the typing.
    connect(m_displayNameField, &QLineEdit::textChanged, this, &AccountSettingsView::refresh);
    return card;
}

QWidget *AccountSettingsView::buildAliases()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *card = new CardFrame(QStringLiteral("Send as"), QStringLiteral("paperplane"), this);
    auto *box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(textLabel(QStringLiteral("Aliases"), systemFont(11, QFont::DemiBold), palette.muted, card));
    auto *field = new GrowingTextField(QStringLiteral("me@example.com, team@example.com"), card);
    field->setObjectName(QStringLiteral("aliasField"));
    colourField(field, this);
    m_aliasField = field;
    box->addWidget(new FieldChrome(field, field, card));
    QLabel *note = textLabel(QStringLiteral("Comma-separated addresses you're allowed to send from. Choose one from "
                                            "the compose \u201CFrom\u201D menu."),
                             systemFont(11, QFont::Normal), palette.muted, card);
    note->setWordWrap(true);
    box->addWidget(note);
    card->content()->addLayout(box);
    // The header shows nothing of the aliases, so only the save button needs updating.
    connect(m_aliasField, &QPlainTextEdit::textChanged, this, &AccountSettingsView::refreshFooter);
    return card;
}

// --- Reading the account -----------------------------------------------------------------------

MailAccount AccountSettingsView::liveAccount() const
{
    // Looks the account up by id each time, so changes made elsewhere are seen. If the store is
    // gone or no longer holds it, the copy given at construction is returned, so callers always
    // get an id and an address. Use storeHoldsAccount() to tell the two cases apart.
    if (m_store) {
        for (const MailAccount &held : m_store->accounts()) {
            if (held.id == m_account.id)
                return held;
        }
    }
    return m_account;
}

// Answers what liveAccount() hides behind its fallback. saveOnLeave() depends on it to avoid
// writing for a removed account.
bool AccountSettingsView::storeHoldsAccount() const
{
    if (!m_store)
        return false;
    for (const MailAccount &held : m_store->accounts()) {
        if (held.id == m_account.id)
            return true;
    }
    return false;
}

QString AccountSettingsView::editedDisplayName() const
{
    return m_displayNameField->text();
}

QString AccountSettingsView::aliasText() const
{
    return m_aliasField->toPlainText();
}

QString AccountSettingsView::storedAliasText() const
{
    // Must join exactly as seedFromStore() does. hasEdits() compares this with the field's raw
    // text, and a different separator would make an untouched list of two aliases look edited.
    return AliasStore::aliases(liveAccount().id).join(QStringLiteral(", "));
}

// The name used in the toasts: the trimmed name from the field, or the address when that is blank.
QString AccountSettingsView::closingName() const
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(editedDisplayName());
    return trimmed.isEmpty() ? liveAccount().email : trimmed;
}

// Names are compared trimmed, so a trailing blank is no edit. Aliases are compared as raw text, so
// even an added space counts. Any character in the password field counts, since that field starts
// out empty.
bool AccountSettingsView::hasEdits() const
{
    const MailAccount live = liveAccount();
    if (text::trimmedWhitespaceAndNewlines(editedDisplayName()) != text::trimmedWhitespaceAndNewlines(live.displayName))
        return true;
    if (aliasText() != storedAliasText())
        return true;
    return !m_passwordField->editor()->text().isEmpty();
}

bool AccountSettingsView::saveBlocked() const
{
    // True only for an app-password account with nothing saved and nothing typed. One typed
    // character lifts it, and browser sign-ins are never blocked here.
    return liveAccount().authMethod == MailAuthMethod::appPassword && !m_hasSavedCredentials
        && m_passwordField->editor()->text().isEmpty();
}

// --- What the header shows ---------------------------------------------------------------------

QString AccountSettingsView::headerName() const
{
    return m_headerName->text();
}

QString AccountSettingsView::headerAddress() const
{
    return m_headerAddress->text();
}

QString AccountSettingsView::headerInitials() const
{
    return m_avatar->initials();
}

QColor AccountSettingsView::headerTint() const
{
    return m_avatar->colour();
}

QStringList AccountSettingsView::headerChips() const
{
    return {m_providerChip->label(), m_methodChip->label()};
}

QWidget *AccountSettingsView::errorRow() const
{
    return m_errorRow;
}

// Redraws everything that depends on the account or the fields. It writes no field, which is why
// the name field's change signal can call it without looping.
void AccountSettingsView::refresh()
{
    const MailAccount live = liveAccount();
    const QString typed = editedDisplayName();
    // The name as typed, untrimmed; an emptied field shows the stored name.
    m_headerName->setText(typed.isEmpty() ? live.displayName : typed);
    m_headerAddress->setText(live.email);
    // The typed name goes in even when empty, and initials() then falls back to the address.
    m_avatar->setLook(initials(typed, live.email), accountTint(live.colorIndex));
    m_providerChip->setLook(label(live.provider), symbolName(live.provider));
    m_methodChip->setLook(live.signInLabel(), live.authMethod == MailAuthMethod::oauth ? QStringLiteral("lock.shield")
                                                                                       : QStringLiteral("key"));
    m_errorRow->setVisible(m_localError.has_value());
    if (m_localError)
        m_errorRow->setSentence(*m_localError);
    refreshSignIn();
    refreshFooter();
}

// Updates the error row at once, so a caller need not refresh just for it. Passing no value hides
// the row.
void AccountSettingsView::setLocalError(std::optional<QString> sentence)
{
    m_localError = std::move(sentence);
    m_errorRow->setVisible(m_localError.has_value());
    if (m_localError)
        m_errorRow->setSentence(*m_localError);
}

// --- Appearing and going away ------------------------------------------------------------------

void AccountSettingsView::seedFromStore()
{
    const MailAccount live = liveAccount();
    // Read before the fields are set, because their change signals lead to refreshes that already
    // use this flag.
    m_hasSavedCredentials = AccountStore::hasCredentials(live);
    m_displayNameField->setText(live.displayName);
    m_aliasField->setPlainText(AliasStore::aliases(live.id).join(QStringLiteral(", ")));
    // Needed even though the fields trigger refreshes of their own: setting a line edit to the
    // text it already holds emits nothing.
    refresh();
}

void AccountSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window brought back from the dock is not the editor opened again.
    if (event->spontaneous())
        return;
    // Fills the fields again on each real opening, replacing what was left in them, since the
    // stores may have changed after construction.
    seedFromStore();
    // Arms saveOnLeave() for this showing. An editor that was built but never shown therefore
    // writes nothing.
    m_pendingLeave = true;
}

void AccountSettingsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window arrives as a spontaneous hide and must not count as leaving.
    if (!event->spontaneous())
        saveOnLeave();
}

// Stores the edits when the editor goes away without the save button, and starts no sync. It can
// be reached from hideEvent() and from the destructor, and the flag lets only the first of them
// through for each showing.
void AccountSettingsView::saveOnLeave()
{
    if (!m_pendingLeave)
        return;
    m_pendingLeave = false;
    // An account removed meanwhile keeps nothing: writing its aliases would bring an entry back.
    if (!storeHoldsAccount())
        return;
    const MailAccount live = liveAccount();
    m_store->updateAccountDisplayName(live.id, editedDisplayName());
    const QString password = m_passwordField->editor()->text();
    if (live.authMethod == MailAuthMethod::appPassword && !password.isEmpty()) {
        // The store reports a keychain that refused it in its banner.
        m_store->updateAccountPassword(live.id, password);
        m_passwordField->editor()->clear();
    }
    // Aliases come last here, so a password failure is already in the store's message when the
    // refused ones are reported.
    const QStringList refused = saveAliases();
    // The editor's own error row is out of sight by now, so the sentence goes to the store. A
    // message already there is kept and not replaced.
    if (!refused.isEmpty() && !m_store->errorMessage())
        m_store->setErrorMessage(refusedAliasesSentence(refused));
}

// Replaces the account's whole list with the valid entries, so clearing the field removes all
// aliases. Refused entries are returned for the caller to report.
QStringList AccountSettingsView::saveAliases()
{
    const AliasEntries entries = parseAliases(aliasText());
    AliasStore::setAliases(entries.addresses, liveAccount().id);
    return entries.refused;
}

// --- The sheet ---------------------------------------------------------------------------------

AccountSettingsSheet::AccountSettingsSheet(MailStore &store, const MailAccount &account, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("accountSettingsSheet"));
    setWindowTitle(QStringLiteral("Account Settings"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(460, 560);
    setMaximumSize(540, 760);
    resize(500, 720);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The true asks for the header's close button.
    m_editor = new AccountSettingsView(store, account, true, this);
    column->addWidget(m_editor);
    // Accepting hides the dialog and with it the editor, whose hideEvent() then saves. Escape
    // rejects the dialog instead but hides the editor just the same, so edits are stored that way
    // too.
    connect(m_editor, &AccountSettingsView::dismissRequested, this, &QDialog::accept);
}

void AccountSettingsSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // This fill is the background seen through the editor's transparent scroll area.
    painter.fillRect(rect(), ViewEnvironment::palette(this).background);
}

} // namespace tavix
