#include "views/settings/SettingsCardControls.h"

#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

class HorizontalDivider : public QWidget {
public:
    explicit HorizontalDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), ViewEnvironment::palette(this).border); }
};

// A switch drawn as a capsule in the palette's colours, its label after it; greyed while disabled.
// A label longer than the card is wide wraps under itself instead of widening the page.
class SwitchBox : public QCheckBox {
public:
    SwitchBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
    {
        // Free to narrow to its longest word and to grow by the lines that takes.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int textWidth = text().isEmpty() ? 0 : labelGap + metrics.horizontalAdvance(text());
        return QSize(trackWidth + textWidth + 2, qMax(trackHeight, metrics.height()) + 4);
    }
    QSize minimumSizeHint() const override
    {
        // Room for the longest word; the rest of the label goes onto further lines.
        const QFontMetrics metrics(font());
        int word = 0;
        for (const QString &part : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            word = qMax(word, metrics.horizontalAdvance(part));
        const int width = trackWidth + 2 + (text().isEmpty() ? 0 : labelGap + word);
        return QSize(width, qMax(trackHeight, metrics.height()) + 4);
    }
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
    int heightForWidth(int width) const override
    {
        return qMax(trackHeight, textRect(width).height()) + 4;
    }

protected:
    bool hitButton(const QPoint &point) const override
    {
        // The switch and its label take the click, not the empty room after them.
        return point.x() <= qMin(sizeHint().width(), width()) && rect().contains(point);
    }
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.45);
        const QRectF track(1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
        painter.setPen(isChecked() ? Qt::NoPen : QPen(palette.border, 1));
        painter.setBrush(isChecked() ? palette.accent : withOpacity(palette.border, 0.5));
        painter.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
        const double knob = trackHeight - 4;
        const double knobX = isChecked() ? track.right() - knob - 2 : track.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? palette.background : palette.text);
        painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
        if (hasFocus()) {
            painter.setPen(QPen(withOpacity(palette.accent, 0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), trackHeight / 2.0 + 1, trackHeight / 2.0 + 1);
        }
        if (!text().isEmpty()) {
            painter.setPen(palette.text);
            painter.setFont(font());
            painter.drawText(QRectF(track.right() + labelGap, 0, width() - track.right() - labelGap, height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
        }
    }

private:
    // The label's lines at a width of the whole switch.
    QRect textRect(int width) const
    {
        const int room = qMax(1, width - trackWidth - 1 - labelGap);
        return QFontMetrics(font()).boundingRect(QRect(0, 0, room, 100000), Qt::AlignLeft | Qt::TextWordWrap, text());
    }

    static constexpr int trackWidth = 30;
    static constexpr int trackHeight = 18;
    static constexpr int labelGap = 8;
};

} // namespace

QWidget *settingsColumn(QWidget *parent, int spacing)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Not aligned as a whole, which would cut wrapped captions to their one-line heights.
    return column;
}

QVBoxLayout *columnLayout(QWidget *column)
{
    return static_cast<QVBoxLayout *>(column->layout());
}

QHBoxLayout *settingsRow(int spacing)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QCheckBox *settingsToggle(const QString &objectName, const QString &text, bool on, QWidget *parent)
{
    auto *toggle = new SwitchBox(text, parent);
    toggle->setObjectName(objectName);
    toggle->setFont(systemFont(13, QFont::Normal));
    toggle->setChecked(on);
    return toggle;
}

SettingsPicker::SettingsPicker(const QString &objectName, const QString &label,
                               const QList<std::pair<QString, QVariant>> &options, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *title = textLabel(label, systemFont(13, QFont::Normal), ViewEnvironment::palette(parent).text, this);
    m_menu = new QComboBox(this);
    m_menu->setObjectName(objectName + QStringLiteral("Menu"));
    m_menu->setAccessibleName(label);
    m_menu->setFont(systemFont(13, QFont::Normal));
    for (const auto &[text, value] : options)
        m_menu->addItem(text, value);
    title->setBuddy(m_menu);
    row->addWidget(title);
    row->addWidget(m_menu);
    row->addStretch(1);
    connect(m_menu, &QComboBox::activated, this, [this](int index) { Q_EMIT chosen(m_menu->itemData(index)); });
}

void SettingsPicker::select(const QVariant &value)
{
    m_menu->setCurrentIndex(m_menu->findData(value));
}

QLabel *settingsText(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    QLabel *label = textLabel(text, font, colour, parent);
    label->setWordWrap(true);
    return label;
}

QLabel *settingsCaption(const QString &text, double points, QWidget *parent)
{
    return settingsText(text, systemFont(points, QFont::Normal), ViewEnvironment::palette(parent).muted, parent);
}

QWidget *settingsDivider(QWidget *parent)
{
    return new HorizontalDivider(parent);
}

} // namespace tavix
