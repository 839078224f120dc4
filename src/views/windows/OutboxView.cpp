#include "views/windows/OutboxView.h"

#include "core/base/TextSemantics.h"
#include "core/text/MomentText.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/SheetChrome.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tavix {

namespace {

QFrame *divider(const QColor &colour, double opacity, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, withOpacity(colour, opacity));
    line->setPalette(colours);
    return line;
}

const MailAccount *accountOf(const QList<MailAccount> &accounts, const QUuid &id)
{
    for (const MailAccount &account : accounts) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

QLabel *wrapping(QLabel *label, bool selectable)
{
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void tintButton(QPushButton *button, const QColor &fill, const QColor &text)
{
    // A flat rounded face in the palette's colours, as the kit's buttons are: the platform's push
    // button lightens a tinted face into a pale gradient the words no longer stand out from.
    // A send that cannot happen reads as such, faded rather than in full colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                                         "padding: 3px 10px; } QPushButton:disabled { background: %3; color: %4; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb),
                                   withOpacity(fill, 0.35).name(QColor::HexArgb),
                                   withOpacity(text, 0.6).name(QColor::HexArgb)));
}

} // namespace

// --- One row ----------------------------------------------------------------------------------

OutboxRow::OutboxRow(MailStore &store, const OutboxItem &item, QWidget *parent) : QWidget(parent), m_itemId(item.id)
{
    setObjectName(QStringLiteral("outboxRow"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    const bool failed = item.state == OutboxState::failed;
    const MailAccount *account = accountOf(store.accounts(), item.accountId);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);

    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    const QFont subjectFont = systemFont(14, QFont::DemiBold);
    auto *mark = symbolLabel(failed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("clock"), 14,
                             failed ? palette.danger : palette.accent, this);
    mark->setObjectName(QStringLiteral("outboxStateSymbol"));
    titleLine->addWidget(mark, 0, Qt::AlignTop);
    const QString subject = text::trimmedWhitespaceAndNewlines(item.subject);
    m_subject = wrapping(textLabel(subject.isEmpty() ? QStringLiteral("(No subject)") : subject, subjectFont,
                                   palette.text, this),
                         false);
    titleLine->addWidget(m_subject, 1);
    titleLine->addSpacing(8);
    column->addLayout(titleLine);

    m_to = wrapping(textLabel(QStringLiteral("To: ") + OutboxView::displayAddresses(item.to),
                              systemFont(12, QFont::Normal), palette.subtext, this),
                    true);
    column->addWidget(m_to);

    if (account) {
        m_from = textLabel(QStringLiteral("From: ") + account->email, systemFont(12, QFont::Normal), palette.muted, this);
    } else {
        m_from = wrapping(textLabel(QStringLiteral("This mailbox is no longer connected, so this message cannot be sent."),
                                    systemFont(12, QFont::Normal), palette.danger, this),
                          false);
    }
    column->addWidget(m_from);

    const QString stateLine = failed
        ? QStringLiteral("Failed: ") + item.lastError.value_or(QStringLiteral("unknown error"))
        : QStringLiteral("Scheduled for ") + MomentText::abbreviatedDateShortTime(item.sendAt, store.userCalendar());
    m_state = wrapping(textLabel(stateLine, systemFont(12, QFont::Normal), failed ? palette.danger : palette.muted, this),
                       true);
    column->addWidget(m_state);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->setSpacing(12);
    m_send = new QPushButton(failed ? QStringLiteral("Retry now") : QStringLiteral("Send now"), this);
    m_send->setObjectName(QStringLiteral("outboxSend"));
    m_send->setFont(systemFont(11, QFont::DemiBold));
    m_send->setDefault(false);
    m_send->setAutoDefault(false);
    tintButton(m_send, palette.accent, palette.surface);
    m_send->setEnabled(account != nullptr);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("outboxCancel"));
    m_cancel->setFont(systemFont(11, QFont::Normal));
    m_cancel->setAutoDefault(false);
    tintButton(m_cancel, palette.elevated, palette.danger);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The send runs on as a task of the store's own: closing the sheet does not stop it, and the
    // store ignores a second press for a message already on its way.
    QPointer<MailStore> target(&store);
    const QUuid id = item.id;
    connect(m_send, &QPushButton::clicked, this, [target, id] {
        if (target)
            target->sendEngine().sendOutboxItemNow(id);
    });
    // A message already being handed to the server stays: the store refuses and says so.
    connect(m_cancel, &QPushButton::clicked, this, [target, id] {
        if (target)
            target->sendEngine().cancelOutboxItem(id);
    });
}

QString OutboxRow::subjectText() const { return m_subject->text(); }
QString OutboxRow::toText() const { return m_to->text(); }
QString OutboxRow::fromText() const { return m_from->text(); }
QString OutboxRow::stateText() const { return m_state->text(); }

// --- The sheet --------------------------------------------------------------------------------

OutboxView::OutboxView(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    QVBoxLayout *column = setUpSheet(this, QStringLiteral("outboxSheet"), QStringLiteral("Outbox"),
                                     QSize(sheetWidth, sheetHeight), parent);
    const ThemePalette &palette = ViewEnvironment::palette(parent);

    m_done = addTitleAndDoneHeader(column, this, QStringLiteral("Outbox"), systemFont(18, QFont::Bold), palette.text,
                                   QStringLiteral("outboxDone"));
    column->addWidget(divider(palette.border, 0.5, this));

    m_empty = makeEmptyState();
    column->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("outboxList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *inside = new QWidget(m_scroll);
    inside->setAutoFillBackground(false);
    m_rowsColumn = new QVBoxLayout(inside);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(0);
    m_rowsColumn->addStretch(1);
    m_scroll->setWidget(inside);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    // A button's own click changes the Outbox; the rows are rebuilt once that click is over.
    const auto later = [this] { QTimer::singleShot(0, this, &OutboxView::rebuild); };
    connect(&m_store, &MailState::featureDataChanged, this, later);
    connect(&m_store, &MailState::accountsChanged, this, later);
    rebuild();
}

QWidget *OutboxView::makeEmptyState()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("outboxEmpty"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("tray.and.arrow.up"), 40, palette.muted, empty), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("No scheduled or failed messages"), systemFont(14, QFont::Normal),
                                palette.subtext, empty),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

void OutboxView::rebuild()
{
    // The rows stand for the store's list as it is now, in its order; a changed list or a removed
    // account redraws them all.
    while (m_rowsColumn->count() > 1) {
        QLayoutItem *entry = m_rowsColumn->takeAt(0);
        if (QWidget *widget = entry->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    const QList<OutboxItem> &items = m_store.outbox();
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QWidget *inside = m_scroll->widget();
    qsizetype position = 0;
    for (const OutboxItem &item : items) {
        m_rowsColumn->insertWidget(position++, new OutboxRow(m_store, item, inside));
        m_rowsColumn->insertWidget(position++, divider(palette.border, 0.45, inside));
    }
    m_empty->setVisible(items.isEmpty());
    m_scroll->setVisible(!items.isEmpty());
}

QList<OutboxRow *> OutboxView::rows() const
{
    QList<OutboxRow *> shown;
    for (int i = 0; i < m_rowsColumn->count(); ++i) {
        if (auto *row = qobject_cast<OutboxRow *>(m_rowsColumn->itemAt(i)->widget()))
            shown.append(row);
    }
    return shown;
}

bool OutboxView::showsEmptyState() const
{
    return !m_empty->isHidden();
}

QString OutboxView::displayAddresses(const QString &to)
{
    static const QRegularExpression address(QStringLiteral("[A-Za-z0-9._%+'\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,64}"));
    QStringList found;
    if (address.isValid()) {
        for (QRegularExpressionMatchIterator matches = address.globalMatch(to); matches.hasNext();)
            found.append(matches.next().captured(0));
    }
    if (found.isEmpty())
        return text::trimmedWhitespaceAndNewlines(to);
    return found.join(QStringLiteral(", "));
}

} // namespace tavix
