#include "views/attachments/ComposeAttachmentsStrip.h"

#include "core/model/AttachmentLimits.h"
#include "platform/BrowserOpener.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tavix {

namespace {

QString colourRule(const QColor &colour)
{
    return QStringLiteral("color: %1; border: none; background: transparent;").arg(colour.name(QColor::HexArgb));
}

QToolButton *glyphButton(const QString &symbol, const QString &help, const QFont &font, const QColor &colour,
                         QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(int(symbolSide(font)), int(symbolSide(font))));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFont(font);
    button->setAutoRaise(true);
    button->setCursor(Qt::ArrowCursor);
    button->setStyleSheet(colourRule(colour));
    return button;
}

// Exports the bytes and marks the file, on a worker: an attachment may be 25 MiB.
std::optional<QUrl> exportForPreview(const ComposeAttachment &attachment)
{
    const auto url = AttachmentExport::materializeComposePreview(attachment.id, attachment.filename, attachment.data);
    if (url)
        AttachmentExport::quarantine(*url);
    return url;
}

void showPreviewFailure()
{
    ToastCenter::shared().show(QStringLiteral("Could not preview this attachment"),
                               QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                               ToastCenter::ordinarySeconds, true);
}

// One attachment on a capsule: kind icon, name, size, preview (when a viewer can show it), remove.
class ComposeAttachmentChip : public QWidget {
public:
    ComposeAttachmentChip(ComposeAttachment attachment, std::function<void()> onRemove, QWidget *parent)
        : QWidget(parent), m_attachment(std::move(attachment))
    {
        setObjectName(QStringLiteral("composeAttachmentChip"));
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        row->addWidget(symbolLabel(m_attachment.isImage() ? QStringLiteral("photo") : QStringLiteral("doc.fill"), 11,
                                   palette.text, this));
        auto *name = textLabel(AttachmentExport::withoutInvisibleControls(m_attachment.filename), systemFont(11, QFont::Medium), palette.text, this);
        name->setObjectName(QStringLiteral("attachmentName"));
        row->addWidget(name);
        auto *size = textLabel(AttachmentLimits::formattedSize(m_attachment.size()), systemFont(10, QFont::Normal),
                               palette.muted, this);
        size->setObjectName(QStringLiteral("attachmentSize"));
        row->addWidget(size);
        if (canPreview()) {
            auto *preview = glyphButton(QStringLiteral("eye"), QStringLiteral("Preview"), systemFont(12, QFont::DemiBold),
                                        palette.accent, this);
            QObject::connect(preview, &QToolButton::clicked, this, [this] { previewAttachment(); });
            row->addWidget(preview);
        }
        auto *remove = glyphButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Remove"),
                                   systemFont(12, QFont::Normal), palette.muted, this);
        // Queued: removing rebuilds the strip, which deletes this chip and the button being clicked.
        QObject::connect(remove, &QToolButton::clicked, this, std::move(onRemove), Qt::QueuedConnection);
        row->addWidget(remove);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).elevated, 0.8));
        const QRectF bounds(rect());
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    }

private:
    bool canPreview() const
    {
        return !m_attachment.data.isEmpty() && AttachmentExport::canPreview(m_attachment.filename, m_attachment.mimeType);
    }

    // The desktop's default viewer opens the exported, marked copy. A chip removed while the copy
    // is written opens nothing.
    void previewAttachment()
    {
        auto *watcher = new QFutureWatcher<std::optional<QUrl>>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [watcher] {
            const std::optional<QUrl> url = watcher->result();
            watcher->deleteLater();
            if (!url || !BrowserOpener::open(*url))
                showPreviewFailure();
        });
        watcher->setFuture(QtConcurrent::run(&exportForPreview, m_attachment));
    }

    ComposeAttachment m_attachment;
};

} // namespace

ComposeAttachmentsStrip::ComposeAttachmentsStrip(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_scroll(new QScrollArea(this)), m_row(new QWidget(this)), m_chips(new QHBoxLayout(m_row))
{
    setObjectName(QStringLiteral("composeAttachmentsStrip"));
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette colours = divider->palette();
    colours.setColor(QPalette::Window, withOpacity(palette.border, 0.25));
    divider->setPalette(colours);
    column->addWidget(divider);

    QScrollArea *scroll = m_scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    m_chips->setContentsMargins(20, 8, 20, 8);
    m_chips->setSpacing(8);
    m_chips->addStretch(1);
    scroll->setWidget(m_row);
    column->addWidget(scroll);

    connect(&m_store, &MailState::composeDraftChanged, this, &ComposeAttachmentsStrip::reload);
    reload();
}

QList<QWidget *> ComposeAttachmentsStrip::chips() const
{
    QList<QWidget *> found;
    for (int i = 0; i < m_chips->count(); ++i) {
        if (QWidget *chip = m_chips->itemAt(i)->widget())
            found.append(chip);
    }
    return found;
}

void ComposeAttachmentsStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ViewEnvironment::palette(this).surface, 0.55));
}

void ComposeAttachmentsStrip::reload()
{
    const QList<ComposeAttachment> &attachments = m_store.composeDraft().attachments;
    QList<Shown> shown;
    shown.reserve(attachments.size());
    for (const ComposeAttachment &attachment : attachments)
        shown.append({attachment.id, attachment.filename, attachment.mimeType, attachment.size()});
    if (shown == m_shown)
        return;
    m_shown = shown;

    for (QWidget *chip : chips()) {
        m_chips->removeWidget(chip);
        delete chip;
    }
    int position = 0;
    for (const ComposeAttachment &attachment : attachments) {
        const QUuid id = attachment.id;
        m_chips->insertWidget(position++, new ComposeAttachmentChip(attachment, [this, id] { remove(id); }, m_row));
    }
    const int height = m_row->sizeHint().height();
    m_scroll->setFixedHeight(height); // one row of chips, never a vertical scroll
}

void ComposeAttachmentsStrip::remove(const QUuid &id)
{
    ComposeDraft draft = m_store.composeDraft();
    draft.attachments.removeIf([&id](const ComposeAttachment &attachment) { return attachment.id == id; });
    m_store.setComposeDraft(std::move(draft));
}

} // namespace tavix
