#include "views/kit/OverlayHost.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace tavix {

namespace {

const char *const hostProperty = "tavixOverlayHost";

// A web view stops drawing under an opacity effect: such a pane fades as a picture of itself.
bool holdsWebView(const QWidget *pane)
{
    if (pane->inherits("QWebEngineView"))
        return true;
    const QList<QWidget *> inside = pane->findChildren<QWidget *>();
    return std::any_of(inside.cbegin(), inside.cend(), [](const QWidget *w) { return w->inherits("QWebEngineView"); });
}

bool isPlainEscape(const QEvent *event)
{
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

OverlayHost::OverlayHost(QWidget *area)
    : QObject(area)
    , m_area(area)
{
    area->window()->setProperty(hostProperty, QVariant::fromValue<QObject *>(this));
    area->installEventFilter(this);
    // Escape must reach the topmost pane before any shortcut of the window or the focused control.
    qApp->installEventFilter(this);
}

OverlayHost::~OverlayHost()
{
    qApp->removeEventFilter(this);
}

OverlayHost *OverlayHost::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    return qobject_cast<OverlayHost *>(widget->window()->property(hostProperty).value<QObject *>());
}

void OverlayHost::present(QWidget *pane, const Presentation &how)
{
    if (!pane || !m_area)
        return;
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [pane](const Entry &e) { return e.pane == pane; });
    const bool wasShown = entry != m_entries.end() && !entry->leaving;
    if (entry == m_entries.end()) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && (focused->window() != m_area->window() || pane->isAncestorOf(focused)))
            focused = nullptr;
        m_entries.append({pane, how, false, focused});
        // A pane deleted by its owner while shown simply leaves the stack.
        connect(pane, &QObject::destroyed, this, [this, pane] { forget(pane); });
    } else {
        entry->how = how;
        entry->leaving = false;
        pane->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    if (pane->parentWidget() != m_area)
        pane->setParent(m_area);
    if (how.fillsArea)
        fill(pane);
    endFade(pane);
    if (!wasShown && how.fade.count() > 0)
        startFade(pane, true);
    else
        pane->show();
    restack();
    Q_EMIT presentationChanged();
}

void OverlayHost::dismiss(QWidget *pane)
{
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [pane](const Entry &e) { return e.pane == pane; });
    if (entry == m_entries.end() || entry->leaving)
        return;
    entry->leaving = true;
    release(*entry);
    endFade(pane);
    if (entry->how.fade.count() > 0 && pane->isVisible()) {
        startFade(pane, false);
        restack();
    } else {
        pane->hide();
        pane->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_entries.erase(entry);
        Q_EMIT dismissed(pane);
    }
    Q_EMIT presentationChanged();
}

bool OverlayHost::isPresented(const QWidget *pane) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [pane](const Entry &e) { return e.pane == pane && !e.leaving; });
}

bool OverlayHost::isPresented(OverlayLayer layer) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [layer](const Entry &e) { return e.pane && !e.leaving && e.how.layer == layer; });
}

bool OverlayHost::blocksListNavigation() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const Entry &e) { return e.pane && !e.leaving && e.how.blocksListKeys; });
}

QWidget *OverlayHost::topmost() const
{
    const Entry *best = nullptr;
    for (const Entry &e : m_entries) {
        if (e.pane && !e.leaving && (!best || int(e.how.layer) >= int(best->how.layer)))
            best = &e;
    }
    return best ? best->pane.data() : nullptr;
}

const OverlayHost::Entry *OverlayHost::topmostWithEscape() const
{
    const Entry *best = nullptr;
    for (const Entry &e : m_entries) {
        // Later presentations of one layer lie above earlier ones.
        if (e.pane && !e.leaving && e.how.escape && (!best || int(e.how.layer) >= int(best->how.layer)))
            best = &e;
    }
    return best;
}

void OverlayHost::restack()
{
    QList<Entry> ordered = m_entries;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Entry &a, const Entry &b) { return int(a.how.layer) < int(b.how.layer); });
    for (const Entry &e : ordered) {
        if (!e.pane)
            continue;
        e.pane->raise();
        if (const auto fade = m_fades.constFind(e.pane.data()); fade != m_fades.cend() && fade->picture)
            fade->picture->raise();
    }
}

void OverlayHost::fill(QWidget *pane) const
{
    pane->setGeometry(m_area->rect());
}

void OverlayHost::startFade(QWidget *pane, bool entering)
{
    Fade fade;
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(int(std::find_if(m_entries.cbegin(), m_entries.cend(), [pane](const Entry &e) {
                                   return e.pane == pane;
                               })->how.fade.count()));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(entering ? 0.0 : 1.0);
    animation->setEndValue(entering ? 1.0 : 0.0);
    auto *effect = new QGraphicsOpacityEffect;
    effect->setOpacity(entering ? 0.0 : 1.0);
    if (holdsWebView(pane)) {
        // The picture fades; the pane itself shows only once it has come in, or goes at once.
        if (QLayout *layout = pane->layout())
            layout->activate();
        auto *picture = new QLabel(m_area);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        picture->setGeometry(pane->geometry());
        picture->setPixmap(pane->grab());
        picture->setGraphicsEffect(effect);
        picture->show();
        pane->hide();
        fade.picture = picture;
    } else {
        pane->setGraphicsEffect(effect);
        fade.effect = effect;
        pane->show();
    }
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant &value) { effect->setOpacity(value.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this, pane = QPointer<QWidget>(pane), entering] {
        if (!pane)
            return;
        endFade(pane);
        if (entering) {
            pane->show();
            return;
        }
        pane->hide();
        pane->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.pane == pane; });
        if (entry != m_entries.end() && entry->leaving) {
            m_entries.erase(entry);
            Q_EMIT dismissed(pane);
        }
    });
    fade.animation = animation;
    m_fades.insert(pane, fade);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayHost::endFade(QWidget *pane)
{
    const Fade fade = m_fades.take(pane);
    if (fade.animation) {
        fade.animation->disconnect(this);
        fade.animation->stop();
    }
    if (fade.picture)
        fade.picture->deleteLater();
    else if (pane && fade.effect && pane->graphicsEffect() == fade.effect)
        pane->setGraphicsEffect(nullptr);
}

void OverlayHost::release(Entry &entry)
{
    QWidget *pane = entry.pane;
    QWidget *focused = QApplication::focusWidget();
    if (focused && pane->isAncestorOf(focused)) {
        if (entry.focusBefore && entry.focusBefore->isVisible())
            entry.focusBefore->setFocus(Qt::OtherFocusReason);
        else
            focused->clearFocus();
    }
    pane->setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void OverlayHost::forget(QWidget *pane)
{
    // The pane is being destroyed: only what the host made for it is touched.
    const Fade fade = m_fades.take(pane);
    if (fade.animation) {
        fade.animation->disconnect(this);
        fade.animation->stop();
    }
    if (fade.picture)
        fade.picture->deleteLater();
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [pane](const Entry &e) { return !e.pane || e.pane == pane; }),
                    m_entries.end());
    Q_EMIT presentationChanged();
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize) {
        for (const Entry &e : std::as_const(m_entries)) {
            if (e.pane && e.how.fillsArea)
                fill(e.pane);
        }
        for (const Fade &fade : std::as_const(m_fades)) {
            if (fade.picture)
                fade.picture->setGeometry(m_area->rect());
        }
        return false;
    }
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType() || !m_area)
        return false;
    const auto *target = static_cast<QWidget *>(watched);
    if (target->window() != m_area->window() || !isPlainEscape(event))
        return false;
    const Entry *handler = topmostWithEscape();
    if (!handler)
        return false;
    if (type == QEvent::ShortcutOverride) {
        m_declined = nullptr;
        // Keeps the window's own Escape shortcut from taking the key the pane answers.
        event->accept();
        return true;
    }
    // A key declined by the pane travels up the focused control's parents: it is asked once.
    if (m_declined == event)
        return false;
    const std::function<bool()> escape = handler->how.escape;
    if (escape())
        return true;
    m_declined = event;
    return false;
}

} // namespace tavix
