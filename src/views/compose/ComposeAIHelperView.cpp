/*
 * Builds the form that stores a service key and the compose panel that asks the chosen service for
 * draft text. In the form, save() writes the key to the keychain and only then makes the provider
 * the application's choice. In the panel, user input changes a few state fields, and refresh()
 * derives the widgets from them; generate() starts the coroutine runGenerate(), which puts its
 * result into the same fields and calls refresh() again. Generated text stays in the preview until
 * Insert or Replace body passes it to the apply hook. The panel's widgets must be built before
 * applyPalette() and refresh(), which touch them without null checks.
 */
#include "views/compose/ComposeAIHelperView.h"

#include "core/base/TextSemantics.h"
#include "core/store/SettingsStore.h"
#include "platform/KeychainHelper.h"
#include "services/ai/EmailAIClient.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/compose/ComposeStyle.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tavix {

namespace {

// The page where each service hands out keys.
QString keyPage(EmailAIProvider provider)
{
    switch (provider) {
    case EmailAIProvider::grok:
        return QStringLiteral("https://console.x.ai");
    case EmailAIProvider::claude:
        return QStringLiteral("https://console.anthropic.com");
    case EmailAIProvider::chatgpt:
        return QStringLiteral("https://platform.openai.com");
    case EmailAIProvider::cursor:
        return QStringLiteral("https://cursor.com/settings");
    }
    // A provider without a case above yields an empty address.
    return {};
}

QString joinedList(const QStringList &items)
{
    // value(0) gives an empty string for an empty list and the item itself for a single one.
    // Beyond that the last item is joined with "and": a, b, c becomes "a, b and c", and two items
    // become "a and b".
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
           + items.last();
}

// The four colours fill %1 to %4 in a single call. Each later arg() fills the lowest marker still
// open, so vertical must come before horizontal: a call with 14 and 5 gives "padding: 5px 14px",
// the order style sheets expect.
QString buttonStyle(const ThemePalette &palette, bool prominent, int horizontal, int vertical)
{
    if (prominent) {
        return QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; "
                              "padding: %5px %6px; }"
                              "QPushButton:pressed { background: %3; }"
                              "QPushButton:disabled { background: %4; }")
            .arg(cssColour(palette.background), cssColour(palette.accent), cssColour(palette.accent.darker(115)),
                 cssColour(withOpacity(palette.accent, 0.45)))
            .arg(vertical)
            .arg(horizontal);
    }
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                          "padding: %5px %6px; }"
                          "QPushButton:pressed { background: %4; }")
        .arg(cssColour(palette.text), cssColour(withOpacity(palette.elevated, 0.9)),
             cssColour(withOpacity(palette.border, 0.6)), cssColour(withOpacity(palette.border, 0.5)))
        .arg(vertical)
        .arg(horizontal);
}

// A colour that holds under the style sheets of the panels around the label.
void paintLabel(QLabel *label, const QColor &colour)
{
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(cssColour(colour)));
}

// The picker itself wears the application style's rounded face with its chevron, as every pop-up
// choice does; only its list is coloured here.
QString pickerStyle(const ThemePalette &palette)
{
    return QStringLiteral("QComboBox QAbstractItemView { color: %1; background: %2; selection-background-color: %3; }")
        .arg(cssColour(palette.text), cssColour(palette.elevated), cssColour(withOpacity(palette.accent, 0.3)));
}

QString fieldStyle(const ThemePalette &palette)
{
    return QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 5px; "
                          "padding: 3px 6px; }")
        .arg(cssColour(palette.text), cssColour(palette.elevated), cssColour(withOpacity(palette.border, 0.6)));
}

// The raw value travels as item data, so entries are found by provider and not by their position
// or visible label.
void fillProviders(QComboBox *picker)
{
    for (const EmailAIProvider provider : allCases<EmailAIProvider>())
        picker->addItem(label(provider), rawValue(provider));
}

EmailAIProvider providerAt(const QComboBox *picker, int index)
{
    // Data that does not parse as a provider falls back to Grok, so callers always get a usable
    // value.
    return fromRawValue<EmailAIProvider>(picker->itemData(index).toString()).value_or(EmailAIProvider::grok);
}

// One action of the helper as a chip: its symbol and label, filled and outlined in the accent
// while it is the chosen one.
class AIActionChip : public QAbstractButton {
public:
    // The label is also the tooltip, so it can still be read where the chip is cut short by the
    // scrolling row.
    AIActionChip(EmailAIAction action, QWidget *parent) : QAbstractButton(parent), m_action(action)
    {
        setText(tavix::label(action));
        setToolTip(tavix::label(action));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(systemFont(11, QFont::Medium));
    }
    // refresh() calls this for every chip each time; the early return limits repainting to chips
    // whose state changed. A click does not set the state itself but goes through the panel.
    void setSelected(bool selected)
    {
        if (m_selected == selected)
            return;
        m_selected = selected;
        update();
    }
    QSize sizeHint() const override
    {
        // The 20 added to the width matches the 10 pixels paintEvent() leaves free on either side:
        // a text 61.3 wide gives 62 + 20 = 82. The name is qualified because QAbstractButton has
        // an icon() of its own that would hide the free function.
        const double width = symbolTextWidth(tavix::icon(m_action), text(), font());
        return {int(std::ceil(width)) + 20, QFontMetrics(font()).height() + 14};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moving the edges in by half a pixel puts the one-pixel outline on pixel centres, so it
        // stays sharp under antialiasing.
        const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withOpacity(m_selected ? palette.accent : palette.border, 0.4), 1));
        painter.setBrush(m_selected ? withOpacity(palette.accent, 0.14) : withOpacity(palette.elevated, 0.7));
        painter.drawRoundedRect(tile, 8, 8);
        paintSymbolText(painter, QRectF(rect()).adjusted(10, 0, -10, 0), tavix::icon(m_action), text(), font(),
                        palette.text);
        // The keyboard focus ring is drawn last and one pixel further in, with its radius reduced
        // from 8 to 7 to follow the tile's corner.
        if (hasFocus()) {
            painter.setPen(QPen(withOpacity(palette.accent, 0.8), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    EmailAIAction m_action;
    bool m_selected = false;
};

// Sets no icon, because its colour depends on the palette: refresh() draws the chevron and
// applyPalette() the gear. The help text doubles as the accessible name, since the button carries
// no text.
QToolButton *plainSymbolButton(const QString &symbol, const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("symbol", symbol);
    button->setIconSize(QSize(14, 14));
    return button;
}

} // namespace

// --- The settings form -----------------------------------------------------------------------

AISettingsFormView::AISettingsFormView(bool showsCancelButton, QWidget *parent)
    : QWidget(parent), m_provider(SettingsStore::loadAIProvider())
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(4);
    m_title = new QLabel(QStringLiteral("AI Writing Helper"), header);
    m_title->setFont(systemFont(20, QFont::DemiBold));
    m_subtitle = new QLabel(QStringLiteral("Optional. Keys stay on this computer."), header);
    m_subtitle->setFont(systemFont(12, QFont::Normal));
    headerColumn->addWidget(m_title);
    headerColumn->addWidget(m_subtitle);
    // The heading and the Cancel button belong together: both appear only where the form was asked
    // to offer cancelling, as the sheet does.
    header->setVisible(showsCancelButton);
    column->addWidget(header);

    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("aiProvider"));
    m_picker->setAccessibleName(QStringLiteral("Provider"));
    fillProviders(m_picker);
    // Chosen before the signal is connected below, so the initial selection does not run
    // setProvider().
    m_picker->setCurrentIndex(m_picker->findData(rawValue(m_provider)));
    column->addWidget(m_picker);

    m_key = new QLineEdit(this);
    m_key->setObjectName(QStringLiteral("aiKey"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(label(m_provider) + QStringLiteral(" API key"));
    // Input methods are switched off so that the key is not composed through one while it is
    // typed.
    m_key->setAttribute(Qt::WA_InputMethodEnabled, false);
    column->addWidget(m_key);

    m_help = new TextLabel(providerHelp(m_provider), this);
    m_help->setFont(systemFont(11, QFont::Normal));
    m_help->setWordWrap(true);
    column->addWidget(m_help);

    m_error = new TextLabel(this);
    // A keychain's or a service's words, shown as they are: never markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(systemFont(10, QFont::Normal));
    m_error->setWordWrap(true);
    m_error->setVisible(false);
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_remove = new QPushButton(QStringLiteral("Remove Key"), this);
    // In a dialog an auto-default button becomes the default as soon as it has the focus;
    // switching this off leaves that role to Save.
    m_remove->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_cancel->setVisible(showsCancelButton);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_picker, &QComboBox::currentIndexChanged, this,
            [this](int index) { setProvider(providerAt(m_picker, index)); });
    connect(m_save, &QPushButton::clicked, this, &AISettingsFormView::save);
    connect(m_key, &QLineEdit::returnPressed, this, &AISettingsFormView::save);
    connect(m_remove, &QPushButton::clicked, this, &AISettingsFormView::removeKey);
    connect(m_cancel, &QPushButton::clicked, this, &AISettingsFormView::cancelled);
    // Both calls need the widgets above to exist and m_provider to be set.
    refreshRemoveButton();
    applyPalette();
}

// Reads the feature switches at the moment of the call. The form asks for this text when it is
// built and when the provider changes, so a switch flipped in between shows up only at the next
// such call.
QString AISettingsFormView::providerHelp(EmailAIProvider provider)
{
    const QString where = provider == EmailAIProvider::cursor ? QStringLiteral("Get your API key at ")
                                                              : QStringLiteral("Get a key at ");
    // Every feature that may send mail content to the chosen service with this key.
    QStringList features{QStringLiteral("the writing helper"), QStringLiteral("subject suggestions"),
                         QStringLiteral("translation"), QStringLiteral("the digest"),
                         QStringLiteral("Ask your inbox"), QStringLiteral("the inbox review")};
    // These features can be turned off, so they are named only while they are on. A new feature
    // that sends mail with this key has to be added to this list, or the notice becomes
    // incomplete.
    if (FeatureSettings::aiQuickRepliesEnabled())
        features.append(QStringLiteral("quick replies"));
    if (FeatureSettings::aiSummariesEnabled())
        features.append(QStringLiteral("message summaries"));
    if (FeatureSettings::aiAutoBucket())
        features.append(QStringLiteral("bucket suggestions"));
    QString help = where + keyPage(provider) + QStringLiteral(". With this key, mail you read or write is sent to ")
                   + label(provider) + QStringLiteral(" by ") + joinedList(features) + u'.';
    if (FeatureSettings::aiOnDevice())
        help += QStringLiteral(" All but the writing helper ask the local model server first when one is set up.");
    return help;
}

void AISettingsFormView::setProvider(EmailAIProvider provider)
{
    if (provider == m_provider)
        return;
    // Set before the calls below, because refreshRemoveButton() looks up the key of m_provider.
    // The choice is kept in the form only; save() is what stores it.
    m_provider = provider;
    // A stored key stays in the keychain; the field only ever holds what is typed.
    m_key->clear();
    m_key->setPlaceholderText(label(provider) + QStringLiteral(" API key"));
    m_help->setText(providerHelp(provider));
    setErrorMessage(std::nullopt);
    refreshRemoveButton();
}

// The optional carries the visibility: nullopt empties and hides the line, while a value shows it.
void AISettingsFormView::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    m_error->setText(m_errorMessage.value_or(QString()));
    m_error->setVisible(m_errorMessage.has_value());
}

void AISettingsFormView::refreshRemoveButton()
{
    // Offered only while a key is found for the provider now picked, which need not be the one
    // stored in the settings.
    m_remove->setVisible(EmailAIClient::apiKey(m_provider).has_value());
}

void AISettingsFormView::save()
{
    setErrorMessage(std::nullopt);
    // Trimmed because a pasted key often brings a space or line break with it; input of nothing
    // else counts as empty and is refused.
    const QString key = text::trimmedWhitespaceAndNewlines(m_key->text());
    if (key.isEmpty()) {
        setErrorMessage(QStringLiteral("Enter an API key or tap Remove Key."));
        return;
    }
    // The key is written before the provider is stored. If the keychain refuses, the function
    // returns with the typed text still in the field for another try, and the application's
    // provider stays as it was.
    try {
        KeychainHelper::saveSecret(key, EmailAIClient::apiKeyName(m_provider));
    } catch (const KeychainError &error) {
        setErrorMessage(error.sentence());
        return;
    }
    m_key->clear();
    SettingsStore::saveAIProvider(m_provider);
    refreshRemoveButton();
    // Emitted last, when key and provider are both stored, because the sheet closes on this
    // signal.
    Q_EMIT saved();
}

void AISettingsFormView::removeKey()
{
    try {
        // Removes the key of the provider shown in the form; the provider stored in the settings
        // is not touched.
        KeychainHelper::removeSecret(EmailAIClient::apiKeyName(m_provider));
    } catch (const KeychainError &error) {
        // The key is still there: the button stays and the user is told why.
        setErrorMessage(error.sentence());
        return;
    }
    m_key->clear();
    refreshRemoveButton();
}

void AISettingsFormView::applyPalette()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    paintLabel(m_title, palette.text);
    paintLabel(m_subtitle, palette.muted);
    paintLabel(m_help, palette.muted);
    paintLabel(m_error, palette.danger);
    m_key->setStyleSheet(fieldStyle(palette));
    m_picker->setStyleSheet(pickerStyle(palette));
    m_save->setStyleSheet(buttonStyle(palette, true, 14, 5));
    m_cancel->setStyleSheet(buttonStyle(palette, false, 12, 5));
    // Remove Key gets its own borderless style in the danger colour, so it does not look like the
    // buttons that finish the form.
    m_remove->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 5px 4px; }"
                       "QPushButton:pressed { color: %2; }")
            .arg(cssColour(palette.danger), cssColour(withOpacity(palette.danger, 0.6))));
}

AISettingsSheet::AISettingsSheet(const ThemePalette &palette, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("AI Writing Helper"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // The palette goes onto the sheet before the form is made, because the form reads its colours
    // in its own constructor.
    ViewEnvironment::applySheetColours(this, palette);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    m_form = new AISettingsFormView(true, this);
    column->addWidget(m_form);
    // The 48 is the two side margins of 24, so the form itself is between 420 and 460 wide and
    // starts at 440, which makes the sheet 488.
    setMinimumWidth(420 + 48);
    setMaximumWidth(460 + 48);
    resize(440 + 48, sizeHint().height());
    // Both ways out end the dialog, and with delete-on-close set the sheet is then destroyed.
    connect(m_form, &AISettingsFormView::saved, this, &QDialog::accept);
    connect(m_form, &AISettingsFormView::cancelled, this, &QDialog::reject);
}

// --- The writing helper ----------------------------------------------------------------------

ComposeAIHelperPanel::ComposeAIHelperPanel(MailStore &store, Hooks hooks, QWidget *parent)
    : QWidget(parent), m_store(store), m_hooks(std::move(hooks)), m_provider(SettingsStore::loadAIProvider())
{
    // The object name is what the style rule in applyPalette() selects, and a plain QWidget
    // subclass paints a style sheet background only with the styled-background attribute set.
    setObjectName(QStringLiteral("aiHelperPanel"));
    setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    // The build functions append to the layout installed just above and fetch it through layout(),
    // so it must exist first. Their order is the order on screen: header, expanded rows, error
    // line, preview.
    buildHeader();
    buildExpandedRows();
    m_error = new TextLabel(this);
    m_error->setObjectName(QStringLiteral("aiHelperError"));
    // The service's error body comes back here as it was sent: never markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(systemFont(10, QFont::Normal));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);
    buildPreview();
    applyPalette();
    refresh();
}

void ComposeAIHelperPanel::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    m_titleSymbol = new QLabel(this);
    m_title = new QLabel(QStringLiteral("AI Helper"), this);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    titleRow->addWidget(m_titleSymbol);
    titleRow->addWidget(m_title);
    header->addLayout(titleRow);

    // The one-line form of the helper, shown in the header only while the panel is collapsed;
    // refresh() swaps it with the expanded rows.
    m_compact = new QWidget(this);
    auto *compactRow = new QHBoxLayout(m_compact);
    compactRow->setContentsMargins(0, 0, 0, 0);
    compactRow->setSpacing(10);
    m_compactAction = new QComboBox(m_compact);
    m_compactAction->setAccessibleName(QStringLiteral("Action"));
    for (const EmailAIAction action : allCases<EmailAIAction>())
        m_compactAction->addItem(label(action), rawValue(action));
    m_compactInstruction = new QLineEdit(m_compact);
    m_compactInstruction->setPlaceholderText(QStringLiteral("Instructions (optional)"));
    m_compactInstruction->setFont(systemFont(12, QFont::Normal));
    m_compactGenerate = new QPushButton(QStringLiteral("Generate"), m_compact);
    m_compactGenerate->setFont(systemFont(12, QFont::DemiBold));
    m_compactGenerate->setAutoDefault(false);
    compactRow->addWidget(m_compactAction);
    compactRow->addWidget(m_compactInstruction, 1);
    compactRow->addWidget(m_compactGenerate);
    header->addWidget(m_compact, 1);
    header->addStretch(0);

    m_gear = plainSymbolButton(QStringLiteral("gearshape"), QStringLiteral("AI settings"), this);
    m_chevron = plainSymbolButton(QStringLiteral("chevron.up"), QStringLiteral("Collapse AI helper"), this);
    m_chevron->setFont(systemFont(11, QFont::DemiBold));
    header->addWidget(m_gear);
    header->addWidget(m_chevron);
    static_cast<QVBoxLayout *>(layout())->addLayout(header);

    // activated is sent only for a choice by the user. refresh() sets the index itself, and with
    // currentIndexChanged that would lead back into setSelectedAction().
    connect(m_compactAction, &QComboBox::activated, this, [this](int index) {
        setSelectedAction(fromRawValue<EmailAIAction>(m_compactAction->itemData(index).toString())
                              .value_or(EmailAIAction::draft));
    });
    // textEdited is not sent for setText(), so copying the text into the other field does not come
    // back here.
    connect(m_compactInstruction, &QLineEdit::textEdited, this, &ComposeAIHelperPanel::setCustomInstruction);
    connect(m_compactInstruction, &QLineEdit::returnPressed, this, &ComposeAIHelperPanel::generate);
    connect(m_compactGenerate, &QPushButton::clicked, this, &ComposeAIHelperPanel::generate);
    connect(m_gear, &QToolButton::clicked, this, &ComposeAIHelperPanel::openSettings);
    connect(m_chevron, &QToolButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
}

void ComposeAIHelperPanel::buildExpandedRows()
{
    auto *column = static_cast<QVBoxLayout *>(layout());

    m_providerRow = new QWidget(this);
    auto *providerRow = new QHBoxLayout(m_providerRow);
    providerRow->setContentsMargins(0, 0, 0, 0);
    providerRow->setSpacing(10);
    m_providerPicker = new QComboBox(m_providerRow);
    m_providerPicker->setObjectName(QStringLiteral("aiHelperProvider"));
    m_providerPicker->setAccessibleName(QStringLiteral("Provider"));
    m_providerPicker->setFixedWidth(140);
    fillProviders(m_providerPicker);
    m_providerPicker->setCurrentIndex(m_providerPicker->findData(rawValue(m_provider)));
    m_hint = new QLabel(QStringLiteral("Use before or after you start typing."), m_providerRow);
    m_hint->setFont(systemFont(11, QFont::Normal));
    providerRow->addWidget(m_providerPicker);
    providerRow->addWidget(m_hint);
    providerRow->addStretch(1);
    column->addWidget(m_providerRow);
    // Connected after the initial selection. A new choice affects only this panel's next request;
    // it reaches the settings once that provider has answered.
    connect(m_providerPicker, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_provider = providerAt(m_providerPicker, index); });

    m_actionRow = new QScrollArea(this);
    m_actionRow->setFrameShape(QFrame::NoFrame);
    // Both bars are hidden to keep the row one chip high; chips that do not fit can still be
    // reached by scrolling.
    m_actionRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_actionRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_actionRow->setWidgetResizable(true);
    m_actionRow->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(m_actionRow);
    chips->setAutoFillBackground(false);
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    for (const EmailAIAction action : allCases<EmailAIAction>()) {
        auto *chip = new AIActionChip(action, chips);
        chipRow->addWidget(chip);
        // The chips stand in the order of allCases(), while actionChip() and refresh() use the
        // action's numeric value as the index. The enumerators must therefore count up from 0 in
        // that same order.
        m_chips.append(chip);
        // Choosing an action never starts a request; Generate does.
        connect(chip, &QAbstractButton::clicked, this, [this, action] { setSelectedAction(action); });
    }
    chipRow->addStretch(1);
    m_actionRow->setWidget(chips);
    m_actionRow->setFixedHeight(chips->sizeHint().height());
    column->addWidget(m_actionRow);

    m_instructionRow = new QWidget(this);
    auto *instructionRow = new QHBoxLayout(m_instructionRow);
    instructionRow->setContentsMargins(0, 0, 0, 0);
    instructionRow->setSpacing(10);
    m_instruction = new QLineEdit(m_instructionRow);
    m_instruction->setObjectName(QStringLiteral("aiHelperInstruction"));
    m_instruction->setPlaceholderText(QStringLiteral("Extra instructions (optional)"));
    m_instruction->setFont(systemFont(12, QFont::Normal));
    m_generate = new QPushButton(QStringLiteral("Generate"), m_instructionRow);
    m_generate->setObjectName(QStringLiteral("aiHelperGenerate"));
    m_generate->setFont(systemFont(12, QFont::DemiBold));
    m_generate->setAutoDefault(false);
    instructionRow->addWidget(m_instruction, 1);
    instructionRow->addWidget(m_generate);
    column->addWidget(m_instructionRow);
    connect(m_instruction, &QLineEdit::textEdited, this, &ComposeAIHelperPanel::setCustomInstruction);
    connect(m_instruction, &QLineEdit::returnPressed, this, &ComposeAIHelperPanel::generate);
    connect(m_generate, &QPushButton::clicked, this, &ComposeAIHelperPanel::generate);
}

void ComposeAIHelperPanel::buildPreview()
{
    m_previewBox = new QWidget(this);
    auto *box = new QVBoxLayout(m_previewBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_previewTitle = new QLabel(QStringLiteral("Preview"), m_previewBox);
    m_previewTitle->setFont(systemFont(11, QFont::DemiBold));
    m_insert = new QPushButton(QStringLiteral("Insert"), m_previewBox);
    m_insert->setFont(systemFont(11, QFont::Medium));
    m_insert->setAutoDefault(false);
    m_replace = new QPushButton(QStringLiteral("Replace body"), m_previewBox);
    m_replace->setFont(systemFont(11, QFont::DemiBold));
    m_replace->setAutoDefault(false);
    row->addWidget(m_previewTitle);
    row->addStretch(1);
    row->addWidget(m_insert);
    row->addWidget(m_replace);
    box->addLayout(row);
    m_previewText = new QTextBrowser(m_previewBox);
    m_previewText->setObjectName(QStringLiteral("aiHelperPreview"));
    m_previewText->setFrameShape(QFrame::NoFrame);
    m_previewText->setFont(systemFont(13, QFont::Normal));
    // Links are not followed, so the preview cannot navigate away from the generated text.
    m_previewText->setOpenLinks(false);
    m_previewText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_previewText->document()->setDocumentMargin(10);
    box->addWidget(m_previewText);
    static_cast<QVBoxLayout *>(layout())->addWidget(m_previewBox);
    // The preview is never cleared by applying it: the same text can go in again.
    connect(m_insert, &QPushButton::clicked, this, [this] {
        if (m_hooks.apply && !m_generatedText.isEmpty())
            m_hooks.apply(m_generatedText, false);
    });
    connect(m_replace, &QPushButton::clicked, this, [this] {
        if (m_hooks.apply && !m_generatedText.isEmpty())
            m_hooks.apply(m_generatedText, true);
    });
}

QAbstractButton *ComposeAIHelperPanel::actionChip(EmailAIAction action) const
{
    // An action with no chip at its index gives null, so callers must check the result.
    const qsizetype index = qsizetype(action);
    return index >= 0 && index < m_chips.size() ? m_chips.at(index) : nullptr;
}

QString ComposeAIHelperPanel::customInstruction() const
{
    // Reading the expanded field is enough in either mode, since setCustomInstruction() keeps both
    // fields equal.
    return m_instruction->text();
}

void ComposeAIHelperPanel::setCustomInstruction(const QString &text)
{
    // The expanded and the compact field are one instruction.
    if (m_instruction->text() != text)
        m_instruction->setText(text);
    if (m_compactInstruction->text() != text)
        m_compactInstruction->setText(text);
}

void ComposeAIHelperPanel::setSelectedAction(EmailAIAction action)
{
    m_selectedAction = action;
    refresh();
}

void ComposeAIHelperPanel::setCollapsed(bool collapsed)
{
    // Only the arrangement changes: the action, the instruction and an earlier preview are kept.
    m_collapsed = collapsed;
    refresh();
}

void ComposeAIHelperPanel::openSettings()
{
    // A sheet that is still open is brought to the front, so there are never two forms editing the
    // same key.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    m_sheet = new AISettingsSheet(ViewEnvironment::palette(this), window());
    m_sheet->show();
}

void ComposeAIHelperPanel::generate()
{
    // The disabled buttons do not cover the Return key, which calls this directly, so a second
    // request is stopped here.
    if (m_generating)
        return;
    m_generating = true;
    // The old error goes at once, but the earlier preview stays usable while the new request runs.
    m_errorMessage.reset();
    refresh();
    // Remembers which draft the request is about, so that runGenerate() can tell whether it is
    // still the current one. Without the hook the value is 0 and goes unused.
    const qint64 generation = m_hooks.draftGeneration ? m_hooks.draftGeneration() : 0;
    // The action, instruction and provider are taken as they are now; changes made while the
    // request runs apply to the next one. The returned task is not kept, and the coroutine carries
    // on without it.
    runGenerate(this, m_selectedAction, m_store.composeDraft(),
                m_hooks.senderName ? m_hooks.senderName() : std::optional<QString>(), customInstruction(), m_provider,
                generation);
}

// The parameters are values because the coroutine goes on after its caller has returned, when
// references could dangle. The panel comes as a QPointer, which turns null if the panel is
// destroyed during the wait.
QCoro::Task<void> ComposeAIHelperPanel::runGenerate(QPointer<ComposeAIHelperPanel> panel, EmailAIAction action,
                                                    ComposeDraft draft, std::optional<QString> senderName,
                                                    QString instruction, EmailAIProvider provider, qint64 generation)
{
    // After the try block one of the two is set: the text on success, the failure in either
    // handler. The code below relies on this when it reads the text without a further check.
    std::optional<QString> text;
    std::optional<QString> failure;
    try {
        text = co_await EmailAIClient::generate(action, std::move(draft), std::move(senderName), std::move(instruction),
                                                provider);
    } catch (const EmailAIError &error) {
        failure = error.description();
    } catch (const std::exception &) {
        // Other exceptions are reported with the general invalid-response wording, so their own
        // text is not shown.
        failure = EmailAIError::invalidResponse().description();
    }
    // The service that answered becomes the application's, whether or not the window is still there.
    if (text)
        SettingsStore::saveAIProvider(provider);
    if (!panel)
        co_return;
    // Reset for success, failure and a replaced draft alike; otherwise generate() would keep
    // returning early and the buttons would stay disabled.
    panel->m_generating = false;
    if (failure) {
        // Only the error line changes: the body and the earlier preview stay as they are.
        panel->m_errorMessage = failure;
    } else if (!panel->m_hooks.draftGeneration || panel->m_hooks.draftGeneration() == generation) {
        panel->m_generatedText = *text;
    }
    // An answer about a draft that another has since replaced is not offered for this one.
    panel->refresh();
}

// Brings the widgets in line with the state fields and changes none of those fields, so it can be
// called after any change and repeated without harm. The colours it needs are read afresh each
// time.
void ComposeAIHelperPanel::refresh()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->setSpacing(m_collapsed ? 0 : 10);
    m_compact->setVisible(m_collapsed);
    m_providerRow->setVisible(!m_collapsed);
    m_actionRow->setVisible(!m_collapsed);
    m_instructionRow->setVisible(!m_collapsed);
    m_chevron->setProperty("symbol", m_collapsed ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"));
    m_chevron->setIcon(symbolIcon(m_chevron->property("symbol").toString(), palette.muted));
    const QString chevronHelp = m_collapsed ? QStringLiteral("Expand AI helper") : QStringLiteral("Collapse AI helper");
    m_chevron->setToolTip(chevronHelp);
    m_chevron->setAccessibleName(chevronHelp);

    // The cast relies on m_chips holding only the AIActionChip objects made in
    // buildExpandedRows().
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        static_cast<AIActionChip *>(m_chips.at(i))->setSelected(qsizetype(m_selectedAction) == i);
    // The compact picker follows a choice made with a chip, so both modes show the same action.
    m_compactAction->setCurrentIndex(m_compactAction->findData(rawValue(m_selectedAction)));

    m_generate->setEnabled(!m_generating);
    m_compactGenerate->setEnabled(!m_generating);
    m_generate->setText(m_generating ? QStringLiteral("Generating\u2026") : QStringLiteral("Generate"));
    // The symbol is dropped while the longer waiting text is shown and comes back with the normal
    // label.
    m_generate->setIcon(m_generating ? QIcon() : symbolIcon(QStringLiteral("sparkles"), palette.background));
    m_compactGenerate->setText(m_generating ? QStringLiteral("\u2026") : QStringLiteral("Generate"));

    m_error->setText(m_errorMessage.value_or(QString()));
    m_error->setVisible(m_errorMessage.has_value());

    m_previewBox->setVisible(!m_generatedText.isEmpty());
    // Unchanged text is not set again, since that would lose the user's selection and scroll
    // position.
    if (m_previewText->toPlainText() != m_generatedText)
        m_previewText->setPlainText(m_generatedText);
    const int limit = m_collapsed ? 72 : 120;
    const int wanted = int(std::ceil(m_previewText->document()->size().height()));
    // The box follows its text within limits, and longer text scrolls. The 20 equals the document
    // margin of 10 at top and bottom. Expanded, a height of 200 is cut to 140, collapsed to 92; a
    // height of 60 stays 60, and nothing goes below 24.
    m_previewText->setFixedHeight(std::clamp(wanted, 24, limit + 20));
}

void ComposeAIHelperPanel::showEvent(QShowEvent *event)
{
    // The window hands its palette down once it has placed the panel.
    applyPalette();
    refresh();
    QWidget::showEvent(event);
}

void ComposeAIHelperPanel::applyPalette()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // The selector limits the background to the panel itself; a bare rule would pass on to its
    // child widgets.
    setStyleSheet(QStringLiteral("#aiHelperPanel { background: %1; }").arg(cssColour(withOpacity(palette.surface, 0.55))));
    setSymbolPixmap(m_titleSymbol, QStringLiteral("sparkles"), 13, palette.text);
    paintLabel(m_title, palette.text);
    paintLabel(m_hint, palette.muted);
    paintLabel(m_previewTitle, palette.muted);
    paintLabel(m_error, palette.danger);
    m_gear->setIcon(symbolIcon(QStringLiteral("gearshape"), palette.muted));
    for (QLineEdit *field : {m_instruction, m_compactInstruction})
        field->setStyleSheet(fieldStyle(palette));
    for (QComboBox *picker : {m_providerPicker, m_compactAction})
        picker->setStyleSheet(pickerStyle(palette));
    // The scroll area, its viewport and the chip container each have a background of their own, so
    // the rule names three levels to let the panel's tint show through.
    m_actionRow->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget "
                                              "{ background: transparent; }"));
    m_generate->setStyleSheet(buttonStyle(palette, true, 14, 7));
    m_compactGenerate->setStyleSheet(buttonStyle(palette, true, 10, 4));
    m_insert->setStyleSheet(buttonStyle(palette, false, 10, 3));
    m_replace->setStyleSheet(buttonStyle(palette, true, 10, 3));
    m_previewText->setStyleSheet(QStringLiteral("QTextBrowser { color: %1; background: %2; border-radius: 10px; }")
                                     .arg(cssColour(palette.text), cssColour(withOpacity(palette.elevated, 0.55))));
}

} // namespace tavix
