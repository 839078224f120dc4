#include "views/attachments/AttachmentListView.h"

#include "theme/ThemePalette.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

// One file's row on a softly filled rounded rectangle.
class AttachmentRow : public QWidget {
public:
    AttachmentRow(const MailAttachment &attachment, QWidget *parent) : QWidget(parent)
    {
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        row->addWidget(symbolLabel(QStringLiteral("doc"), 13, palette.accent, this));
        auto *name = textLabel(attachment.filename, systemFont(13, QFont::Medium), palette.text, this);
        name->setObjectName(QStringLiteral("attachmentName"));
        row->addWidget(name, 1);
        row->addWidget(textLabel(QLocale().formattedDataSize(attachment.size), systemFont(12, QFont::Normal),
                                  palette.muted, this));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).elevated, 0.8));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

QLabel *AttachmentListView::caption(QWidget *parent)
{
    return textLabel(QStringLiteral("Attachments"), systemFont(12, QFont::DemiBold), ViewEnvironment::palette(parent).muted,
                     parent);
}

AttachmentListView::AttachmentListView(QString messageId, const QList<MailAttachment> &attachments, QWidget *parent)
    : QWidget(parent), m_messageId(std::move(messageId))
{
    setObjectName(QStringLiteral("attachmentList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(caption(this));
    for (const MailAttachment &attachment : attachments)
        column->addWidget(new AttachmentRow(attachment, this));
}

} // namespace tavix
