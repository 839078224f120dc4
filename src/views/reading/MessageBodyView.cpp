/*
 * Shows one message body inside a rounded card, switching between a web page, plain text, a
 * spinner, an empty page and a failure notice. Setting a message starts a fetch and a refresh;
 * each refresh reads the store's current copy, derives a cache key, starts a preparation if that
 * key is new, and then picks the page to show. Finished preparations and fetches lead back into
 * refresh, so that is the one place where the state is decided. Counters passed along as tokens
 * drop answers that a newer request has overtaken. All view state stays on the GUI thread; only
 * the document is built on a worker.
 */
#include "views/reading/MessageBodyView.h"

#include "core/model/OperationCancelledError.h"
#include "core/model/RemoteContentPolicy.h"
#include "core/text/MailDocument.h"
#include "core/text/MessagePreview.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageBodyPreparation.h"
#include "views/reading/OpenMessageFind.h"

#include <QContextMenuEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegion>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>

namespace tavix {

namespace {

const QString loadingLabel = QStringLiteral("Loading message");
const QString unavailableText = QStringLiteral("This message couldn’t be loaded. Open it again to retry.");

// The arguments are taken by value because the coroutine outlives the call that starts it, and its
// frame must own them while it is suspended. The callback also runs when the store is already gone
// or the fetch is cancelled.
QCoro::Task<void> awaitAttachments(QPointer<MailStore> store, QString messageId, std::function<void()> done)
{
    try {
        if (store)
            co_await store->syncEngine().ensureMessageAttachments(messageId);
    } catch (const OperationCancelledError &) {
        // The store went away meanwhile: the view stops waiting all the same.
    }
    done();
}

// A stack as tall as the page it shows. A plain stack is as tall as its tallest page, so a short
// fitted document would sit in the loading placeholder's height, over an empty strip of the card.
class ShownPageLayout : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;

    QSize sizeHint() const override { return shown() ? shown()->sizeHint() : QSize(); }
    QSize minimumSize() const override { return shown() ? shown()->minimumSize() : QSize(); }
    // A fitted document is as tall as it measures and no taller, however much room is left over.
    QSize maximumSize() const override
    {
        return shown() ? shown()->maximumSize() : QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX);
    }
    Qt::Orientations expandingDirections() const override
    {
        return shown() ? shown()->expandingDirections() : Qt::Orientations();
    }
    bool hasHeightForWidth() const override { return shown() && shown()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        if (!shown())
            return -1;
        // The larger of the two heights wins: a notice whose wrapped text needs 52 pixels still
        // reports its minimum of 120.
        return std::max(shown()->heightForWidth(width), shown()->minimumSize().height());
    }

private:
    // The index is -1 while the stack is empty, so callers have to handle null.
    QLayoutItem *shown() const { return currentIndex() < 0 ? nullptr : itemAt(currentIndex()); }
};

constexpr double cardRadius = 12;

// The half-pixel inset centres a one-pixel outline on the pixels of the edge, so it is not cut off
// by the widget's bounds. The card and its corner overlay both use this shape, which keeps their
// outlines on the same line.
QPainterPath cardShape(const QRect &area)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    return shape;
}

QColor cardOutline(const ThemePalette &palette, bool dark)
{
    return withOpacity(palette.border, dark ? 0.45 : 0.20);
}

// The web view draws square: this paints the pane's background over the corners outside the
// card's shape, and the card's outline, above whatever the body shows. It covers only the rim, so
// the page's frames repaint it only where they touch the rim.
class CardCorners : public QWidget {
public:
    CardCorners(std::function<bool()> dark, QWidget *parent) : QWidget(parent), m_dark(std::move(dark))
    {
        // The overlay lies above the body, so without this its rim would take clicks and drags
        // meant for the page.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int corner = static_cast<int>(cardRadius);
        // The mask is a frame two pixels wide plus a 12-pixel square at each corner. At 400 by 300
        // the squares start at (0, 0), (388, 0), (0, 288) and (388, 288).
        QRegion rim = QRegion(rect()).subtracted(QRegion(rect().adjusted(2, 2, -2, -2)));
        for (const QPoint &at : {rect().topLeft(), QPoint(width() - corner, 0), QPoint(0, height() - corner),
                                 QPoint(width() - corner, height() - corner)})
            rim += QRect(at, QSize(corner, corner));
        setMask(rim);
        // Worked out once per size: the web view's frames repaint the rim many times a second.
        m_shape = cardShape(rect());
        QPainterPath whole;
        whole.addRect(QRectF(rect()));
        m_outside = whole.subtracted(m_shape);
    }
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(m_outside, palette.background);
        painter.setPen(QPen(cardOutline(palette, m_dark()), 1));
        painter.drawPath(m_shape);
    }

private:
    // Asked at each paint, so a change of theme needs no call to this widget.
    std::function<bool()> m_dark;
    QPainterPath m_shape;
    QPainterPath m_outside;
};

// The plain-text body with the selection actions in its menu.
class PlainBodyLabel : public QLabel {
public:
    PlainBodyLabel(std::function<MailMessage()> live, MailStore &store, QWidget *parent)
        : QLabel(parent)
        , m_live(std::move(live))
        , m_store(store)
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu menu(this);
        // Copied before the menu opens: the menu runs its own event loop, and a refresh in that
        // time may replace the label's text. The message, in contrast, is looked up when an action
        // is chosen.
        const QString text = this->text();
        menu.addAction(QStringLiteral("Open in Tarn Bot"), this, [this, text] { m_store.openInTarnBot(m_live(), text); });
        menu.addAction(QStringLiteral("Send to Tarn Bot Agent Email…"), this,
                       [this, text] { m_store.beginTarnBotDispatch(m_live(), text); });
        menu.addAction(QStringLiteral("Add to Calendar…"), this,
                       [this] { m_store.beginAddToCalendar(m_live(), std::nullopt); });
        menu.exec(event->globalPos());
    }

private:
    std::function<MailMessage()> m_live;
    MailStore &m_store;
};

} // namespace

MessageBodyView::MessageBodyView(MailStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *content = new QWidget(this);
    // The web page is not added here but on first need, in makeHTMLView, so m_htmlView has to be
    // checked for null until then.
    m_stack = new ShownPageLayout(content);
    // Another page takes its own height at once.
    connect(m_stack, &QStackedLayout::currentChanged, this, [this] { m_stack->invalidate(); });
    column->addWidget(content);

    m_placeholder = new QWidget(content);
    m_placeholder->setMinimumHeight(160);
    m_placeholder->setAccessibleName(loadingLabel);
    auto *spinnerRow = new QVBoxLayout(m_placeholder);
    auto *spinner = new QProgressBar(m_placeholder);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    spinnerRow->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_placeholder);

    // Stands in during the first moments of a preparation. It has the spinner page's minimum
    // height, so changing from one to the other does not move the layout.
    m_blank = new QWidget(content);
    m_blank->setMinimumHeight(160);
    m_blank->setAccessibleName(loadingLabel);
    m_stack->addWidget(m_blank);

    m_plain = new PlainBodyLabel([this] { return live(); }, store, content);
    m_plain->setWordWrap(true);
    // Markup characters in the body are shown literally; QLabel's automatic format could take them
    // for rich text.
    m_plain->setTextFormat(Qt::PlainText);
    m_plain->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    m_plain->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_plain->setContentsMargins(16, 16, 16, 16);
    m_plain->setFont(systemFont(15, QFont::Normal));
    m_stack->addWidget(m_plain);

    m_notice = new TextLabel(unavailableText, content);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setMinimumHeight(120);
    m_notice->setContentsMargins(16, 16, 16, 16);
    m_notice->setFont(systemFont(14, QFont::Normal));
    m_stack->addWidget(m_notice);

    // The spinner appears only when a preparation outlasts 180 ms, so quick ones do not flash it.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(180);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        m_showPrepHold = true;
        refresh();
    });
    // After eight seconds the view stops waiting for a body, but the fetch is not cancelled: when
    // it ends, it still refreshes the view.
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(8000);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] {
        m_loadWaitTimedOut = true;
        refresh();
    });
    // A child of the view itself rather than of the content widget, so that it can be stacked
    // above every page, including the web view added later.
    m_corners = new CardCorners([this] { return isDark(); }, this);
    // Runs for changes to any message; when this one's key is unaffected, no new preparation
    // starts.
    connect(&m_store, &MailStore::messagesChanged, this, &MessageBodyView::refresh);
    setMinimumHeight(220);
}

MessageBodyView::~MessageBodyView() = default;

// Falls back to the copy last passed to setMessage when the store does not have the message.
MailMessage MessageBodyView::live() const
{
    return m_store.message(m_message.id).value_or(m_message);
}

// Judged from the background colour, not from a setting: #202020 has a lightness of about 0.13 and
// counts as dark.
bool MessageBodyView::isDark() const
{
    return ViewEnvironment::palette(this).background.lightnessF() < 0.5;
}

bool MessageBodyView::awaitsFirstFrame() const
{
    if (m_shown == Shown::document)
        return m_htmlView && !m_htmlView->documentShown();
    // With no document on screen, a first frame is still due while the key in preparation has not
    // been applied.
    return m_hasMessage && !m_preparingKey.isEmpty() && m_preparingKey != m_renderKey;
}

void MessageBodyView::setMessage(const MailMessage &message)
{
    // The same id with new contents keeps the shown document and does not fetch again; refresh
    // alone decides whether the page must be rebuilt.
    const bool changedMessage = !m_hasMessage || message.id != m_message.id;
    if (m_hasMessage && changedMessage) {
        // The previous message's document never shows under the next one.
        m_renderHTML.reset();
        m_renderHadRemote = false;
        m_renderIsStyled = false;
        m_renderKey.clear();
    }
    // Stored before the fetch starts, because the fetch may finish at once and its callback
    // refreshes from these fields.
    m_message = message;
    m_hasMessage = true;
    if (changedMessage)
        startFetch();
    refresh();
}

void MessageBodyView::setFillHeight(bool fillHeight)
{
    m_fillHeight = fillHeight;
    setSizePolicy(QSizePolicy::Preferred, fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    // The 220-pixel floor applies only when the view neither fills its parent nor is compact.
    // setCompact applies the same rule, so the two can be called in either order.
    setMinimumHeight(fillHeight || m_compact ? 0 : 220);
}

void MessageBodyView::setCompact(bool compact)
{
    m_compact = compact;
    setMinimumHeight(m_fillHeight || compact ? 0 : 220);
    if (m_htmlView)
        m_htmlView->setFitContent(compact);
}

void MessageBodyView::setIncludeQuotedContent(bool include)
{
    if (m_includeQuotedContent == include)
        return;
    m_includeQuotedContent = include;
    refresh();
}

// A web view created later gets the find object from display.
void MessageBodyView::setFind(OpenMessageFind *find)
{
    m_find = find;
    if (m_htmlView)
        m_htmlView->setFind(find);
}

void MessageBodyView::startFetch()
{
    m_loadWaitTimedOut = false;
    m_loadAttemptFinished = false;
    // Opening A takes token 1 and then B takes token 2. When A's fetch ends, 1 no longer matches,
    // so it cannot mark B's attempt as finished.
    const int token = ++m_fetchToken;
    m_waitTimer.start();
    QPointer<MessageBodyView> self(this);
    // The returned task is dropped on purpose of nothing else: a QCoro task starts at once and
    // runs on without its handle.
    awaitAttachments(&m_store, m_message.id, [self, token] {
        if (!self || token != self->m_fetchToken)
            return;
        self->m_loadAttemptFinished = true;
        self->refresh();
        // Checked again, because the refresh may set off work that destroys the view.
        if (self)
            Q_EMIT self->loadAttemptEnded();
    });
}

// Safe to repeat at no cost of a second preparation, since it compares keys before starting one.
void MessageBodyView::refresh()
{
    if (!m_hasMessage)
        return;
    const MailMessage current = live();
    const bool dark = isDark();
    const bool blockRemote = RemoteContentPolicy::shouldBlock(current);
    m_currentKey = MessageBodyPreparation::bodyCacheKey(current, dark, m_includeQuotedContent, blockRemote,
                                                        MessageBodyPreparation::inlineFilesReady(current));
    // Compared with the key in preparation, not the rendered one; otherwise each refresh during a
    // running preparation would start another.
    if (m_currentKey != m_preparingKey)
        startPreparation(m_currentKey, current, dark);

    const bool real = MessageBodyPreparation::hasRealBody(current);
    const bool waiting = !real && !m_loadAttemptFinished && !m_loadWaitTimedOut;
    const bool keyCurrent = m_currentKey == m_renderKey;
    // The order of these tests matters. An existing document stays up while its successor is
    // prepared, which avoids a flicker. A loaded body with no document yet goes from blank to the
    // spinner after 180 ms, then to its document. A missing body shows the spinner until the fetch
    // ends or times out, then the notice. Plain text is left for a real body whose finished
    // preparation gave no document.
    if (m_renderHTML && (real || m_renderIsStyled))
        display(Shown::document, current, dark);
    else if (waiting || (real && !keyCurrent && m_showPrepHold))
        display(Shown::placeholder, current, dark);
    else if (!real || keyCurrent)
        display(real ? Shown::plainText : Shown::notice, current, dark);
    else
        display(Shown::blank, current, dark);
}

void MessageBodyView::startPreparation(const QString &key, const MailMessage &current, bool dark)
{
    // Set before any result can arrive, so a refresh in between sees this key as already under
    // way.
    m_preparingKey = key;
    const int token = ++m_preparationToken;
    m_showPrepHold = false;
    m_holdTimer.start();
    QPointer<MessageBodyView> self(this);
    if (const auto cached = PreparedBodyCache::find(key)) {
        // One turn later, as a preparation would answer, so a newer key can still overtake it.
        const std::optional<PreparedDocument> document = *cached;
        QTimer::singleShot(0, this, [self, token, document, key, current] {
            if (!self || token != self->m_preparationToken)
                return;
            self->m_holdTimer.stop();
            self->m_showPrepHold = false;
            self->applyPrepared(document, key, current);
        });
        return;
    }
    // Counts worker runs only; answers from the cache have returned above.
    ++m_preparations;
    const bool quoted = m_includeQuotedContent;
    const bool blockRemote = RemoteContentPolicy::shouldBlock(current);
    auto *watcher = new QFutureWatcher<std::optional<PreparedDocument>>(this);
    // Connected before the future is set, so the finished signal of a very quick run is not
    // missed. The watcher is a child of the view, so once the view is gone no result is delivered.
    connect(watcher, &QFutureWatcherBase::finished, this, [self, watcher, token, key, current] {
        watcher->deleteLater();
        const std::optional<PreparedDocument> document = watcher->result();
        // Kept even when overtaken: the work is done and the key still names it.
        PreparedBodyCache::insert(key, document);
        if (!self || token != self->m_preparationToken)
            return;
        self->m_holdTimer.stop();
        self->m_showPrepHold = false;
        self->applyPrepared(document, key, current);
    });
    // The arguments are copied into the task, so the worker does not touch the view or its
    // members.
    watcher->setFuture(QtConcurrent::run(&MessageBodyPreparation::prepareDocument, current, quoted, blockRemote, dark));
}

void MessageBodyView::applyPrepared(const std::optional<PreparedDocument> &document, const QString &key,
                                    const MailMessage &current)
{
    const bool nextFromHTML = MessageBodyPreparation::builtFromHTML(current, document.has_value());
    // Also applies when nothing could be prepared. The key is still recorded as rendered, or
    // awaitsFirstFrame and refresh would treat the preparation as unfinished.
    if (MessageBodyPreparation::shouldKeepStyledDocument(m_renderHTML, nextFromHTML)) {
        m_renderKey = key;
    } else {
        m_renderHTML = document ? std::optional<QString>(document->html) : std::nullopt;
        m_renderIsStyled = document && MailDocument::documentHasAuthorStyle(document->html);
        m_renderHadRemote = document && document->hadRemote;
        m_renderKey = key;
    }
    // The message may have changed since this key was made; the refresh then finds a different key
    // and starts the next preparation.
    refresh();
}

void MessageBodyView::display(Shown state, const MailMessage &current, bool dark)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    switch (state) {
    case Shown::document:
        makeHTMLView();
        m_htmlView->setFitContent(m_compact);
        m_htmlView->setDark(dark);
        m_htmlView->setFind(m_find);
        // Relies on refresh choosing this state only while m_renderHTML holds a value.
        m_htmlView->setDocument(*m_renderHTML);
        m_stack->setCurrentWidget(m_htmlView);
        break;
    case Shown::placeholder:
        m_stack->setCurrentWidget(m_placeholder);
        break;
    case Shown::blank:
        m_stack->setCurrentWidget(m_blank);
        break;
    case Shown::plainText:
        // The same text a document of this body shows; the cleaned plain text only when it has none.
        m_plain->setText(MessageBodyPreparation::readingPlainText(current, m_includeQuotedContent)
                             .value_or(MessagePreview::displayPlainBody(current, m_includeQuotedContent)));
        // Set on each display, so the text colour follows a change of palette.
        m_plain->setStyleSheet(QStringLiteral("color: %1;").arg(palette.text.name()));
        m_stack->setCurrentWidget(m_plain);
        break;
    case Shown::notice:
        m_notice->setStyleSheet(QStringLiteral("color: %1;").arg(palette.muted.name()));
        m_stack->setCurrentWidget(m_notice);
        break;
    case Shown::nothing:
        break;
    }
    if (m_shown != state) {
        m_shown = state;
        update();
    }
}

void MessageBodyView::makeHTMLView()
{
    if (m_htmlView)
        return;
    m_htmlView = new MailHTMLView(m_stack->parentWidget());
    m_stack->addWidget(m_htmlView);
    QPointer<MessageBodyView> self(this);
    // Turns a store operation into a callback for the web view. The message is looked up when the
    // action fires, so it acts on the store's current copy, and a callback that outlives the view
    // does nothing.
    const auto action = [self](void (MailStore::*operation)(const MailMessage &, std::optional<QString>)) {
        return [self, operation](std::optional<QString> text) {
            if (self)
                (self->m_store.*operation)(self->live(), std::move(text));
        };
    };
    m_htmlView->setSelectionActions(action(&MailStore::beginAddToCalendar), action(&MailStore::beginTarnBotDispatch),
                                    action(&MailStore::openInTarnBot));
}

void MessageBodyView::warmUp()
{
    MessageBodyPreparation::warmUp();
    // An existing web view needs no warming. Otherwise it is created and added to the stack, but
    // the page on show stays current.
    if (m_htmlView)
        return;
    makeHTMLView();
    m_htmlView->setFitContent(m_compact);
    m_htmlView->setDark(isDark());
    m_htmlView->warmUp();
}

void MessageBodyView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The appearance is part of the key: a flip prepares the document in the other colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
}

void MessageBodyView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_corners->setGeometry(rect());
    // Raised on each resize to keep the rim above the content widget.
    m_corners->raise();
}

void MessageBodyView::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool dark = isDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = cardShape(rect());
    // In light mode the card takes the document's own page colour, so no seam shows between the
    // card and the page.
    painter.fillPath(shape, dark ? palette.surface : QColor(QString::fromLatin1(MailDocument::colours(false).page)));
    painter.setPen(QPen(cardOutline(palette, dark), 1));
    painter.drawPath(shape);
}

} // namespace tavix
