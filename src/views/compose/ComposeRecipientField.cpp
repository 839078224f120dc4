#include "views/compose/ComposeRecipientField.h"

#include "core/base/TextSemantics.h"
#include "core/mime/AddressList.h"
#include "services/mailviews/ComposeAddressSuggestions.h"
#include "services/store/MailStore.h"
#include "services/workspace/PeopleStore.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/InputControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

constexpr qsizetype suggestionLimit = 6;
constexpr int labelColumn = 72;
constexpr int suggestionsIndent = 102;


bool allFullEmails(const QStringList &words)
{
    return std::all_of(words.cbegin(), words.cend(), &ComposeRecipientField::isFullEmail);
}

// Blanks the field's placeholder rule counts: spaces and tabs only.
bool blankOfSpacesAndTabs(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

void paintCapsule(QPainter &painter, const QRectF &rect, const QColor &fill)
{
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
}

} // namespace

// --- RecipientChip -----------------------------------------------------------------------------

RecipientChip::RecipientChip(const QString &entry, QWidget *parent)
    : QWidget(parent), m_entry(entry), m_remove(new QToolButton(this))
{
    setObjectName(QStringLiteral("recipientChip"));
    setToolTip(plainToolTip(entry));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    const QColor colour = isValid(entry) ? palette.accent : palette.danger;

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 4, 9, 4);
    row->setSpacing(5);
    auto *text = new QLabel(displayText(entry), this);
    text->setObjectName(QStringLiteral("recipientChipText"));
    text->setFont(systemFont(12, QFont::Medium));
    text->setTextFormat(Qt::PlainText);
    QPalette colours = text->palette();
    colours.setColor(QPalette::WindowText, colour);
    text->setPalette(colours);
    row->addWidget(text);

    m_remove->setObjectName(QStringLiteral("removeRecipient"));
    m_remove->setAutoRaise(true);
    m_remove->setFocusPolicy(Qt::NoFocus);
    m_remove->setCursor(Qt::ArrowCursor);
    m_remove->setToolTip(QStringLiteral("Remove recipient"));
    m_remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), withOpacity(colour, 0.65)));
    m_remove->setIconSize(QSize(11, 11));
    m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; color: %1; background: transparent; }")
                                .arg(withOpacity(colour, 0.65).name(QColor::HexArgb)));
    row->addWidget(m_remove);
    connect(m_remove, &QToolButton::clicked, this, &RecipientChip::removeRequested);
}

bool RecipientChip::isValid(const QString &entry)
{
    // The send path's own reading of the address list decides, so a chip looks sendable exactly
    // when the message can go to it.
    const AddressList::Parsed parsed = AddressList::parse(entry);
    return parsed.isValid() && !parsed.mailboxes.isEmpty();
}

QString RecipientChip::displayText(const QString &entry)
{
    const qsizetype open = entry.indexOf(u'<');
    if (open < 0 || !entry.endsWith(u'>'))
        return entry;
    QString name = text::trimmedWhitespaceAndNewlines(QStringView(entry).first(open));
    while (name.startsWith(u'"'))
        name.remove(0, 1);
    while (name.endsWith(u'"'))
        name.chop(1);
    if (!name.isEmpty())
        return name;
    return entry.mid(open + 1, entry.size() - open - 2);
}

void RecipientChip::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCapsule(painter, QRectF(rect()), withOpacity(isValid(m_entry) ? palette.accent : palette.danger, 0.12));
}

// --- RecipientSuggestionButton -----------------------------------------------------------------

RecipientSuggestionButton::RecipientSuggestionButton(const PersonSuggestion &suggestion, QWidget *parent)
    : QAbstractButton(parent), m_suggestion(suggestion)
{
    setObjectName(QStringLiteral("recipientSuggestion"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QString RecipientSuggestionButton::title() const
{
    return m_suggestion.displayName.isEmpty() ? m_suggestion.email : m_suggestion.displayName;
}

QString RecipientSuggestionButton::detail() const
{
    return m_suggestion.displayName.isEmpty() ? QString() : m_suggestion.email;
}

void RecipientSuggestionButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

QSize RecipientSuggestionButton::sizeHint() const
{
    const QFontMetrics titleMetrics(systemFont(11, QFont::Medium));
    const QFontMetrics detailMetrics(systemFont(10, QFont::Normal));
    int width = titleMetrics.horizontalAdvance(title());
    if (!detail().isEmpty())
        width += 4 + detailMetrics.horizontalAdvance(detail());
    return {width + 16, std::max(titleMetrics.height(), detailMetrics.height()) + 8};
}

void RecipientSuggestionButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // The one walked to with the arrow keys stands out the way a hovered tool button does.
    paintCapsule(painter, bounds, withOpacity(palette.accent, m_highlighted || underMouse() ? 0.26 : 0.12));
    if (m_highlighted) {
        painter.setPen(QPen(withOpacity(palette.accent, 0.85), 1));
        const double radius = (bounds.height() - 1) / 2;
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    const QFont titleFont = systemFont(11, QFont::Medium);
    const QFont detailFont = systemFont(10, QFont::Normal);
    QRectF area = bounds.adjusted(8, 4, -8, -4);
    painter.setFont(titleFont);
    painter.setPen(palette.accent);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, title());
    if (detail().isEmpty())
        return;
    area.setLeft(area.left() + QFontMetrics(titleFont).horizontalAdvance(title()) + 4);
    painter.setFont(detailFont);
    painter.setPen(palette.muted);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, detail());
}

// --- ComposeRecipientField ---------------------------------------------------------------------

QString ComposeRecipientField::label(Row row)
{
    switch (row) {
    case Row::To:
        return QStringLiteral("To");
    case Row::Cc:
        return QStringLiteral("Cc");
    case Row::Bcc:
        return QStringLiteral("Bcc");
    }
    return {};
}

QString ComposeRecipientField::symbol(Row row)
{
    switch (row) {
    case Row::To:
        return QStringLiteral("arrow.right.circle");
    case Row::Cc:
        return QStringLiteral("person.2");
    case Row::Bcc:
        return QStringLiteral("eye.slash");
    }
    return {};
}

ComposeRecipientField::ComposeRecipientField(MailStore &store, Row row, QWidget *parent)
    : QWidget(parent), m_store(store), m_row(row), m_flowHost(new QWidget(this)),
      m_flow(new FlowLayout(6, 6, m_flowHost)), m_input(new QLineEdit(m_flowHost)),
      m_suggestionScroller(new QScrollArea(this)), m_suggestionHost(new QWidget), m_suggestionRow(new QHBoxLayout(m_suggestionHost))
{
    setObjectName(QStringLiteral("recipientField:") + label(row));
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *line = new QHBoxLayout;
    line->setContentsMargins(16, 10, 16, 10);
    line->setSpacing(14);
    m_caption = symbolCaption(symbol(row), label(row), palette.muted, this);
    m_caption->setFixedWidth(labelColumn);
    m_caption->setContentsMargins(0, 3, 0, 0);
    line->addWidget(m_caption, 0, Qt::AlignTop);
    line->addWidget(m_flowHost, 1);
    column->addLayout(line);

    m_input->setObjectName(QStringLiteral("recipientInput"));
    m_input->setFrame(false);
    m_input->setFont(systemFont(14, QFont::Normal));
    m_input->setMinimumWidth(160);
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette inputColours = m_input->palette();
    inputColours.setColor(QPalette::Text, palette.text);
    inputColours.setColor(QPalette::PlaceholderText, palette.muted);
    inputColours.setColor(QPalette::Base, Qt::transparent);
    m_input->setPalette(inputColours);
    m_input->installEventFilter(this);
    m_flow->addWidget(m_input);
    connect(m_input, &QLineEdit::textEdited, this, &ComposeRecipientField::handleFragmentChange);

    m_suggestionScroller->setObjectName(QStringLiteral("recipientSuggestions"));
    m_suggestionScroller->setFrameShape(QFrame::NoFrame);
    m_suggestionScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_suggestionScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_suggestionScroller->setWidgetResizable(true);
    m_suggestionScroller->setAttribute(Qt::WA_TranslucentBackground);
    m_suggestionScroller->viewport()->setAutoFillBackground(false);
    m_suggestionHost->setAutoFillBackground(false);
    m_suggestionRow->setContentsMargins(suggestionsIndent, 0, suggestionsIndent, 8);
    m_suggestionRow->setSpacing(6);
    m_suggestionRow->addStretch(1);
    m_suggestionScroller->setWidget(m_suggestionHost);
    m_suggestionScroller->setVisible(false);
    column->addWidget(m_suggestionScroller);

    connect(&m_store, &MailState::composeDraftChanged, this, [this] {
        // Someone else wrote this row's text (a reply filling To, a reopened draft).
        if (draftText() != composedText())
            syncFromText();
    });
    // Candidates gathered on a worker after a change of the mail: what is typed is ranked again
    // against them, without waiting for the next key.
    connect(&m_store, &MailState::composeAddressPoolLanded, this, [this] {
        if (!text::trimmedWhitespaceAndNewlines(m_input->text()).isEmpty())
            refreshSuggestions(m_input->text());
    });
    m_store.warmComposeAddressPool();
    syncFromText();
}

QList<RecipientChip *> ComposeRecipientField::chips() const
{
    return m_chips;
}

QList<RecipientSuggestionButton *> ComposeRecipientField::suggestionButtons() const
{
    return m_suggestionButtons;
}

QStringList ComposeRecipientField::entries(const QString &text)
{
    QStringList found;
    for (const QString &piece : AddressList::typedEntries(text).entries) {
        const QStringList words = ComposeAddressSuggestions::wordsOf(piece);
        if (words.size() >= 2 && allFullEmails(words))
            found.append(words);
        else
            found.append(piece);
    }
    return found;
}

bool ComposeRecipientField::isFullEmail(const QString &word)
{
    return !word.isEmpty() && !text::isWhitespaceOrNewline(word.front()) && !text::isWhitespaceOrNewline(word.back())
        && AddressList::validAddress(word).has_value();
}

std::optional<QString> ComposeRecipientField::normalizedAddress(const QString &entry)
{
    const QList<MessageRowText::AddressEntry> pairs = PeopleStore::parseAddresses(entry);
    const QString address = text::lowercased(text::trimmedWhitespaceAndNewlines(pairs.isEmpty() ? entry : pairs.front().email));
    if (!ComposeAddressSuggestions::isUsableAddress(address))
        return std::nullopt;
    return address;
}

QString ComposeRecipientField::draftText() const
{
    const ComposeDraft &draft = m_store.composeDraft();
    switch (m_row) {
    case Row::To:
        return draft.to;
    case Row::Cc:
        return draft.cc;
    case Row::Bcc:
        return draft.bcc;
    }
    return {};
}

void ComposeRecipientField::writeDraft(const QString &text)
{
    ComposeDraft draft = m_store.composeDraft();
    QString &field = m_row == Row::To ? draft.to : m_row == Row::Cc ? draft.cc : draft.bcc;
    if (field == text)
        return;
    field = text;
    m_store.setComposeDraft(std::move(draft));
}

QString ComposeRecipientField::composedText() const
{
    QStringList parts = m_committed;
    if (const QString typed = text::trimmedWhitespaceAndNewlines(m_input->text()); !typed.isEmpty())
        parts.append(typed);
    return parts.join(QStringLiteral(", "));
}

QString ComposeRecipientField::decorate(const QString &entry) const
{
    return m_store.composeDisplayEntry(entry);
}

void ComposeRecipientField::setFragment(const QString &text)
{
    if (m_input->text() != text)
        m_input->setText(text);
}

void ComposeRecipientField::syncFromText()
{
    m_committed = entries(draftText());
    setFragment(QString());
    m_suggestions.clear();
    m_highlighted = -1;
    rebuildChips();
    rebuildSuggestions();
}

void ComposeRecipientField::commitFragment()
{
    const QString typed = text::trimmedWhitespaceAndNewlines(m_input->text());
    if (typed.isEmpty())
        return;
    for (const QString &part : entries(typed))
        m_committed.append(decorate(part));
    setFragment(QString());
    m_suggestions.clear();
    m_highlighted = -1;
    rebuildChips();
    rebuildSuggestions();
    writeDraft(composedText());
}

void ComposeRecipientField::handleFragmentChange(const QString &typed)
{
    QString text = typed;
    bool committedAny = false;
    // Setting the remainder changes the field again; it is handled the same way, and a remainder
    // never holds what was split off, so this settles at once.
    for (int round = 0; round < 4; ++round) {
        QStringList parts;
        QString remainder = text;
        const AddressList::TypedEntries split = AddressList::typedEntries(text);
        if (split.hasSeparator) {
            parts = entries(text);
            // Unless a separator ends the text, the user is still typing its last entry.
            remainder = split.endsWithSeparator || parts.isEmpty() ? QString() : parts.takeLast();
        } else if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return text::isWhitespaceOrNewline(c); })) {
            QStringList words = ComposeAddressSuggestions::wordsOf(text);
            QString trailing;
            if (!text::isWhitespaceOrNewline(text.back()) && !allFullEmails(words) && !words.isEmpty())
                trailing = words.takeLast();
            if (std::any_of(words.cbegin(), words.cend(), &ComposeRecipientField::isFullEmail)) {
                QStringList kept;
                for (const QString &word : std::as_const(words))
                    (isFullEmail(word) ? parts : kept).append(word);
                if (!trailing.isEmpty())
                    kept.append(trailing);
                remainder = kept.join(u' ');
            }
        }
        for (const QString &part : std::as_const(parts))
            m_committed.append(decorate(part));
        committedAny = committedAny || !parts.isEmpty();
        if (remainder == text)
            break;
        text = remainder;
    }
    setFragment(text);
    if (committedAny)
        rebuildChips();
    writeDraft(composedText());
    refreshSuggestions(m_input->text());
}

void ComposeRecipientField::refreshSuggestions(const QString &query)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(query);
    QSet<QString> excluded;
    for (const QString &entry : std::as_const(m_committed))
        if (const std::optional<QString> address = normalizedAddress(entry))
            excluded.insert(*address);
    m_suggestions = trimmed.isEmpty() ? QList<PersonSuggestion>()
                                      : m_store.composeAddressSuggestions(trimmed, excluded, suggestionLimit);
    m_highlighted = -1;
    rebuildSuggestions();
}

void ComposeRecipientField::applySuggestion(const PersonSuggestion &suggestion)
{
    const QString name = text::trimmedWhitespaceAndNewlines(suggestion.displayName);
    const QString entry = name.isEmpty() || text::caseInsensitiveEqual(name, suggestion.email)
        ? suggestion.email
        : ComposeAddressSuggestions::entryText(name, suggestion.email);
    m_committed.append(decorate(entry));
    setFragment(QString());
    m_suggestions.clear();
    m_highlighted = -1;
    rebuildChips();
    rebuildSuggestions();
    writeDraft(composedText());
    m_input->setFocus();
}

void ComposeRecipientField::removeChip(qsizetype index)
{
    if (index < 0 || index >= m_committed.size())
        return;
    m_committed.removeAt(index);
    rebuildChips();
    writeDraft(composedText());
    m_input->setFocus();
}

bool ComposeRecipientField::suggestionsShown() const
{
    return !m_suggestions.isEmpty() && !blankOfSpacesAndTabs(m_input->text());
}

void ComposeRecipientField::setHighlighted(int index)
{
    m_highlighted = index;
    for (qsizetype i = 0; i < m_suggestionButtons.size(); ++i)
        m_suggestionButtons[i]->setHighlighted(i == index);
    if (index >= 0 && index < m_suggestionButtons.size())
        m_suggestionScroller->ensureWidgetVisible(m_suggestionButtons[index], 8, 0);
}

bool ComposeRecipientField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_input || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool shown = suggestionsShown();
    switch (key->key()) {
    case Qt::Key_Down:
        if (!shown)
            return false;
        setHighlighted(std::min<int>(m_highlighted + 1, int(m_suggestions.size()) - 1));
        return true;
    case Qt::Key_Up:
        if (!shown)
            return false;
        setHighlighted(std::max(m_highlighted - 1, -1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        if (key->key() == Qt::Key_Tab && modifiers != Qt::NoModifier)
            return false;
        if (shown && m_highlighted >= 0 && m_highlighted < m_suggestions.size()) {
            applySuggestion(m_suggestions.at(m_highlighted));
            return true;
        }
        // An empty field leaves Return to the window's send button and Tab to the focus chain.
        if (text::trimmedWhitespaceAndNewlines(m_input->text()).isEmpty())
            return false;
        commitFragment();
        return true;
    case Qt::Key_Backspace:
        if (!m_input->text().isEmpty() || m_committed.isEmpty() || modifiers != Qt::NoModifier)
            return false;
        removeChip(m_committed.size() - 1);
        return true;
    default:
        return false;
    }
}

void ComposeRecipientField::mousePressEvent(QMouseEvent *event)
{
    m_input->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ComposeRecipientField::rebuildChips()
{
    for (RecipientChip *chip : std::as_const(m_chips)) {
        m_flow->removeWidget(chip);
        chip->hide();
        // A chip can be the sender of the click that removes it.
        chip->deleteLater();
    }
    m_chips.clear();
    m_flow->removeWidget(m_input);
    for (qsizetype i = 0; i < m_committed.size(); ++i) {
        auto *chip = new RecipientChip(m_committed.at(i), m_flowHost);
        connect(chip, &RecipientChip::removeRequested, this, [this, chip] { removeChip(m_chips.indexOf(chip)); });
        m_flow->addWidget(chip);
        chip->show();
        m_chips.append(chip);
    }
    m_flow->addWidget(m_input);
    m_input->setPlaceholderText(m_committed.isEmpty() ? label(m_row) : QString());
    m_flow->invalidate();
    updateGeometry();
}

void ComposeRecipientField::rebuildSuggestions()
{
    for (RecipientSuggestionButton *button : std::as_const(m_suggestionButtons)) {
        m_suggestionRow->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    m_suggestionButtons.clear();
    const bool shown = suggestionsShown();
    if (shown) {
        for (qsizetype i = 0; i < m_suggestions.size(); ++i) {
            auto *button = new RecipientSuggestionButton(m_suggestions.at(i), m_suggestionHost);
            connect(button, &QAbstractButton::clicked, this, [this, suggestion = m_suggestions.at(i)] {
                applySuggestion(suggestion);
            });
            m_suggestionRow->insertWidget(int(i), button);
            button->show();
            m_suggestionButtons.append(button);
        }
        m_suggestionScroller->setFixedHeight(m_suggestionHost->sizeHint().height());
    }
    m_suggestionScroller->setVisible(shown);
    updateGeometry();
}

} // namespace tavix
