#include "views/settings/SettingsSection.h"

#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

// The card under a section's title: `elevated` at 45 % inside a 12-point rounded outline.
class SectionCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), 12, withOpacity(palette.elevated, 0.45), withOpacity(palette.border, 0.45));
    }
};

// The sign-in method on a capsule of `border` at 35 %.
class ChipLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).border, 0.35));
        const QRectF r(rect());
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

SettingsSection::SettingsSection(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_title = textLabel(title, systemFont(13, QFont::DemiBold), palette.subtext, this);
    m_title->setObjectName(QStringLiteral("sectionTitle"));
    column->addWidget(m_title);
    m_card = new SectionCard(this);
    m_card->setObjectName(QStringLiteral("sectionCard"));
    m_content = new QVBoxLayout(m_card);
    m_content->setContentsMargins(14, 14, 14, 14);
    m_content->setSpacing(12);
    // Not aligned as a whole: an aligned layout gives its items their one-line heights and cuts
    // wrapped captions. The card is as tall as its content, and fixed-size controls keep to the
    // leading edge by themselves.
    column->addWidget(m_card);
}

QString SettingsSection::title() const
{
    return m_title->text();
}

RoundedNote::RoundedNote(const QString &text, QColor fill, QWidget *parent) : QLabel(text, parent), m_fill(std::move(fill))
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(10, 10, 10, 10);
}

void RoundedNote::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.end();
    QLabel::paintEvent(event);
}

AccountRow::AccountRow(const MailAccount &account, QWidget *parent) : QAbstractButton(parent), m_accountId(account.id)
{
    setObjectName(QStringLiteral("accountRow"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    // No fallback for an empty name: the first line stays empty above the address.
    m_name = textLabel(account.displayName, systemFont(13, QFont::Medium), palette.text, this);
    m_name->setMinimumHeight(m_name->fontMetrics().height());
    m_address = textLabel(account.email, systemFont(11, QFont::Normal), palette.muted, this);
    lines->addWidget(m_name);
    lines->addWidget(m_address);
    row->addLayout(lines);
    row->addStretch(1);
    m_chip = new ChipLabel(account.signInLabel(), this);
    m_chip->setFont(systemFont(10, QFont::Medium));
    setTextColour(m_chip, palette.muted);
    m_chip->setContentsMargins(6, 2, 6, 2);
    row->addWidget(m_chip);
    row->addWidget(symbolLabel(QStringLiteral("chevron.right"), 11, palette.muted, this));
    // The labels pass every click on to the row.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString AccountRow::nameText() const
{
    return m_name->text();
}

QString AccountRow::addressText() const
{
    return m_address->text();
}

QString AccountRow::chipText() const
{
    return m_chip->text();
}

void AccountRow::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(ViewEnvironment::palette(this).accent, 0.6), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace tavix
