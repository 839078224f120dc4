#include "views/reading/OpenMessageFind.h"

#include "views/reading/MailWebView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>
#include <QWebEngineFindTextResult>
#include <QWebEngineScript>

#include <cmath>
#include <limits>

namespace tavix {

namespace {

const QString clearSelectionScript = QStringLiteral("window.getSelection() && window.getSelection().removeAllRanges()");

// Counts within single text nodes of the mail, case-insensitively and without overlap. The
// document's own style sheets are text too, and would count words like "Apple" in a font name.
const QString countTail = QStringLiteral(R"JS(;
  const needle = q.toLowerCase();
  const root = document.getElementById('tx-body') || document.body;
  if (!needle || !root) return 0;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let total = 0;
  while (walker.nextNode()) {
    const parent = walker.currentNode.parentElement;
    if (parent && (parent.nodeName === 'STYLE' || parent.nodeName === 'SCRIPT')) continue;
    const text = (walker.currentNode.nodeValue || '').toLowerCase();
    let at = text.indexOf(needle);
    while (at >= 0) { total++; at = text.indexOf(needle, at + needle.length); }
  }
  return total;
})())JS");

// The engine's own find highlights its match but leaves no page selection to measure. This puts
// the selection on the same match (the page's find walks the text as the engine's does, so its
// n-th hit from the top is the engine's n-th), measures it, and takes the selection off again:
// a selection left behind would be where the engine's next step starts.
const QString activeMatchRectTail = QStringLiteral(R"JS(;
  const selection = window.getSelection();
  if (!selection || typeof window.find !== 'function' || !q || active < 1) return null;
  selection.removeAllRanges();
  let found = 0;
  while (found < active && window.find(q, false, false, false, false, false, false)) found++;
  let answer = null;
  if (found > 0 && selection.rangeCount > 0) {
    const r = selection.getRangeAt(0).getBoundingClientRect();
    if (r && !(r.width === 0 && r.height === 0))
      answer = { x: r.x, y: r.y, w: Math.max(r.width, 4), h: Math.max(r.height, 12) };
  }
  selection.removeAllRanges();
  return answer;
})())JS");

QString trimmedQuery(const QString &query)
{
    return query.trimmed();
}

std::optional<double> numberIn(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || !ok)
        return std::nullopt;
    return number;
}

} // namespace

OpenMessageFind::OpenMessageFind(QObject *parent)
    : QObject(parent)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(90);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_query == m_debouncedQuery)
            search(true, false);
    });
}

OpenMessageFind::~OpenMessageFind() = default;

bool OpenMessageFind::presented() const
{
    return m_presented;
}

QString OpenMessageFind::query() const
{
    return m_query;
}

std::optional<bool> OpenMessageFind::matchFound() const
{
    return m_matchFound;
}

int OpenMessageFind::matchCount() const
{
    return m_matchCount;
}

int OpenMessageFind::focusTick() const
{
    return m_focusTick;
}

int OpenMessageFind::activeMatch() const
{
    return m_activeMatch;
}

MailWebView *OpenMessageFind::attachedWebView() const
{
    return m_webView;
}

QString OpenMessageFind::statusText() const
{
    if (trimmedQuery(m_query).isEmpty() || !m_matchFound)
        return {};
    if (!*m_matchFound)
        return QStringLiteral("Not found");
    if (m_matchCount == 1)
        return QStringLiteral("1 match");
    if (m_matchCount >= 2)
        return QString::number(m_matchCount) + QStringLiteral(" matches");
    return QStringLiteral("Found");
}

void OpenMessageFind::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT changed();
}

void OpenMessageFind::queryChanged()
{
    m_debouncedQuery = m_query;
    m_debounce.start();
}

void OpenMessageFind::present()
{
    m_presented = true;
    ++m_focusTick;
    Q_EMIT changed();
    if (!trimmedQuery(m_query).isEmpty())
        queryChanged();
}

void OpenMessageFind::close()
{
    m_debounce.stop();
    // Answers still on their way belong to a search that no longer exists.
    ++m_generation;
    m_presented = false;
    m_query.clear();
    m_matchFound.reset();
    m_matchCount = 0;
    m_activeMatch = 0;
    Q_EMIT changed();
    if (m_webView)
        m_webView->findText(QString());
    clearSelection();
}

void OpenMessageFind::next()
{
    search(false, false);
}

void OpenMessageFind::previous()
{
    search(false, true);
}

void OpenMessageFind::attach(MailWebView *webView)
{
    if (m_webView == webView)
        return;
    m_webView = webView;
    if (m_presented && !trimmedQuery(m_query).isEmpty())
        search(true, false);
}

void OpenMessageFind::notePageLoaded()
{
    if (m_presented && !trimmedQuery(m_query).isEmpty())
        search(true, false);
}

void OpenMessageFind::setResult(std::optional<bool> found, int count)
{
    m_matchFound = found;
    m_matchCount = count;
    if (!found || !*found)
        m_activeMatch = 0;
    Q_EMIT changed();
}

void OpenMessageFind::clearSelection()
{
    if (m_webView)
        m_webView->page()->runJavaScript(clearSelectionScript, QWebEngineScript::ApplicationWorld);
}

void OpenMessageFind::search(bool restart, bool backwards)
{
    const QString q = trimmedQuery(m_query);
    const int token = ++m_generation;
    if (!m_webView) {
        setResult(q.isEmpty() ? std::nullopt : std::optional<bool>(false), 0);
        return;
    }
    if (q.isEmpty()) {
        setResult(std::nullopt, 0);
        m_webView->findText(QString());
        clearSelection();
        return;
    }
    if (!restart) {
        findStep(token, backwards, q);
        return;
    }
    countMatches(q, token);
    // A restarted search begins at the top of the page: the engine's find state and the page
    // selection are both cleared first.
    m_webView->findText(QString());
    QPointer<OpenMessageFind> self(this);
    m_webView->page()->runJavaScript(clearSelectionScript, QWebEngineScript::ApplicationWorld,
                                     [self, token, backwards, q](const QVariant &) {
                                         if (self)
                                             self->findStep(token, backwards, q);
                                     });
}

void OpenMessageFind::findStep(int token, bool backwards, const QString &q)
{
    QPointer<MailWebView> view = m_webView;
    if (!view || token != m_generation)
        return;
    QWebEnginePage::FindFlags flags;
    if (backwards)
        flags |= QWebEnginePage::FindBackward;
    QPointer<OpenMessageFind> self(this);
    view->findText(q, flags, [self, view, token, q](const QWebEngineFindTextResult &result) {
        if (!self || !view || token != self->m_generation || self->m_webView != view)
            return;
        const bool found = result.numberOfMatches() > 0;
        self->m_activeMatch = found ? result.activeMatch() : 0;
        self->m_matchFound = found;
        if (!found)
            self->m_matchCount = 0;
        Q_EMIT self->changed();
        if (!found)
            return;
        const QString script = QStringLiteral("(() => {\n  const q = ") + jsStringLiteral(q)
                               + QStringLiteral(";\n  const active = ") + QString::number(result.activeMatch())
                               + activeMatchRectTail;
        view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                    [view](const QVariant &answer) {
                                        const QVariantMap map = answer.toMap();
                                        const auto x = numberIn(map, QStringLiteral("x"));
                                        const auto y = numberIn(map, QStringLiteral("y"));
                                        const auto w = numberIn(map, QStringLiteral("w"));
                                        const auto h = numberIn(map, QStringLiteral("h"));
                                        if (view && x && y && w && h)
                                            view->revealFindSelectionRect(QRectF(*x, *y, *w, *h));
                                    });
    });
}

void OpenMessageFind::countMatches(const QString &q, int token)
{
    const QString script = QStringLiteral("(() => {\n  const q = ") + jsStringLiteral(q) + countTail;
    QPointer<OpenMessageFind> self(this);
    m_webView->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, token](const QVariant &answer) {
        if (!self || token != self->m_generation)
            return;
        self->m_matchCount = intFromJS(answer);
        Q_EMIT self->changed();
    });
}

QString OpenMessageFind::jsStringLiteral(const QString &s)
{
    const QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    const QString text = QString::fromUtf8(json);
    if (text.size() <= 1)
        return QStringLiteral("\"\"");
    return text.mid(1, text.size() - 2);
}

int OpenMessageFind::intFromJS(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!std::isfinite(number) || number > std::numeric_limits<int>::max()
            || number < std::numeric_limits<int>::min())
            return 0;
        return static_cast<int>(number);
    }
    default:
        return 0;
    }
}

} // namespace tavix
