#include "views/people/PeopleListView.h"

#include "core/base/Calendar.h"
#include "core/text/MomentText.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/InstantButton.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/people/AddContactSheet.h"
#include "views/people/PeopleTexts.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavix {

// The people the list shows, and which of them is the store's selection.
class PeopleListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_people.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_people.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return m_people[index.row()].listTitle();
        return {};
    }
    const MailPerson &person(int row) const { return m_people[row]; }
    const QList<MailPerson> &people() const { return m_people; }

    // Replaces the rows only when something shown changed, so a redraw of the store that touched
    // nobody keeps the scroll position and costs no relayout.
    void setPeople(QList<MailPerson> people)
    {
        if (people == m_people)
            return;
        beginResetModel();
        m_people = std::move(people);
        endResetModel();
    }
    bool isSelected(const MailPerson &person) const
    {
        return m_selected && m_selected->compare(person.normalizedEmail, Qt::CaseInsensitive) == 0;
    }
    void setSelected(std::optional<QString> selected) { m_selected = std::move(selected); }

private:
    QList<MailPerson> m_people;
    std::optional<QString> m_selected;
};

namespace {

constexpr int rowInset = 10;
constexpr int avatarDiameter = 40;

// One person row: avatar, title with its "New" badge, address, count and origin, and how long ago
// the person was last seen.
class PersonRowDelegate : public QStyledItemDelegate {
public:
    PersonRowDelegate(const PeopleListModel &model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const int text = QFontMetrics(systemFont(14, QFont::DemiBold)).height() + 3
                         + QFontMetrics(systemFont(12, QFont::Normal)).height() + 3
                         + QFontMetrics(systemFont(11, QFont::Normal)).height();
        return {200, std::max(avatarDiameter, text) + 2 * rowInset};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemePalette &palette = ViewEnvironment::palette(option.widget);
        const MailPerson &person = m_model.person(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect);
        if (m_model.isSelected(person)) {
            QPainterPath shape;
            shape.addRoundedRect(row, 10, 10);
            painter->fillPath(shape, palette.selectionHighlight);
        }
        const QRectF inner = row.adjusted(rowInset, rowInset, -rowInset, -rowInset);
        paintAvatar(*painter, QPointF(inner.left(), inner.center().y() - avatarDiameter / 2.0), person.initials(),
                    palette.accent, avatarDiameter);

        // The trailing date first, so the texts know how much room is left.
        const QFont small = systemFont(11, QFont::Normal);
        const QString when = MomentText::elapsedSince(person.lastSeen, Date::now(), Calendar::current());
        const int whenWidth = QFontMetrics(small).horizontalAdvance(when);
        painter->setFont(small);
        painter->setPen(palette.muted);
        painter->drawText(QRectF(inner.right() - whenWidth, inner.top(), whenWidth, inner.height()),
                          Qt::AlignVCenter | Qt::AlignRight, when);

        const double textLeft = inner.left() + avatarDiameter + 12;
        const double textRight = inner.right() - whenWidth - 12;
        const QFont titleFont = systemFont(14, QFont::DemiBold);
        const QFont addressFont = systemFont(12, QFont::Normal);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics addressMetrics(addressFont);
        const QFontMetrics smallMetrics(small);
        const double blockHeight = titleMetrics.height() + 3 + addressMetrics.height() + 3 + smallMetrics.height();
        double y = inner.center().y() - blockHeight / 2;

        // Line 1: the title, then the "New" badge when the person is new.
        const QFont badgeFont = systemFont(10, QFont::Bold);
        const QString badge = QStringLiteral("New");
        const int badgeWidth = person.isNew ? QFontMetrics(badgeFont).horizontalAdvance(badge) + 12 : 0;
        const double titleRoom = std::max(0.0, textRight - textLeft - (badgeWidth ? badgeWidth + 6 : 0));
        const QString title = titleMetrics.elidedText(person.listTitle(), Qt::ElideRight, int(titleRoom));
        painter->setFont(titleFont);
        painter->setPen(palette.text);
        painter->drawText(QRectF(textLeft, y, titleRoom, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
        if (person.isNew) {
            const double badgeHeight = QFontMetrics(badgeFont).height() + 4;
            const QRectF capsule(textLeft + titleMetrics.horizontalAdvance(title) + 6,
                                 y + (titleMetrics.height() - badgeHeight) / 2, badgeWidth, badgeHeight);
            QPainterPath shape;
            shape.addRoundedRect(capsule, badgeHeight / 2, badgeHeight / 2);
            painter->fillPath(shape, withOpacity(palette.accent, 0.12));
            painter->setFont(badgeFont);
            painter->setPen(palette.accent);
            painter->drawText(capsule, Qt::AlignCenter, badge);
        }
        y += titleMetrics.height() + 3;

        // Line 2: the address.
        painter->setFont(addressFont);
        painter->setPen(palette.muted);
        painter->drawText(QRectF(textLeft, y, textRight - textLeft, addressMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          addressMetrics.elidedText(person.normalizedEmail, Qt::ElideRight, int(textRight - textLeft)));
        y += addressMetrics.height() + 3;

        // Line 3: the count, when there is one, then the origin.
        double x = textLeft;
        painter->setFont(small);
        if (person.messageCount > 0) {
            const QString count = messageCountText(person.messageCount);
            painter->setPen(palette.subtext);
            painter->drawText(QRectF(x, y, textRight - x, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, count);
            x += smallMetrics.horizontalAdvance(count) + 8;
        }
        painter->setPen(palette.muted);
        painter->drawText(QRectF(x, y, std::max(0.0, textRight - x), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, sourceLabel(person.source));
        painter->restore();
    }

private:
    const PeopleListModel &m_model;
};

// The header's capsule badge ("3 new").
QLabel *capsuleBadge(const ThemePalette &palette, QWidget *parent)
{
    auto *badge = new QLabel(parent);
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(systemFont(11, QFont::DemiBold));
    const QColor fill = withOpacity(palette.accent, 0.12);
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, %5); border-radius: 9px;"
                                        " padding: 4px 8px; }")
                             .arg(palette.accent.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    return badge;
}

} // namespace

PeopleListView::PeopleListView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("peopleList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("QFrame { border: none; background: %1; }")
                               .arg(withOpacity(ViewEnvironment::palette(parent).border, 0.35).name(QColor::HexArgb)));
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    m_body->addWidget(makeEmptyState());
    m_model = new PeopleListModel(this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("peopleRows"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PersonRowDelegate(*m_model, m_list));
    preparePaintedRowList(m_list);
    applySlimScrollBars(m_list);
    // A row acts as the mouse goes down, as the pane's other buttons do; Return acts on the
    // keyboard's current row.
    const auto choose = [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < m_model->rowCount())
            m_store.selectPerson(m_model->person(index.row()).normalizedEmail);
    };
    connect(m_list, &QListView::pressed, this, choose);
    connect(m_list, &QListView::activated, this, choose);
    // The rows sit 8 in from the sides and 4 from the top and bottom.
    auto *inset = new QWidget(m_body);
    auto *insetColumn = new QVBoxLayout(inset);
    insetColumn->setContentsMargins(8, 4, 8, 4);
    insetColumn->addWidget(m_list);
    m_body->addWidget(inset);
    column->addWidget(m_body, 1);

    // "3 hours ago" moves on by itself.
    m_clock = new QTimer(this);
    m_clock->setInterval(60 * 1000);
    connect(m_clock, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));
    m_clock->start();

    for (auto signal : {&MailState::peopleChanged, &MailState::selectionChanged, &MailState::accountsChanged,
                        &MailState::peopleRevisionChanged})
        connect(&m_store, signal, this, &PeopleListView::refresh);
    refresh();
}

QWidget *PeopleListView::makeHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 8);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("person.2.fill"), 14, palette.accent, header));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(textLabel(QStringLiteral("People"), systemFont(15, QFont::DemiBold), palette.text, header));
    lines->addWidget(textLabel(QStringLiteral("Family, friends, and others known to you"), systemFont(11, QFont::Normal),
                               palette.muted, header));
    row->addLayout(lines);
    row->addStretch(1);
    auto *add = new QToolButton(header);
    add->setObjectName(QStringLiteral("addContactButton"));
    add->setAutoRaise(true);
    add->setIcon(symbolIcon(QStringLiteral("plus"), palette.accent));
    add->setIconSize(QSize(15, 15));
    add->setToolTip(QStringLiteral("Add contact"));
    add->setAccessibleName(QStringLiteral("Add contact"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QToolButton::clicked, this, &PeopleListView::showAddContact);
    row->addWidget(add);
    m_newBadge = capsuleBadge(palette, header);
    m_newBadge->setObjectName(QStringLiteral("newPeopleBadge"));
    m_newBadge->hide();
    row->addWidget(m_newBadge);
    return header;
}

QWidget *PeopleListView::makeEmptyState()
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget());
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("peopleEmptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("person.crop.circle.badge.plus"), 36, palette.muted, empty), 0,
                      Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("No people yet"), systemFont(15, QFont::DemiBold), palette.text, empty), 0,
                      Qt::AlignHCenter);
    QLabel *hint = textLabel(QStringLiteral("Add contacts with the + button.\nThey stay here until you remove them."),
                             systemFont(13, QFont::Normal), palette.muted, empty);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    auto *add = new QPushButton(QStringLiteral("Add Contact"), empty);
    add->setObjectName(QStringLiteral("emptyStateAddContact"));
    add->setDefault(true);
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 14px; }")
                           .arg(palette.accent.name()));
    connect(add, &QPushButton::clicked, this, &PeopleListView::showAddContact);
    column->addWidget(add, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

AddContactSheet *PeopleListView::addContactSheet() const
{
    return m_sheet;
}

bool PeopleListView::showsEmptyState() const
{
    return m_body->currentIndex() == 0;
}

void PeopleListView::showAddContact()
{
    // A sheet that has closed may still wait for its deletion: only an open one is brought back.
    if (m_sheet && m_sheet->isVisible()) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return;
    }
    m_sheet = new AddContactSheet(m_store, this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void PeopleListView::refresh()
{
    const QList<MailPerson> people = m_store.filteredPeople();
    m_model->setSelected(m_store.selectedPersonEmail());
    m_model->setPeople(people);
    m_body->setCurrentIndex(people.isEmpty() ? 0 : 1);
    const qint64 fresh = m_store.newPeopleCount();
    m_newBadge->setVisible(fresh > 0);
    if (fresh > 0)
        m_newBadge->setText(QString::number(fresh) + QStringLiteral(" new"));
    m_list->viewport()->update();
}

} // namespace tavix
