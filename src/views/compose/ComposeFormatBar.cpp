#include "views/compose/ComposeFormatBar.h"

#include "services/store/MailStore.h"
#include "views/compose/ComposeFormatController.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tavix {

ComposeFormatButton::ComposeFormatButton(const QString &symbol, const QString &help, QWidget *parent)
    : QToolButton(parent), m_symbol(symbol)
{
    setToolTip(help);
    setAccessibleName(help);
    setAutoRaise(true);
    // The editor keeps the focus and its selection while the bar is used.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ComposeFormatButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

QSize ComposeFormatButton::sizeHint() const
{
    return {26, 22};
}

void ComposeFormatButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    if (m_active) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, withOpacity(palette.accent, 0.14));
    }
    QFont font = systemFont(13, m_active ? QFont::DemiBold : QFont::Medium);
    // The letters stand for what they do.
    font.setItalic(m_symbol == u"italic");
    font.setUnderline(m_symbol == u"underline");
    paintSymbol(painter, QRectF(rect()), m_symbol, font, m_active ? palette.accent : palette.text);
}

namespace {

struct ButtonSpec {
    const char16_t *symbol;
    const char16_t *help;
    void (ComposeFormatController::*action)();
};

} // namespace

ComposeFormatBar::ComposeFormatBar(MailStore &store, ComposeFormatController &controller, QWidget *parent)
    : QWidget(parent), m_store(store), m_controller(controller), m_plainText(new QCheckBox(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(4);

    static const ButtonSpec specs[] = {
        {u"bold", u"Bold (Ctrl+B)", &ComposeFormatController::toggleBold},
        {u"italic", u"Italic (Ctrl+I)", &ComposeFormatController::toggleItalic},
        {u"underline", u"Underline (Ctrl+U)", &ComposeFormatController::toggleUnderline},
        {u"link", u"Link", &ComposeFormatController::toggleLink},
        {u"list.bullet", u"Bulleted list", &ComposeFormatController::toggleBulletList},
        {u"list.number", u"Numbered list", &ComposeFormatController::toggleNumberedList},
        {u"increase.indent", u"Indent", &ComposeFormatController::increaseIndent},
        {u"decrease.indent", u"Outdent", &ComposeFormatController::decreaseIndent},
    };
    for (const ButtonSpec &spec : specs) {
        auto *button = new ComposeFormatButton(QString::fromUtf16(spec.symbol), QString::fromUtf16(spec.help), this);
        const auto action = spec.action;
        connect(button, &QToolButton::clicked, &controller, [&controller, action] { (controller.*action)(); });
        m_buttons.append(button);
        row->addWidget(button, 0, Qt::AlignVCenter);
        if (button->symbol() == u"link") {
            auto *divider = new QFrame(this);
            divider->setFrameShape(QFrame::VLine);
            divider->setFixedHeight(16);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
    }
    row->addStretch(1);

    m_plainText->setText(QStringLiteral("Plain text"));
    m_plainText->setToolTip(QStringLiteral("Send the words without bold, lists, or other formatting"));
    m_plainText->setFont(systemFont(11, QFont::Normal));
    m_plainText->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_plainText, 0, Qt::AlignVCenter);
    connect(m_plainText, &QCheckBox::toggled, this, [this](bool on) {
        if (m_store.composeDraft().plainTextOnly == on)
            return;
        ComposeDraft draft = m_store.composeDraft();
        draft.plainTextOnly = on;
        m_store.setComposeDraft(std::move(draft));
    });

    connect(&store, &MailState::composeDraftChanged, this, &ComposeFormatBar::refresh);
    connect(&controller, &ComposeFormatController::chromeChanged, this, &ComposeFormatBar::refreshActive);
    refresh();
}

ComposeFormatButton *ComposeFormatBar::button(const QString &symbol) const
{
    for (ComposeFormatButton *button : m_buttons) {
        if (button->symbol() == symbol)
            return button;
    }
    return nullptr;
}

void ComposeFormatBar::refresh()
{
    const bool plain = m_store.composeDraft().plainTextOnly;
    m_controller.setFormattingEnabled(!plain);
    if (m_plainText->isChecked() != plain) {
        const QSignalBlocker quiet(m_plainText);
        m_plainText->setChecked(plain);
    }
    for (ComposeFormatButton *button : m_buttons)
        button->setEnabled(!plain);
    refreshActive();
}

void ComposeFormatBar::refreshActive()
{
    button(QStringLiteral("bold"))->setActive(m_controller.boldActive());
    button(QStringLiteral("italic"))->setActive(m_controller.italicActive());
    button(QStringLiteral("underline"))->setActive(m_controller.underlineActive());
}

} // namespace tavix
