#include "views/windows/SubscriptionsView.h"

#include "core/base/TextSemantics.h"
#include "core/model/UnsubscribeInfo.h"
#include "core/text/MomentText.h"
#include "services/mailviews/SubscriptionData.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

const QString unsubscribeTitle = QStringLiteral("Unsubscribe");

QString firstCharacters(const QString &text, qsizetype count)
{
    return text::graphemePrefix(text, count);
}

} // namespace

// --- Rows -------------------------------------------------------------------------------------

int SubscriptionRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SubscriptionRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SubscriptionRow &row = this->row(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString(row.name + QStringLiteral(", ") + row.email + QStringLiteral(", ") + row.detail);
    return {};
}

void SubscriptionRowsModel::setRows(QList<SubscriptionRow> rows, Later later)
{
    // Same senders in the same order: only what they show changed, so the scroll position stays.
    bool sameSenders = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameSenders && i < rows.size(); ++i)
        sameSenders = rows[i].email == m_rows[i].email;
    const auto take = [&] {
        m_rows = std::move(rows);
        m_detailMade = QList<bool>(m_rows.size(), !later.detail);
        m_targetsMade = !later.target;
        m_later = std::move(later);
    };
    if (sameSenders) {
        take();
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    take();
    endResetModel();
}

const SubscriptionRow &SubscriptionRowsModel::row(int row) const
{
    if (!m_detailMade[row]) {
        m_rows[row].detail = m_later.detail(row);
        m_detailMade[row] = true;
    }
    return m_rows[row];
}

std::optional<MailMessage> SubscriptionRowsModel::target(int row) const
{
    if (m_targetsMade || !m_later.target)
        return m_rows[row].target;
    return m_later.target(row);
}

const QList<SubscriptionRow> &SubscriptionRowsModel::rows() const
{
    for (int i = 0; i < m_rows.size(); ++i)
        row(i);
    if (!m_targetsMade) {
        for (int i = 0; i < m_rows.size(); ++i)
            m_rows[i].target = m_later.target(i);
        m_targetsMade = true;
    }
    return m_rows;
}

SubscriptionRowDelegate::SubscriptionRowDelegate(const SubscriptionRowsModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QSize SubscriptionRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight + rowGap};
}

QRect SubscriptionRowDelegate::buttonRect(const QRect &rowRect)
{
    const QRect card = rowRect.adjusted(0, 0, 0, -rowGap);
    const QSize size(104, 24);
    return QRect(QPoint(card.right() - 12 - size.width() + 1, card.center().y() - size.height() / 2 + 1), size);
}

void SubscriptionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    if (index.row() >= m_model.rowCount())
        return;
    const SubscriptionRow &row = m_model.row(index.row());
    const ThemePalette &palette = ViewEnvironment::palette(option.widget);
    const bool done = row.phase == SubscriptionRow::Phase::done;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -rowGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(done ? withOpacity(palette.success, 0.55) : withOpacity(palette.border, 0.55), 1));
    painter->setBrush(done ? withOpacity(palette.success, 0.16) : withOpacity(palette.elevated, 0.72));
    painter->drawRoundedRect(card, 12, 12);

    // The mark: a seal once unsubscribed, else the sender's initials.
    const QRectF mark(card.left() + 12, card.center().y() - 18, 36, 36);
    painter->setPen(Qt::NoPen);
    painter->setBrush(done ? palette.successFill : withOpacity(palette.accent, 0.16));
    painter->drawEllipse(mark);
    if (done) {
        paintSymbolIcon(*painter, QRectF(mark.center().x() - 9, mark.center().y() - 9, 18, 18),
                        QStringLiteral("checkmark.seal.fill"), ThemePalette::paperColor());
    } else {
        painter->setPen(palette.accent);
        painter->setFont(systemFont(12, QFont::Bold));
        painter->drawText(mark, Qt::AlignCenter, SubscriptionsView::initials(row.name, row.email));
    }

    // Name, address and detail, each on one line, in the width the trailing part leaves.
    const double textLeft = mark.right() + 12;
    const double textRight = card.right() - 12 - trailingWidth - 12;
    const double textWidth = std::max(0.0, textRight - textLeft);
    const QFont nameFont = systemFont(14, QFont::DemiBold);
    const QFont smallFont = systemFont(12, QFont::Normal);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF smallMetrics(smallFont);
    const double block = nameMetrics.height() + 2 * (smallMetrics.height() + 2);
    double y = card.center().y() - block / 2;
    const auto line = [&](const QString &text, const QFont &font, const QColor &colour, double height) {
        painter->setFont(font);
        painter->setPen(colour);
        const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, textWidth);
        painter->drawText(QRectF(textLeft, y, textWidth, height), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += height + 2;
    };
    line(row.name, nameFont, done ? palette.success : palette.text, nameMetrics.height());
    line(row.email, smallFont, palette.subtext, smallMetrics.height());
    line(row.detail, smallFont, palette.muted, smallMetrics.height());

    // The trailing part: the button, the progress or the done capsule, at the trailing edge.
    const QRectF trailing(card.right() - 12 - trailingWidth, card.top(), trailingWidth, card.height());
    switch (row.phase) {
    case SubscriptionRow::Phase::ready:
        if (row.canAct) {
            // The kit's bordered button, not the platform's push button: the platform's face
            // ignores the palette and in light drew a black box under dark words.
            const QRectF face(buttonRect(option.rect));
            paintBorderedButtonFace(*painter, face, palette, m_pressedRow == index.row());
            painter->setFont(systemFont(11, QFont::Normal));
            painter->setPen(palette.text);
            painter->drawText(face, Qt::AlignCenter, unsubscribeTitle);
        }
        break;
    case SubscriptionRow::Phase::working: {
        const QFont font = systemFont(12, QFont::Medium);
        const double textWidthWorking = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Working"));
        const double spinner = 14;
        const double left = trailing.right() - textWidthWorking - 6 - spinner;
        const QRectF arc(left, trailing.center().y() - spinner / 2, spinner, spinner);
        painter->setPen(QPen(withOpacity(palette.subtext, 0.25), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(arc.adjusted(1, 1, -1, -1));
        painter->setPen(QPen(palette.subtext, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawArc(arc.adjusted(1, 1, -1, -1), -m_spinnerAngle * 16, 100 * 16);
        painter->setFont(font);
        painter->setPen(palette.subtext);
        painter->drawText(QRectF(arc.right() + 6, trailing.top(), textWidthWorking + 2, trailing.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Working"));
        break;
    }
    case SubscriptionRow::Phase::done: {
        const QFont font = systemFont(12, QFont::DemiBold);
        const QString label = QStringLiteral("Unsubscribed");
        const double width = 8 + symbolTextWidth(QStringLiteral("checkmark.circle.fill"), label, font) + 8 + 2;
        const double height = QFontMetricsF(font).height() + 10;
        const QRectF capsule(trailing.right() - width, trailing.center().y() - height / 2, width, height);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(palette.success, 0.14));
        painter->drawRoundedRect(capsule, height / 2, height / 2);
        paintSymbolText(*painter, capsule.adjusted(8, 0, -8, 0), QStringLiteral("checkmark.circle.fill"), label, font,
                        palette.success, Qt::AlignCenter);
        break;
    }
    }
    painter->restore();
}

bool SubscriptionRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                          const QModelIndex &index)
{
    if (index.row() >= m_model.rowCount())
        return false;
    const SubscriptionRow &row = m_model.row(index.row());
    const bool acts = row.phase == SubscriptionRow::Phase::ready && row.canAct;
    const auto onButton = [&](QEvent *mouse) {
        return acts && buttonRect(option.rect).contains(static_cast<QMouseEvent *>(mouse)->position().toPoint());
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (onButton(event)) {
            m_pressedRow = index.row();
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease: {
        const bool wasPressed = m_pressedRow == index.row();
        m_pressedRow = -1;
        if (wasPressed && onButton(event)) {
            Q_EMIT actRequested(index.row());
            return true;
        }
        return wasPressed;
    }
    default:
        return false;
    }
}

// --- The sheet --------------------------------------------------------------------------------

SubscriptionsView::SubscriptionsView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    QVBoxLayout *column = setUpSheet(this, QStringLiteral("subscriptionsSheet"), QStringLiteral("Subscriptions"),
                                     QSize(sheetWidth, sheetHeight), parent);
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    // Header: title and subtitle, and the close button (Escape closes the dialog as well).
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 18, 20, 14);
    header->setSpacing(16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(textLabel(QStringLiteral("Subscriptions"), systemFont(18, QFont::DemiBold), palette.text, this));
    m_subtitle = textLabel(QString(), systemFont(12, QFont::Normal), palette.subtext, this);
    m_subtitle->setObjectName(QStringLiteral("subscriptionsSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(12);
    m_close = new SheetCloseButton(palette.text, 0.8, this);
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    // The mode switch: two segments in the order of the modes.
    auto *segments = new QHBoxLayout;
    segments->setContentsMargins(20, 0, 20, 10);
    segments->setSpacing(0);
    m_modes = new QButtonGroup(this);
    m_modes->setExclusive(true);
    const struct {
        Mode mode;
        QString title;
    } modes[] = {{Mode::unsubscribe, unsubscribeTitle}, {Mode::frequent, QStringLiteral("Frequent senders")}};
    for (const auto &entry : modes) {
        auto *segment = new QPushButton(entry.title, this);
        segment->setObjectName(QStringLiteral("subscriptionsMode:") + entry.title);
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setChecked(entry.mode == m_mode);
        segment->setAccessibleDescription(QStringLiteral("Show"));
        m_modes->addButton(segment, int(entry.mode));
        segments->addWidget(segment, 1);
    }
    connect(m_modes, &QButtonGroup::idClicked, this, [this](int id) { setMode(Mode(id)); });
    column->addLayout(segments);

    // Search field: every keystroke filters at once.
    auto *searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("subscriptionsSearchBox"));
    searchBox->setStyleSheet(QStringLiteral("#subscriptionsSearchBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(palette.elevated.name(QColor::HexArgb), withOpacity(palette.border, 0.7).name(QColor::HexArgb)));
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(8);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 12, palette.muted, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("subscriptionsSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search senders"));
    m_search->setFrame(false);
    m_search->setFont(systemFont(13, QFont::Normal));
    m_search->setStyleSheet(QStringLiteral("background: transparent;"));
    searchRow->addWidget(m_search, 1);
    m_clear = new QToolButton(searchBox);
    m_clear->setObjectName(QStringLiteral("subscriptionsClearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.muted));
    m_clear->setIconSize(QSize(12, 12));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->hide();
    searchRow->addWidget(m_clear);
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        m_clear->setVisible(!m_search->text().isEmpty());
        redraw();
    });
    auto *searchMargin = new QHBoxLayout;
    searchMargin->setContentsMargins(20, 0, 20, 12);
    searchMargin->addWidget(searchBox);
    column->addLayout(searchMargin);
    column->addWidget(sheetDivider(withOpacity(palette.border, 0.55), this));

    // The list or its empty state.
    m_body = new QStackedWidget(this);
    auto *listHost = new QWidget(m_body);
    auto *listMargin = new QVBoxLayout(listHost);
    listMargin->setContentsMargins(16, 16, 16, 8);
    m_list = new QListView(listHost);
    m_list->setObjectName(QStringLiteral("subscriptionsList"));
    preparePaintedRowList(m_list);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(true);
    m_list->setModel(&m_model);
    m_delegate = new SubscriptionRowDelegate(m_model, m_list);
    m_list->setItemDelegate(m_delegate);
    connect(m_delegate, &SubscriptionRowDelegate::actRequested, this, [this](int row) {
        if (row >= m_model.rowCount())
            return;
        const SubscriptionRow &entry = m_model.row(row);
        if (entry.phase != SubscriptionRow::Phase::ready || !entry.canAct)
            return;
        if (const std::optional<MailMessage> target = m_model.target(row))
            m_store.unsubscribe(*target);
    });
    listMargin->addWidget(m_list);
    m_body->addWidget(listHost);

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("subscriptionsEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(24, 24, 24, 24);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    m_emptySymbol = new QLabel(m_empty);
    emptyColumn->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    m_emptyTitle = textLabel(QString(), systemFont(15, QFont::DemiBold), palette.text, m_empty);
    emptyColumn->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyDetail = textLabel(QString(), systemFont(12, QFont::Normal), palette.subtext, m_empty);
    m_emptyDetail->setTextFormat(Qt::PlainText);
    m_emptyDetail->setWordWrap(true);
    m_emptyDetail->setAlignment(Qt::AlignHCenter);
    m_emptyDetail->setMaximumWidth(360);
    emptyColumn->addWidget(m_emptyDetail, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);

    // A working row turns its spinner; the timer runs only while one is working.
    m_spinner = new QTimer(this);
    m_spinner->setInterval(50);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_delegate->setSpinnerAngle(m_spinnerAngle);
        m_list->viewport()->update();
    });

    connect(&m_store, &MailState::messagesChanged, this, &SubscriptionsView::scheduleRedraw);
    connect(&m_store, &MailState::listGenerationChanged, this, &SubscriptionsView::scheduleRedraw);
    connect(&m_store, &MailState::featureDataChanged, this, &SubscriptionsView::scheduleRedraw);
    redraw();
}

QPushButton *SubscriptionsView::modeButton(Mode mode) const
{
    return qobject_cast<QPushButton *>(m_modes->button(int(mode)));
}

void SubscriptionsView::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    m_list->scrollToTop();
    redraw();
}

void SubscriptionsView::scheduleRedraw()
{
    // A sync lands many changes in one turn: one redraw after them.
    if (m_redrawPending)
        return;
    m_redrawPending = true;
    QTimer::singleShot(0, this, [this] {
        m_redrawPending = false;
        redraw();
    });
}

bool SubscriptionsView::matches(const QString &trimmedQuery, const QString &name, const QString &email)
{
    return trimmedQuery.isEmpty() || name.contains(trimmedQuery, Qt::CaseInsensitive)
        || email.contains(trimmedQuery, Qt::CaseInsensitive);
}

QString SubscriptionsView::initials(const QString &name, const QString &email)
{
    const QString source = name.isEmpty() ? email : name;
    const QStringList pieces = source.split(u' ', Qt::SkipEmptyParts);
    QString letters;
    if (pieces.size() >= 2)
        letters = firstCharacters(pieces[0], 1) + firstCharacters(pieces[1], 1);
    else
        letters = firstCharacters(source, 2);
    return letters.toUpper();
}

SubscriptionRow::Phase SubscriptionsView::phaseOf(const QString &email) const
{
    const QString key = SubscriptionData::senderKey(email);
    if (m_store.unsubscribedSenders().contains(key))
        return SubscriptionRow::Phase::done;
    if (m_store.unsubscribePending().contains(key))
        return SubscriptionRow::Phase::working;
    return SubscriptionRow::Phase::ready;
}

QString SubscriptionsView::subtitleText() const
{
    return m_subtitle->text();
}

QList<SubscriptionRow> SubscriptionsView::unsubscribeRows(const QString &query)
{
    QList<SubscriptionRow> rows;
    for (const SubscriptionSender &sender : m_store.subscriptionSenders()) {
        if (!matches(query, sender.name, sender.email))
            continue;
        SubscriptionRow row;
        row.name = sender.name.isEmpty() ? sender.email : sender.name;
        row.email = sender.email;
        row.detail = sender.count == 1 ? QStringLiteral("1 in inbox") : QString::number(sender.count) + QStringLiteral(" in inbox");
        row.phase = phaseOf(sender.email);
        row.canAct = true;
        row.target = sender.sample;
        rows.append(std::move(row));
    }
    return rows;
}

std::optional<MailMessage> SubscriptionsView::sampleMessage(const QString &email) const
{
    const QString key = SubscriptionData::senderKey(email);
    for (const MailMessage &message : m_store.messages()) {
        if (!message.listUnsubscribe || message.listUnsubscribe->isEmpty())
            continue;
        if (SubscriptionData::senderKey(message.fromEmail) == key && UnsubscribeInfo::parse(message.listUnsubscribe))
            return message;
    }
    return std::nullopt;
}

QList<SubscriptionRow> SubscriptionsView::frequentRows(const QList<SenderStat> &stats, const QString &query,
                                                       SubscriptionRowsModel::Later &later)
{
    auto shown = std::make_shared<QList<SenderStat>>();
    QList<SubscriptionRow> rows;
    for (const SenderStat &stat : stats) {
        if (!matches(query, stat.name, stat.email))
            continue;
        SubscriptionRow row;
        row.name = stat.name.isEmpty() ? stat.email : stat.name;
        row.email = stat.email;
        row.phase = phaseOf(stat.email);
        // The store marks a sender that can be left only when one of its messages carries a usable
        // header, so the message to act on is there; it is looked up when the button is pressed.
        row.canAct = stat.canUnsubscribe;
        rows.append(std::move(row));
        shown->append(stat);
    }
    const Calendar calendar = m_store.userCalendar();
    later.detail = [shown, calendar](int row) -> QString {
        const SenderStat &stat = shown->at(row);
        return QString::number(stat.total) + QStringLiteral(" emails \u00B7 ") + QString::number(stat.unread)
            + QStringLiteral(" unread \u00B7 last ") + MomentText::mediumDate(stat.lastDate, calendar);
    };
    later.target = [this, shown](int row) -> std::optional<MailMessage> {
        const SenderStat &stat = shown->at(row);
        if (!stat.canUnsubscribe)
            return std::nullopt;
        return sampleMessage(stat.email);
    };
    return rows;
}

void SubscriptionsView::showEmpty(const QString &symbol, const QString &title, const QString &detail)
{
    setSymbolPixmap(m_emptySymbol, symbol, 36, ViewEnvironment::palette(this).muted);
    m_emptyTitle->setText(title);
    m_emptyDetail->setText(detail);
    m_model.setRows({});
    m_body->setCurrentWidget(m_empty);
}

void SubscriptionsView::redraw()
{
    const QString query = text::trimmedWhitespaceAndNewlines(m_search->text());
    const auto noMatches = [this, &query] {
        showEmpty(QStringLiteral("magnifyingglass"), QStringLiteral("No matches"),
                  QStringLiteral("Nothing in this list matches \u201C") + query + QStringLiteral("\u201D."));
    };
    bool anyWorking = false;
    if (m_mode == Mode::frequent) {
        const QList<SenderStat> stats = m_store.senderStats(3);
        const qsizetype total = stats.size();
        m_subtitle->setText(total == 0 ? QStringLiteral("People who write you the most.")
                                       : QString::number(total) + QStringLiteral(" people write you most often."));
        if (total == 0) {
            showEmpty(QStringLiteral("person.2"), QStringLiteral("Not enough mail yet"),
                      QStringLiteral("Frequent senders show up after a few messages from the same person."));
        } else {
            SubscriptionRowsModel::Later later;
            QList<SubscriptionRow> rows = frequentRows(stats, query, later);
            if (rows.isEmpty()) {
                noMatches();
            } else {
                anyWorking = std::any_of(rows.cbegin(), rows.cend(), [](const SubscriptionRow &row) {
                    return row.phase == SubscriptionRow::Phase::working;
                });
                m_model.setRows(std::move(rows), std::move(later));
                m_body->setCurrentIndex(0);
            }
        }
    } else {
        const QList<SubscriptionSender> &senders = m_store.subscriptionSenders();
        const qsizetype total = senders.size();
        qsizetype unsubscribed = 0;
        for (const SubscriptionSender &sender : senders)
            unsubscribed += m_store.unsubscribedSenders().contains(SubscriptionData::senderKey(sender.email)) ? 1 : 0;
        if (total == 0)
            m_subtitle->setText(QStringLiteral("Newsletters in this inbox that offer unsubscribe."));
        else if (unsubscribed > 0)
            m_subtitle->setText(QString::number(unsubscribed) + QStringLiteral(" of ") + QString::number(total)
                                + QStringLiteral(" unsubscribed."));
        else
            m_subtitle->setText(QString::number(total) + QStringLiteral(" senders offer unsubscribe."));
        if (total == 0) {
            showEmpty(QStringLiteral("checkmark.seal"), QStringLiteral("Nothing to unsubscribe"),
                      QStringLiteral("Inbox senders that include an unsubscribe link will show up here."));
        } else if (QList<SubscriptionRow> rows = unsubscribeRows(query); rows.isEmpty()) {
            noMatches();
        } else {
            anyWorking = std::any_of(rows.cbegin(), rows.cend(),
                                     [](const SubscriptionRow &row) { return row.phase == SubscriptionRow::Phase::working; });
            m_model.setRows(std::move(rows));
            m_body->setCurrentIndex(0);
        }
    }
    if (anyWorking && !m_spinner->isActive())
        m_spinner->start();
    else if (!anyWorking)
        m_spinner->stop();
    m_list->viewport()->update();
}

bool SubscriptionsView::showsEmptyState() const
{
    return m_body->currentWidget() == m_empty;
}

QString SubscriptionsView::emptyTitle() const
{
    return showsEmptyState() ? m_emptyTitle->text() : QString();
}

QString SubscriptionsView::emptyDetail() const
{
    return showsEmptyState() ? m_emptyDetail->text() : QString();
}

QRect SubscriptionsView::unsubscribeButtonRect(int row) const
{
    const QRect rowRect = m_list->visualRect(m_model.index(row));
    if (!rowRect.isValid() || !m_list->viewport()->rect().intersects(rowRect))
        return {};
    return SubscriptionRowDelegate::buttonRect(rowRect);
}

} // namespace tavix
