/*
 * Builds the kit's text inputs: a search field that publishes its words after a pause, a password
 * field that can show its text, and the compose rows. The search field keeps the draft in its
 * editor apart from the last published text; typing goes through draftChanged and the timer to
 * publish, while setText sets both from outside without emitting. The From row fills its picker
 * from a list of entries in the same order, so a picker index is also an index into that list.
 */
#include "views/kit/InputControls.h"

#include "services/workspace/AliasStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tavix {

namespace {

// The kit's plain line edit: no frame, the palette's text colour.
QLineEdit *plainEditor(const QString &placeholder, QWidget *parent)
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    // The row or field behind it draws the face: the editor only draws its words.
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::PlaceholderText, palette.muted);
    editor->setPalette(colours);
    editor->setPlaceholderText(placeholder);
    editor->setFont(systemFont(14, QFont::Normal));
    editor->setAttribute(Qt::WA_MacShowFocusRect, false);
    return editor;
}

QLabel *glyphLabel(const QString &symbol, double size, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setSymbolPixmap(label, symbol, symbolSide(systemFont(size, QFont::Medium)), colour);
    return label;
}

} // namespace

QWidget *symbolCaption(const QString &symbol, const QString &text, const QColor &colour, QWidget *parent)
{
    auto *caption = new QWidget(parent);
    auto *row = new QHBoxLayout(caption);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(glyphLabel(symbol, 12, colour, caption));
    auto *words = new QLabel(text, caption);
    // A label guesses the format by default, so words that look like markup would be rendered as
    // rich text.
    words->setTextFormat(Qt::PlainText);
    words->setFont(systemFont(12, QFont::DemiBold));
    QPalette colours = words->palette();
    colours.setColor(QPalette::WindowText, colour);
    words->setPalette(colours);
    row->addWidget(words, 1);
    return caption;
}

TavixSearchField::TavixSearchField(const QString &placeholder, bool compact, QWidget *parent)
    : QWidget(parent), m_editor(plainEditor(placeholder, this)), m_clear(new QToolButton(this))
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setSpacing(compact ? 8 : 10);
    row->setContentsMargins(compact ? 11 : 14, compact ? 8 : 10, compact ? 11 : 14, compact ? 8 : 10);
    row->addWidget(glyphLabel(QStringLiteral("magnifyingglass"), compact ? 13 : 14, palette.muted, this));
    row->addWidget(m_editor, 1);
    m_clear->setAutoRaise(true);
    m_clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.muted));
    m_clear->setVisible(false);
    row->addWidget(m_clear);
    // Each start begins the wait anew, so a burst of typing ends in one publish, publishDelayMs
    // after its last change. The timeout reads the editor then, not the draft that started it.
    m_publish.setSingleShot(true);
    m_publish.setTimerType(Qt::PreciseTimer);
    m_publish.setInterval(publishDelayMs);
    connect(&m_publish, &QTimer::timeout, this, [this] { publish(m_editor->text()); });
    connect(m_editor, &QLineEdit::textChanged, this, &TavixSearchField::draftChanged);
    // Clearing goes through textChanged, so it also hides this button and publishes the empty text
    // without the delay.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_editor->clear(); });
}

QString TavixSearchField::draft() const
{
    return m_editor->text();
}

// Takes a text from the owner as already published: a waiting draft is dropped and textPublished
// is not emitted. If "inv" is published and the editor holds "invoice", setText("inv") gets past
// the early return, stops the timer and puts "inv" back.
void TavixSearchField::setText(const QString &text)
{
    if (text == m_published && text == m_editor->text())
        return;
    m_publish.stop();
    m_published = text;
    if (m_editor->text() != text) {
        // Blocking the editor's signals keeps draftChanged from running, so the clear button has
        // to be updated here by hand.
        const QSignalBlocker quiet(m_editor);
        m_editor->setText(text);
        m_clear->setVisible(!text.isEmpty());
    }
}

void TavixSearchField::draftChanged(const QString &draft)
{
    m_clear->setVisible(!draft.isEmpty());
    if (draft == m_published) {
        // Typed back to what was published: a pending publish finds nothing to do.
        return;
    }
    m_publish.stop();
    // An emptied field publishes at once; only a non-empty draft waits.
    if (draft.isEmpty()) {
        publish(draft);
        return;
    }
    m_publish.start();
}

void TavixSearchField::publish(const QString &text)
{
    if (text == m_published)
        return;
    // Stored before the signal goes out, so a slot that hands the same text back through setText
    // meets the early return there.
    m_published = text;
    Q_EMIT textPublished(text);
}

void TavixSearchField::hideEvent(QHideEvent *event)
{
    // A draft still waiting when the field is hidden is not published; it stays in the editor, and
    // a later edit can start the delay again.
    m_publish.stop();
    QWidget::hideEvent(event);
}

void TavixSearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainterPath box;
    // The half-point inset puts the centre of the 1-wide outline between pixel edges, so it covers
    // whole pixels and stays inside the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(box, palette.elevated);
    painter.setPen(QPen(palette.border, 1));
    painter.drawPath(box);
}

namespace {

// Draws the glyph named by its dynamic "symbol" property, which PasswordRevealField::applyRevealed
// sets; the property is read afresh at each paint.
class RevealButton : public InstantButton {
public:
    using InstantButton::InstantButton;
    QSize sizeHint() const override { return QSize(28, 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSymbol(painter, rect(), property("symbol").toString(), systemFont(13, QFont::DemiBold),
                    ViewEnvironment::palette(this).muted);
    }
};

} // namespace

PasswordRevealField::PasswordRevealField(const QString &placeholder, bool roundedBorder, QWidget *parent)
    : QWidget(parent), m_editor(new QLineEdit(this)), m_reveal(new RevealButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_editor->setPlaceholderText(placeholder);
    m_editor->setFrame(roundedBorder);
    row->addWidget(m_editor, 1);
    m_reveal->setFixedSize(28, 22);
    m_reveal->setAction([this] {
        m_revealed = !m_revealed;
        applyRevealed();
    });
    row->addWidget(m_reveal);
    applyRevealed();
}

void PasswordRevealField::applyRevealed()
{
    m_editor->setEchoMode(m_revealed ? QLineEdit::Normal : QLineEdit::Password);
    // A password is sensitive either way: no prediction, no completion, no input-method memory.
    // Set after the echo mode, which resets the hints.
    m_editor->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                                  | (m_revealed ? Qt::ImhNone : Qt::ImhHiddenText));
    // The tip and the icon stand for what the next click does, not for the present state.
    const QString tip = m_revealed ? QStringLiteral("Hide password") : QStringLiteral("Show password");
    m_reveal->setProperty("symbol", m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    m_reveal->setToolTip(tip);
    m_reveal->setAccessibleName(tip);
    // Setting a dynamic property does not repaint the button by itself.
    m_reveal->update();
}

ComposeFieldRow::ComposeFieldRow(const QString &label, const QString &symbol, bool isSecure, QWidget *parent)
    : QWidget(parent), m_editor(plainEditor(label, this))
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    QWidget *caption = symbolCaption(symbol, label, palette.muted, this);
    // The same width, margins and spacing as in ComposeFromRow, so editors and picker start at one
    // left edge.
    caption->setFixedWidth(72);
    row->addWidget(caption);
    if (isSecure) {
        m_editor->setEchoMode(QLineEdit::Password);
        m_editor->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    }
    row->addWidget(m_editor, 1);
}

ComposeFromRow::ComposeFromRow(const QList<MailAccount> &accounts, QWidget *parent)
    : QWidget(parent), m_picker(new QComboBox(this)), m_entries(entries(accounts))
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    QWidget *caption = symbolCaption(QStringLiteral("person.crop.circle"), QStringLiteral("From"), palette.muted, this);
    caption->setFixedWidth(72);
    row->addWidget(caption);
    for (const Entry &entry : std::as_const(m_entries))
        m_picker->addItem(entry.title);
    // Adding the first item to an empty combo box selects it; -1 leaves the picker blank until
    // setSelection finds a match.
    m_picker->setCurrentIndex(-1);
    row->addWidget(m_picker, 1);
    // This signal fires for the user's choices only, so a change made by setSelection does not
    // come back as chosen.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_entries.size())
            return;
        const FromChoice &choice = m_entries.at(index).choice;
        Q_EMIT chosen(choice.accountId, choice.address);
    });
}

// Lists each account's own address first, then its aliases, so an account with two aliases gives
// three entries. The own address carries no override; an alias carries the display name with the
// alias in angle brackets.
QList<ComposeFromRow::Entry> ComposeFromRow::entries(const QList<MailAccount> &accounts)
{
    QList<Entry> result;
    for (const MailAccount &account : accounts) {
        result.append({account.displayName + QStringLiteral(" <") + account.email + QStringLiteral(">"), {account.id, std::nullopt}});
        for (const QString &alias : AliasStore::aliases(account.id))
            result.append({account.displayName + QStringLiteral(" via ") + alias,
                           {account.id, account.displayName + QStringLiteral(" <") + alias + QStringLiteral(">")}});
    }
    return result;
}

// Shows the first entry equal to the given account and override, so the override has to be written
// as entries() builds it. With no match the picker goes blank instead of keeping the previous
// sender.
void ComposeFromRow::setSelection(const QUuid &accountId, const std::optional<QString> &fromOverride)
{
    const FromChoice wanted{accountId, fromOverride};
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).choice == wanted) {
            m_picker->setCurrentIndex(int(i));
            return;
        }
    m_picker->setCurrentIndex(-1);
}

} // namespace tavix
