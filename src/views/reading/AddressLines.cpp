/*
 * Shows header addresses as selectable labels and copies them from context menus or a button. Both
 * labels install their menu through one helper, which builds it afresh at each request. Each copy
 * takes its text from AddressCopyText, puts it on the clipboard and then shows a toast. The
 * sender's address recolours itself on hover, while the recipient line keeps a small cache of
 * heights that must be emptied whenever its text or layout changes.
 */
#include "views/reading/AddressLines.h"

#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/AddressCopyText.h"

#include <QEnterEvent>
#include <QMenu>
#include <QPainter>

#include <functional>

namespace tavix {

namespace {

const QString copySymbol = QStringLiteral("doc.on.doc");

QAction *addItem(QMenu *menu, const QString &title, const QString &symbol)
{
    return menu->addAction(symbolIcon(symbol, menu->palette().color(QPalette::Text)), title);
}

// Replaces the menu a selectable QLabel would show by itself with the one that make builds. The
// label is also the connection's context, so the handler goes with it. popup() returns at once, so
// the menu has to outlive the handler and deletes itself when it closes.
void popUpOnRequest(QLabel *label, std::function<QMenu *(QWidget *)> make)
{
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, label, [label, make](const QPoint &at) {
        QMenu *menu = make(label);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(label->mapToGlobal(at));
    });
}

} // namespace

EmailAddressText::EmailAddressText(MailStore &store, QString email, QString name, std::optional<QUuid> accountId,
                                   const QFont &font, std::optional<QColor> baseColor, QWidget *parent)
    : QLabel(parent), m_store(store), m_email(std::move(email)), m_name(std::move(name)),
      m_accountId(accountId), m_baseColor(baseColor)
{
    setText(m_email);
    setTextFormat(Qt::PlainText);
    setFont(font);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setToolTip(QStringLiteral("Select to copy. Right-click to copy the address or start a new message."));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    popUpOnRequest(this, [this](QWidget *parent) { return makeContextMenu(parent); });
    // Comes after setFont(), because restyle() starts from the font the label already has and
    // changes only its underline.
    restyle();
}

QMenu *EmailAddressText::makeContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    connect(addItem(menu, QStringLiteral("New Message"), QStringLiteral("square.and.pencil")), &QAction::triggered,
            this, [this] { m_store.sendEngine().openComposeTo(m_email, m_name, m_accountId); });
    connect(addItem(menu, QStringLiteral("Copy Email Address"), copySymbol), &QAction::triggered, this, [this] {
        AddressCopyText::copy(m_email);
        ToastCenter::shared().show(QStringLiteral("Copied ") + m_email, copySymbol);
    });
    return menu;
}

void EmailAddressText::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    m_hovering = true;
    restyle();
}

void EmailAddressText::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    m_hovering = false;
    restyle();
}

// The palette is looked up through the widget, so a new parent calls for a fresh look. Other
// changes must not restyle here: restyle() sets the font itself, and answering the resulting font
// change would call it again.
void EmailAddressText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        restyle();
}

void EmailAddressText::restyle()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // Hovering wins over the base colour; without a base colour the label falls back to the
    // palette's muted one.
    setTextColour(this, m_hovering ? palette.accent : m_baseColor.value_or(palette.muted));
    QFont shown = font();
    shown.setUnderline(m_hovering);
    setFont(shown);
}

RecipientAddressLine::RecipientAddressLine(const QString &label, QString raw, const QFont &font, QWidget *parent)
    : QLabel(parent), m_raw(std::move(raw))
{
    setText(label + QLatin1Char(' ') + m_raw);
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(this, ViewEnvironment::palette(parent).subtext);
    popUpOnRequest(this, [this](QWidget *parent) { return makeContextMenu(parent); });
}

QMenu *RecipientAddressLine::makeContextMenu(QWidget *parent)
{
    // bareList() puts a comma between addresses, so one address yields no separator and two yield
    // one. That is enough to choose the plural title without counting.
    const bool several = AddressCopyText::bareList(m_raw).contains(QLatin1Char(','));
    auto *menu = new QMenu(parent);
    QAction *copy = addItem(menu, several ? QStringLiteral("Copy Email Addresses") : QStringLiteral("Copy Email Address"),
                            copySymbol);
    connect(copy, &QAction::triggered, this, [this] {
        const QString list = AddressCopyText::bareList(m_raw);
        // A line in which no address is found still copies something: its raw text, which the
        // toast then quotes.
        const QString text = list.isEmpty() ? m_raw : list;
        AddressCopyText::copy(text);
        const bool several = list.contains(QLatin1Char(','));
        ToastCenter::shared().show(several ? QStringLiteral("Copied email addresses") : QString(QStringLiteral("Copied ") + text),
                                   copySymbol);
    });
    return menu;
}

// Looks the width up among the remembered heights and asks QLabel only on a miss. A hit keeps its
// place in the list, so the entry dropped is the one worked out longest ago.
int RecipientAddressLine::heightForWidth(int width) const
{
    // setText() sends no change event, so a new text is noticed here by comparing it with the one
    // the heights belong to.
    if (text() != m_heightsText) {
        m_heights.clear();
        m_heightsText = text();
    }
    for (const auto &[asked, height] : std::as_const(m_heights)) {
        if (asked == width)
            return height;
    }
    const int height = QLabel::heightForWidth(width);
    // A layout pass asks at its own width and the scroll area's widths with and without its bar.
    constexpr qsizetype remembered = 4;
    // Makes room before adding: with heights for 300, 310, 320 and 330 held, asking for 340 drops
    // the oldest and the list stays at four.
    if (m_heights.size() >= remembered)
        m_heights.removeLast();
    m_heights.prepend({width, height});
    return height;
}

void RecipientAddressLine::changeEvent(QEvent *event)
{
    // Whatever changes how the text is laid out makes the heights worked out before stale.
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
        // Emptied before QLabel handles the event, so a height asked for during that handling is
        // worked out anew.
        m_heights.clear();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

CopyMessageAddressesButton::CopyMessageAddressesButton(QString from, QString to, QString cc, QWidget *parent)
    : InstantButton(parent), m_from(std::move(from)), m_to(std::move(to)), m_cc(std::move(cc))
{
    setToolTip(QStringLiteral("Copy email addresses"));
    setAccessibleName(QStringLiteral("Copy email addresses"));
    // Decided once, as the three header texts stay as they were given for the button's whole life.
    setVisible(!payload().isEmpty());
    setAction([this] {
        AddressCopyText::copy(payload());
        ToastCenter::shared().show(QStringLiteral("Copied email addresses"), copySymbol);
    });
}

QString CopyMessageAddressesButton::payload() const
{
    return AddressCopyText::messageList(m_from, m_to, m_cc);
}

// The 12 added to each side is the 6 that paintEvent() leaves free at either edge, so a symbol 14
// wide asks for a width of 26. Change the two together, or the symbol no longer fits its
// rectangle.
QSize CopyMessageAddressesButton::sizeHint() const
{
    const QFontMetrics metrics(systemFont(12, QFont::DemiBold));
    return QSize(int(symbolSide(systemFont(12, QFont::DemiBold))) + 12, metrics.height() + 12);
}

void CopyMessageAddressesButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSymbol(painter, QRectF(rect()).adjusted(6, 6, -6, -6), copySymbol, systemFont(12, QFont::DemiBold),
                ViewEnvironment::palette(this).muted);
}

} // namespace tavix
