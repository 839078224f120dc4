/*
 * Builds the find bar as one row of field, match status and three drawn buttons, and keeps it in
 * step with the find controller. Input travels one way: typing, Return, clicks and shortcuts call
 * the controller, and they change no widget themselves. The controller's changed signal then runs
 * refresh(), which reads query, status and match result back into the widgets. The bar's only
 * state of its own is the last focus tick it acted on. The controller is held by reference, so it
 * must outlive the bar.
 */
#include "views/reading/FindBar.h"

#include "views/kit/InstantButton.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/OpenMessageFind.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace tavix {

namespace {

// A 22-point square button drawing one symbol.
class SymbolButton : public InstantButton {
public:
    SymbolButton(const QString &symbol, double pointSize, int weight, QWidget *parent)
        : InstantButton(parent)
        , m_symbol(symbol)
        , m_font(systemFont(pointSize, weight))
    {
        setFixedSize(22, 22);
        // A click on a button leaves the keyboard focus in the field, so typing can go on at once.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(symbol);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read at each paint rather than stored, so a repaint is enough to pick up a new theme.
        QColor colour = ViewEnvironment::palette(this).subtext;
        if (!isEnabled())
            colour = withOpacity(colour, 0.4);
        paintSymbol(painter, QRectF(rect()), m_symbol, m_font, colour);
    }

private:
    QString m_symbol;
    QFont m_font;
};

// The magnifying glass in front of the field.
class SymbolMark : public QWidget {
public:
    explicit SymbolMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(18, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSymbol(painter, QRectF(rect()), QStringLiteral("magnifyingglass"), systemFont(13, QFont::Medium),
                    ViewEnvironment::palette(this).muted);
    }
};

} // namespace

FindBar::FindBar(OpenMessageFind &find, QWidget *parent)
    : QWidget(parent)
    , m_find(find)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);

    row->addWidget(new SymbolMark(this));

    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("Find in this email"));
    m_field->setFrame(false);
    m_field->setFont(systemFont(14, QFont::Normal));
    // Turns off the focus ring macOS would draw, as the bar paints its own outline.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(m_field, 1);
    // Whoever gives the bar focus means the field.
    setFocusProxy(m_field);
    // Escape closes the find from the field, before the window's own Escape can claim the key.
    m_field->installEventFilter(this);

    m_status = new QLabel(this);
    // Keeps the label from reading markup characters in the status as rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(systemFont(12, QFont::Medium));
    row->addWidget(m_status);

    m_previous = new SymbolButton(QStringLiteral("chevron.up"), 12, QFont::DemiBold, this);
    m_previous->setToolTip(QStringLiteral("Previous match"));
    m_previous->setAction([this] { m_find.previous(); });
    row->addWidget(m_previous);

    m_next = new SymbolButton(QStringLiteral("chevron.down"), 12, QFont::DemiBold, this);
    m_next->setToolTip(QStringLiteral("Next match (↩)"));
    m_next->setAction([this] { m_find.next(); });
    row->addWidget(m_next);

    m_close = new SymbolButton(QStringLiteral("xmark"), 11, QFont::Bold, this);
    m_close->setToolTip(QStringLiteral("Close find"));
    m_close->setAction([this] { m_find.close(); });
    row->addWidget(m_close);

    // textEdited reports only the user's edits, not setText(), so refresh() can write the query
    // into the field without sending it back here as a new search.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_find.setQuery(text);
        m_find.queryChanged();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_find.next(); });

    const auto shortcut = [this](const QKeySequence &keys, auto action) {
        auto *s = new QShortcut(keys, this);
        // The keys work only while the focus is in the bar or one of its children. Qt::CTRL is the
        // Command key on macOS.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
        // A shortcut does not go through the button, so it checks the state refresh() set there:
        // with a blank query the keys do nothing.
        if (m_next->isEnabled())
            m_find.next();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), [this] {
        if (m_previous->isEnabled())
            m_find.previous();
    });

    // Taken before the first refresh(), so that building the bar does not pull the focus into the
    // field; only a later change of the tick does.
    m_seenFocusTick = m_find.focusTick();
    connect(&m_find, &OpenMessageFind::changed, this, &FindBar::refresh);
    refresh();
}

FindBar::~FindBar() = default;

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    // Qt asks with ShortcutOverride before it tries shortcuts. Accepting makes it deliver Escape
    // as a plain KeyPress, which comes through this filter again and closes the find below. Escape
    // with a modifier passes through untouched.
    if (event->type() == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    m_find.close();
    return true;
}

void FindBar::refresh()
{
    // setText() moves the cursor to the end, so it is skipped while the field already holds the
    // query, as when the user edits in the middle of a word.
    if (m_field->text() != m_find.query())
        m_field->setText(m_find.query());
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const QString status = m_find.statusText();
    // A hidden label takes no room in the layout, which leaves its width to the field.
    m_status->setVisible(!status.isEmpty());
    m_status->setText(status);
    // The result has three states: an empty optional differs from one holding false, so only a
    // definite miss turns the status to the danger colour.
    const bool notFound = m_find.matchFound() == std::optional<bool>(false);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg((notFound ? palette.danger : palette.muted).name()));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: transparent; }").arg(palette.text.name()));
    // A query of spaces alone counts as none and disables both step buttons.
    const bool hasQuery = !m_find.query().trimmed().isEmpty();
    m_previous->setEnabled(hasQuery);
    m_next->setEnabled(hasQuery);
    // Each new tick value moves the focus once; other changes, such as a new match status, leave
    // it where the user put it.
    if (m_find.focusTick() != m_seenFocusTick) {
        m_seenFocusTick = m_find.focusTick();
        m_field->setFocus(Qt::OtherFocusReason);
    }
    update();
}

void FindBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The style sheets hold colours as fixed text, so they must be written again when the palette
    // or the parent changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        refresh();
}

void FindBar::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The one-point pen is centred on the path, so the half-point inset keeps the whole stroke
    // inside the widget: an edge at 0.5 covers 0 to 1.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, palette.elevated);
    painter.setPen(QPen(palette.border, 1));
    painter.drawPath(shape);
}

} // namespace tavix
