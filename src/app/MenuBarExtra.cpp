#include "app/MenuBarExtra.h"

#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/windows/MenuBarView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <utility>

namespace tavix {

namespace {

// Tray icons are images; the symbol's glyph is drawn into one, with a dot for unread mail.
QIcon trayIconFor(const QString &symbol, const ThemePalette &palette)
{
    QPixmap image(64, 64);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF(4, 8, 52, 52), QStringLiteral("envelope"), systemFont(40, QFont::Normal), palette.text);
    if (symbol == QLatin1String("envelope.badge.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawEllipse(QRectF(40, 2, 22, 22));
    }
    painter.end();
    return QIcon(image);
}

} // namespace

MenuBarExtra::MenuBarExtra(MailStore &store, std::function<void()> activate, QObject *parent)
    : QObject(parent), m_store(store), m_activate(std::move(activate)), m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(QStringLiteral("Tavix Mail"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            showPanel();
    });
    connect(&m_store, &MailStore::preferencesChanged, this, &MenuBarExtra::scheduleFollow);
    connect(&m_store, &MailStore::menuBarRevisionChanged, this, &MenuBarExtra::scheduleFollow);
    follow();
}

MenuBarExtra::~MenuBarExtra()
{
    delete m_panel;
}

MenuBarView *MenuBarExtra::panel() const
{
    return m_panel;
}

bool MenuBarExtra::isPresent() const
{
    return m_tray->isVisible();
}

QString MenuBarExtra::iconSymbol() const
{
    return m_store.unreadCount() >= 1 ? QStringLiteral("envelope.badge.fill") : QStringLiteral("envelope");
}

void MenuBarExtra::scheduleFollow()
{
    if (std::exchange(m_followQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_followQueued = false;
            follow();
        },
        Qt::QueuedConnection);
}

void MenuBarExtra::follow()
{
    const QString symbol = iconSymbol();
    const ThemePalette palette = ThemePalette::forAppearance(m_store.appearance());
    const QString look = symbol + palette.text.name();
    if (look != m_shownLook) {
        m_shownLook = look;
        m_shownSymbol = symbol;
        m_tray->setIcon(trayIconFor(symbol, palette));
    }
    const bool enabled = m_store.menuBarEnabled();
    if (m_tray->isVisible() != enabled)
        m_tray->setVisible(enabled);
    if (!enabled && m_panel)
        m_panel->hide();
}

void MenuBarExtra::showPanel()
{
    if (!m_store.menuBarEnabled())
        return;
    if (!m_panel) {
        m_panel = new MenuBarView(m_store, [this] {
            if (m_panel)
                m_panel->hide();
            if (m_activate)
                m_activate();
        });
        // A pop-up closes by itself when the user clicks elsewhere, as a dropped-down panel does.
        m_panel->setWindowFlags(Qt::Popup);
    }
    ViewEnvironment::setPalette(m_panel, ThemePalette::forAppearance(m_store.appearance()));
    m_panel->rebuild();
    // Below the icon when the desktop tells where it is, else at the pointer; kept on the screen.
    const QRect iconArea = m_tray->geometry();
    QPoint at = iconArea.isValid() ? iconArea.bottomLeft() : QCursor::pos();
    if (const QScreen *screen = QGuiApplication::screenAt(at)) {
        const QRect room = screen->availableGeometry();
        const QSize size = m_panel->sizeHint();
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    m_panel->move(at);
    m_panel->show();
}

} // namespace tavix
