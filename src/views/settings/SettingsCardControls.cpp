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
class SwitchBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int textWidth = text().isEmpty() ? 0 : labelGap + metrics.horizontalAdvance(text());
        return QSize(trackWidth + textWidth + 2, qMax(trackHeight, metrics.height()) + 4);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint &point) const override
    {
        return point.x() <= sizeHint().width() && rect().contains(point);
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
                             Qt::AlignLeft | Qt::AlignVCenter, text());
        }
    }

private:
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
    layout->setAlignment(Qt::AlignTop);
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
