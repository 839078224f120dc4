#include "views/panes/CommandPaletteView.h"

#include "core/base/ParallelRows.h"
#include "core/base/TextSemantics.h"
#include "core/mail/MailSearchPredicate.h"
#include "core/model/BucketModels.h"
#include "core/text/MessageRowText.h"
#include "services/actions/ActionEngine.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/MessageContextMenu.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/SymbolRow.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavix {

namespace {

// The blanks and tabs at both ends go; line breaks stay, as typed.
QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

PaletteCommand command(const QString &title, const QString &icon, std::function<void()> action,
                       std::optional<QString> subtitle = std::nullopt)
{
    return PaletteCommand{QUuid::createUuid(), title, std::move(subtitle), icon, std::move(action)};
}

} // namespace

// --- One row ----------------------------------------------------------------------------------

namespace {

SymbolRowLook paletteRowLook(const ThemePalette &palette, bool selected)
{
    SymbolRowLook look;
    look.symbolPoints = 14;
    look.symbolColumn = 22;
    look.gap = 12;
    look.lineGap = 1;
    look.titleFont = systemFont(14, QFont::Medium);
    look.subtitleFont = systemFont(11, QFont::Normal);
    look.symbolColour = selected ? palette.accent : palette.subtext;
    look.titleColour = palette.text;
    look.subtitleColour = palette.muted;
    return look;
}

// A row's padding: 12 points at the sides, 8 above and below.
const QMarginsF paletteRowPadding(12, 8, 12, 8);

} // namespace

PaletteRow::PaletteRow(const PaletteCommand &command, bool selected, QWidget *parent)
    : QWidget(parent), m_title(command.title), m_subtitle(command.subtitle.value_or(QString())), m_icon(command.icon),
      m_selected(selected)
{
    setObjectName(QStringLiteral("paletteRow"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_subtitle.isEmpty() ? m_title : m_title + QStringLiteral(", ") + m_subtitle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PaletteRow::sizeHint() const
{
    const SymbolRowLook look = paletteRowLook(ViewEnvironment::palette(this), m_selected);
    QFont symbolFont;
    symbolFont.setPixelSize(qRound(look.symbolPoints));
    const double content = std::max(symbolRowContentHeight(look, !m_subtitle.isEmpty()), symbolSide(symbolFont));
    return {200, int(std::ceil(content + paletteRowPadding.top() + paletteRowPadding.bottom()))};
}

void PaletteRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void PaletteRow::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.accent, 0.14));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    paintSymbolRow(painter, QRectF(rect()) - paletteRowPadding, paletteRowLook(palette, m_selected), m_icon, m_title,
                   m_subtitle);
}

// --- The palette ------------------------------------------------------------------------------

CommandPaletteView::CommandPaletteView(MailStore &store, QWidget *host) : QWidget(host), m_store(store)
{
    setObjectName(QStringLiteral("commandPalette"));
    const ThemePalette &palette = ViewEnvironment::palette(host);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("commandPalettePanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    m_panel->setStyleSheet(QStringLiteral("#commandPalettePanel { background: %1; border: 1px solid %2; border-radius: 14px; }")
                               .arg(palette.surface.name(QColor::HexArgb),
                                    withOpacity(palette.border, 0.4).name(QColor::HexArgb)));
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    shadow->setColor(withOpacity(ThemePalette::shadowColor(), 0.35));
    m_panel->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *queryRow = new QHBoxLayout;
    queryRow->setContentsMargins(16, 14, 16, 14);
    queryRow->setSpacing(10);
    queryRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 16, palette.muted, m_panel));
    m_query = new QLineEdit(m_panel);
    m_query->setObjectName(QStringLiteral("paletteQuery"));
    m_query->setFrame(false);
    m_query->setFont(systemFont(16, QFont::Normal));
    m_query->setPlaceholderText(QStringLiteral("Type a command or search mail\u2026"));
    m_query->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                               .arg(palette.text.name()));
    m_query->installEventFilter(this);
    queryRow->addWidget(m_query, 1);
    column->addLayout(queryRow);
    auto *divider = new QFrame(m_panel);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(withOpacity(palette.border, 0.4).name(QColor::HexArgb)));
    column->addWidget(divider);

    m_scroll = new QScrollArea(m_panel);
    m_scroll->setObjectName(QStringLiteral("paletteList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    applySlimScrollBars(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *inside = new QWidget(m_scroll);
    inside->setAutoFillBackground(false);
    m_rowsColumn = new QVBoxLayout(inside);
    m_rowsColumn->setContentsMargins(6, 6, 6, 6);
    m_rowsColumn->setSpacing(2);
    m_rowsColumn->addStretch(1);
    m_scroll->setWidget(inside);
    column->addWidget(m_scroll);

    connect(m_query, &QLineEdit::textChanged, this, [this] {
        m_selection = 0;
        rebuildRows();
    });
    connect(m_query, &QLineEdit::returnPressed, this, &CommandPaletteView::runSelected);
    host->installEventFilter(this);
    rebuildRows();
    place();
}

void CommandPaletteView::place()
{
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    const int width = std::min(panelWidth, std::max(0, this->width() - 24));
    const int listHeight = std::min(listMaxHeight, m_scroll->widget()->sizeHint().height());
    m_scroll->setFixedHeight(listHeight);
    m_panel->setFixedWidth(width);
    m_panel->adjustSize();
    m_panel->move((this->width() - width) / 2, panelTop);
}

void CommandPaletteView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    raise();
    place();
    m_query->setFocus(Qt::OtherFocusReason);
}

void CommandPaletteView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ThemePalette::shadowColor(), 0.35));
}

void CommandPaletteView::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

bool CommandPaletteView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The window's own shortcuts (Escape clears the list's selection) must not take the keys the
    // palette answers while its field has the focus.
    if (watched == m_query && event->type() == QEvent::ShortcutOverride) {
        const int pressed = static_cast<QKeyEvent *>(event)->key();
        if (pressed == Qt::Key_Escape || pressed == Qt::Key_Up || pressed == Qt::Key_Down) {
            event->accept();
            return true;
        }
    }
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Down:
            move(1);
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<PaletteCommand> CommandPaletteView::baseCommands() const
{
    MailStore *store = &m_store;
    const auto folder = [store](MailFolder folder) { return [store, folder] { store->selectFolder(folder); }; };
    QList<PaletteCommand> commands{
        command(QStringLiteral("Compose new message"), QStringLiteral("square.and.pencil"),
                [store] { store->sendEngine().openCompose(std::nullopt); }),
        command(QStringLiteral("Refresh mail"), QStringLiteral("arrow.clockwise"), [store] { StoreTasks::sync(*store); }),
        command(QStringLiteral("Go to Inbox"), QStringLiteral("tray"), folder(MailFolder::inbox)),
        command(QStringLiteral("Go to Starred"), QStringLiteral("star"), folder(MailFolder::starred)),
        command(QStringLiteral("Go to Davivov"), QStringLiteral("leaf"), folder(MailFolder::mindful)),
        command(QStringLiteral("Go to Sent"), QStringLiteral("paperplane"), folder(MailFolder::sent)),
        command(QStringLiteral("Go to Drafts"), QStringLiteral("doc"), folder(MailFolder::drafts)),
        command(QStringLiteral("Go to Archive"), QStringLiteral("archivebox"), folder(MailFolder::archive)),
        command(QStringLiteral("Go to Trash"), QStringLiteral("trash"), folder(MailFolder::trash)),
        command(QStringLiteral("Go to People"), QStringLiteral("person.2"), folder(MailFolder::people)),
        command(QStringLiteral("Go to Snoozed"), QStringLiteral("clock"), [store] { store->showSnoozed(); }),
        command(QStringLiteral("Go to Follow-ups"), QStringLiteral("flag"), [store] { store->showFollowUps(); }),
        command(QStringLiteral("Open Outbox"), QStringLiteral("tray.and.arrow.up"), [store] { store->setShowOutbox(true); }),
        command(QStringLiteral("Open Subscriptions"), QStringLiteral("envelope.badge.shield.half.filled"),
                [store] { store->setShowSubscriptions(true); }),
        command(QStringLiteral("Open Attachments"), QStringLiteral("paperclip"),
                [store] { store->setShowAttachmentHub(true); }),
        command(QStringLiteral("Open Inbox Digest"), QStringLiteral("sparkles"), [store] { store->openDigest(); }),
        command(QStringLiteral("Settings\u2026"), QStringLiteral("gearshape"), [store] { store->openAppSettings(); }),
    };
    if (m_store.selectedMessage() || !m_store.multiSelectedIds().isEmpty()) {
        commands.append(command(QStringLiteral("Archive selected"), QStringLiteral("archivebox"), [store] {
            store->actionEngine().userArchive(store->selectionTargetIds());
        }));
        // Mail already in Trash goes for good: asked first, as the menu command and the key ask.
        commands.append(command(QStringLiteral("Delete selected"), QStringLiteral("trash"), [store] {
            MessageContextMenu::deleteAsking(*store, store->selectionTargetIds());
        }));
        commands.append(command(QStringLiteral("Mark read/unread"), QStringLiteral("envelope.open"),
                                [store] { store->actionEngine().toggleReadSelected(); }));
        if (const std::optional<QString> id = m_store.selectedMessageId()) {
            commands.append(command(QStringLiteral("Star/unstar message"), QStringLiteral("star"),
                                    [store, id = *id] { store->actionEngine().toggleStar(id); }));
        }
    }
    for (const BucketCategory &category : m_store.bucketCategories()) {
        for (const BucketSubItem &sub : category.subBuckets) {
            commands.append(command(QStringLiteral("Go to ") + sub.name, icon(category.bucketTemplate),
                                    [store, id = sub.id] { store->selectBucketSub(id); }, QStringLiteral("Bucket")));
        }
    }
    return commands;
}

QList<MailMessage> CommandPaletteView::matchingMessages(const QString &needle) const
{
    // The list search's own road: each message tested on its prepared search document (subject,
    // sender name and sender address, folded once), the whole array on several threads.
    const text::CaselessNeedle folded(needle);
    const QList<MailMessage> &messages = m_store.messages();
    QList<qsizetype> every(messages.size());
    std::iota(every.begin(), every.end(), qsizetype(0));
    const MailStore &store = m_store;
    QList<qsizetype> kept = ParallelRows::keep(every, [&](qsizetype i) {
        const MailMessage &message = messages.at(i);
        if (const MailSearchDocument *document = store.cachedSearchDocument(message))
            return document->holds(folded, MailSearchDocument::subjectField, MailSearchDocument::fromEmailField);
        return folded.foundIn(message.subject) || folded.foundIn(message.fromName) || folded.foundIn(message.fromEmail);
    });
    std::stable_sort(kept.begin(), kept.end(),
                     [&](qsizetype a, qsizetype b) { return messages.at(b).date < messages.at(a).date; });
    QList<MailMessage> newest;
    for (qsizetype i = 0; i < kept.size() && i < messageLimit; ++i)
        newest.append(messages.at(kept.at(i)));
    return newest;
}

QList<PaletteCommand> CommandPaletteView::results() const
{
    const QString typed = m_query->text();
    const QString needle = trimmedBlanks(typed).toLower();
    if (needle.isEmpty())
        return baseCommands();
    MailStore *store = &m_store;
    QList<PaletteCommand> found{command(QStringLiteral("Search mail for \"") + typed + u'"', QStringLiteral("magnifyingglass"),
                                        [store, typed] {
                                            store->setSearchQuery(typed);
                                            store->selectFolder(MailFolder::inbox);
                                        })};
    for (PaletteCommand &entry : baseCommands()) {
        if (entry.title.toLower().contains(needle) || (entry.subtitle && entry.subtitle->toLower().contains(needle)))
            found.append(std::move(entry));
    }
    for (const MailMessage &message : matchingMessages(needle)) {
        found.append(command(message.subject.isEmpty() ? QStringLiteral("(no subject)") : message.subject,
                             QStringLiteral("envelope"), [store, message] { store->openMessageFromPerson(message); },
                             listTitle(message)));
    }
    return found;
}

void CommandPaletteView::rebuildRows()
{
    while (m_rowsColumn->count() > 1) {
        QLayoutItem *entry = m_rowsColumn->takeAt(0);
        if (QWidget *widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    m_shown = results();
    QWidget *inside = m_scroll->widget();
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        auto *row = new PaletteRow(m_shown.at(i), i == m_selection, inside);
        connect(row, &PaletteRow::clicked, this, [this, entry = m_shown.at(i)] { run(entry); });
        m_rowsColumn->insertWidget(int(i), row);
        // Shown now rather than on the layout's next turn, so the list's height counts it.
        row->show();
    }
    inside->adjustSize();
    place();
    if (const QList<PaletteRow *> shown = rows(); m_selection >= 0 && m_selection < shown.size())
        m_scroll->ensureWidgetVisible(shown.at(m_selection), 0, 6);
}

QList<PaletteRow *> CommandPaletteView::rows() const
{
    QList<PaletteRow *> shown;
    for (int i = 0; i < m_rowsColumn->count(); ++i) {
        if (auto *row = qobject_cast<PaletteRow *>(m_rowsColumn->itemAt(i)->widget()))
            shown.append(row);
    }
    return shown;
}

void CommandPaletteView::move(int step)
{
    const qsizetype count = results().size();
    if (count == 0)
        return;
    m_selection = int(std::clamp<qsizetype>(m_selection + step, 0, count - 1));
    rebuildRows();
}

void CommandPaletteView::runSelected()
{
    const QList<PaletteCommand> current = results();
    if (m_selection >= 0 && m_selection < current.size())
        run(current.at(m_selection));
}

void CommandPaletteView::close()
{
    m_store.setShowCommandPalette(false);
}

void CommandPaletteView::run(const PaletteCommand &command)
{
    // The palette goes first, so whatever the entry opens comes up with the palette gone; the
    // action is a copy, because lowering the flag may delete this view.
    const std::function<void()> action = command.action;
    close();
    if (action)
        action();
}

} // namespace tavix
