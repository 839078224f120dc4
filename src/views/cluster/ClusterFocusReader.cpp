#include "views/cluster/ClusterFocusReader.h"

#include "core/text/MessageRowText.h"
#include "services/assistant/TarnBotController.h"
#include "services/store/MailStore.h"
#include "views/cluster/ClusterAccountColumn.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/TarnBotReadingOverlay.h"
#include "views/reading/MessageDetailPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavix {

namespace {

class Dot : public QWidget {
public:
    explicit Dot(QWidget *parent) : QWidget(parent) { setFixedSize(10, 10); }
    QColor colour;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(rect()));
    }
};

// The title: one line that gives way with an ellipsis.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

} // namespace

ClusterFocusReader::ClusterFocusReader(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("clusterFocusReader"));
    auto *column = new QVBoxLayout(this);
    // The panel stays inside the card's rounded border.
    column->setContentsMargins(1, 1, 1, 6);
    column->setSpacing(0);

    m_band = new QWidget(this);
    auto *row = new QHBoxLayout(m_band);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);
    m_dot = new Dot(m_band);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_caption = new QLabel(QStringLiteral("Focus reader"), m_band);
    m_caption->setFont(systemFont(11, QFont::DemiBold));
    m_title = new ElidingLabel(m_band);
    m_title->setObjectName(QStringLiteral("focusReaderTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(14, QFont::DemiBold));
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_caption);
    texts->addWidget(m_title);
    row->addLayout(texts, 1);
    m_close = new TavixToolbarButton(QStringLiteral("Close"), QStringLiteral("xmark"), {}, [this] {
        m_store.setClusterExpandedMessageId(std::nullopt);
        m_store.setSelectedMessageId(std::nullopt);
    }, m_band);
    m_close->setObjectName(QStringLiteral("focusReaderClose"));
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addWidget(m_band);

    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("focusReaderDivider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_panel = new MessageDetailPanel(store, this);
    column->addWidget(m_panel, 1);
    applyColours();
    // The review panel comes in over the open message here too.
    new TarnBotReadingOverlay(store, TarnBotController::shared(), this);
}

QColor ClusterFocusReader::dotColour() const
{
    return m_account ? clusterAccountColour(*m_account) : ViewEnvironment::palette(this).accent;
}

void ClusterFocusReader::setMessage(const MailMessage &message, const std::optional<MailAccount> &account)
{
    m_account = account;
    const QString name = account ? account->displayName : QStringLiteral("Account");
    m_title->setText(name + QStringLiteral(" · ") + emailTitle(message));
    static_cast<Dot *>(m_dot)->colour = dotColour();
    m_dot->update();
    if (!m_panel->message() || *m_panel->message() != message)
        m_panel->setMessage(message);
}

void ClusterFocusReader::refreshAttachments()
{
    m_panel->refreshAttachments();
}

void ClusterFocusReader::restyle()
{
    applyColours();
    m_panel->redraw();
    update();
}

void ClusterFocusReader::applyColours()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    setClusterLabelColour(m_caption, palette.muted);
    setClusterLabelColour(m_title, palette.text);
    static_cast<Dot *>(m_dot)->colour = dotColour();
}

void ClusterFocusReader::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette.background);
    QPainterPath band;
    band.addRect(QRectF(0, 0, width(), m_band->geometry().bottom() + 1));
    painter.fillPath(shape.intersected(band), withOpacity(palette.surface, 0.95));
    painter.fillRect(QRectF(frame.left(), m_band->geometry().bottom() + 1, frame.width(), 1), withOpacity(palette.border, 0.35));
    painter.setPen(QPen(withOpacity(palette.border, 0.35), 1));
    painter.drawPath(shape);
}

} // namespace tavix
