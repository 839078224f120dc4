#include "views/attachments/AttachmentListView.h"

#include "core/model/AttachmentLimits.h"
#include "core/store/AttachmentStore.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "theme/ThemePalette.h"
#include "views/attachments/AttachmentRisk.h"
#include "views/attachments/QuickLookCoordinator.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/pdf/PDFController.h"

#include <QApplication>
#include <QBuffer>
#include <QCache>
#include <QDesktopServices>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tavix {

namespace {

constexpr int thumbnailSide = 44;

AttachmentListView::SaveLocationChooser &saveLocationChooser()
{
    static AttachmentListView::SaveLocationChooser chooser;
    return chooser;
}

AttachmentListView::FolderChooser &folderChooser()
{
    static AttachmentListView::FolderChooser chooser;
    return chooser;
}

AttachmentListView::FileOpener &fileOpener()
{
    static AttachmentListView::FileOpener opener;
    return opener;
}

void listToast(const QString &message, const QString &symbol, bool isError)
{
    ToastCenter::shared().show(message, symbol, std::nullopt, ToastCenter::ordinarySeconds, isError);
}

// Whole or not at all: a failed overwrite keeps the file that was there. Never executable.
bool saveWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QFile::setPermissions(path, QFile::permissions(path)
                                    & ~(QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther | QFileDevice::ExeUser));
    return true;
}

QString thumbnailKey(const QString &messageId, const QString &attachmentId)
{
    return messageId + QChar(0) + attachmentId;
}

// Decoded pictures, small: 44 points at up to three device pixels each.
QCache<QString, QImage> &thumbnailCache()
{
    static QCache<QString, QImage> cache(1000);
    return cache;
}

QSet<QString> &thumbnailsLoading()
{
    static QSet<QString> loading;
    return loading;
}

// Runs on a worker: the picture decoded at the size it is shown, never whole.
QImage decodeThumbnail(const QString &messageId, const QString &attachmentId, int side)
{
    const std::optional<QByteArray> bytes = AttachmentStore::load(messageId, attachmentId);
    if (!bytes)
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // Scaled to fill the square; the frame crops the rest.
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    }
    return reader.read();
}

bool isPDF(const MailAttachment &attachment)
{
    return attachment.mimeType.toLower().contains(QStringLiteral("pdf"))
           || attachment.filename.toLower().endsWith(QStringLiteral(".pdf"));
}

QString iconName(const MailAttachment &attachment)
{
    if (attachment.mimeType.contains(QStringLiteral("pdf")))
        return QStringLiteral("doc.richtext.fill");
    if (attachment.isImage())
        return QStringLiteral("photo.fill");
    return QStringLiteral("paperclip");
}

// One file's row on a softly filled rounded rectangle.
class AttachmentRow : public QWidget {
public:
    AttachmentRow(QString messageId, MailAttachment attachment, QWidget *parent)
        : QWidget(parent), m_messageId(std::move(messageId)), m_attachment(std::move(attachment))
    {
        setObjectName(QStringLiteral("attachmentRow"));
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(10);
        row->addSpacing(thumbnailSide);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = textLabel(AttachmentExport::withoutInvisibleControls(m_attachment.filename), systemFont(12, QFont::Medium), palette.text, this);
        name->setObjectName(QStringLiteral("attachmentName"));
        texts->addWidget(name);
        texts->addWidget(textLabel(AttachmentLimits::formattedSize(m_attachment.size), systemFont(11, QFont::Normal),
                                   palette.muted, this));
        row->addLayout(texts, 1);

        auto *save = new QToolButton(this);
        save->setObjectName(QStringLiteral("attachmentSave"));
        save->setIcon(symbolIcon(QStringLiteral("square.and.arrow.down"), palette.text));
        save->setToolTip(QStringLiteral("Save to\u2026"));
        connect(save, &QToolButton::clicked, this, [this] { saveAttachment(); });
        row->addWidget(save);
        if (AttachmentExport::canQuickLook(m_attachment.filename, m_attachment.mimeType)) {
            auto *look = new QToolButton(this);
            look->setObjectName(QStringLiteral("attachmentQuickLook"));
            look->setIcon(symbolIcon(QStringLiteral("eye"), palette.text));
            look->setToolTip(QStringLiteral("Preview"));
            connect(look, &QToolButton::clicked, this, [this] { previewAttachment(); });
            row->addWidget(look);
        }
        if (isPDF(m_attachment)) {
            auto *view = new QPushButton(QStringLiteral("View"), this);
            view->setObjectName(QStringLiteral("attachmentView"));
            view->setToolTip(QStringLiteral("View & mark up in Tavix Mail"));
            connect(view, &QPushButton::clicked, this,
                    [this] { PDFController::shared().open(m_messageId, m_attachment); });
            row->addWidget(view);
        }
        auto *open = new QPushButton(QStringLiteral("Open"), this);
        open->setObjectName(QStringLiteral("attachmentOpen"));
        connect(open, &QPushButton::clicked, this, [this] { openAttachment(); });
        row->addWidget(open);

        if (m_attachment.isImage())
            loadThumbnail();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.elevated, 0.55));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        const QRectF frame(8, (height() - thumbnailSide) / 2.0, thumbnailSide, thumbnailSide);
        QPainterPath clip;
        clip.addRoundedRect(frame, 8, 8);
        painter.setClipPath(clip);
        const QImage thumbnail = m_attachment.isImage()
                                     ? AttachmentListView::cachedThumbnail(m_messageId, m_attachment.id)
                                     : QImage();
        if (!thumbnail.isNull()) {
            const QSizeF shown = QSizeF(thumbnail.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(QRectF(frame.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), thumbnail);
        } else {
            painter.fillRect(frame, withOpacity(palette.accent, 0.12));
            paintSymbolIcon(painter, frame.adjusted(12, 12, -12, -12), iconName(m_attachment), palette.accent);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
        QWidget::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // A file that can run code never leaves by a drag: the drop gives no chance to ask.
        const AttachmentRisk risk = attachmentRisk(m_attachment.filename);
        if (risk != AttachmentRisk::none) {
            listToast(attachmentRiskSentence(risk, m_attachment.filename), QStringLiteral("exclamationmark.triangle.fill"), true);
            return;
        }
        auto *mime = new QMimeData;
        if (const std::optional<QUrl> file = AttachmentExport::materialize(m_messageId, m_attachment);
            file && attachmentRisk(m_attachment.filename, file->toLocalFile()) == AttachmentRisk::none)
            mime->setUrls({*file});
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
    }

private:
    void loadThumbnail()
    {
        const QString key = thumbnailKey(m_messageId, m_attachment.id);
        if (thumbnailCache().contains(key) || thumbnailsLoading().contains(key))
            return;
        thumbnailsLoading().insert(key);
        const int side = int(std::ceil(thumbnailSide * std::max(1.0, devicePixelRatioF())));
        auto *watcher = new QFutureWatcher<QImage>(qApp);
        QPointer<AttachmentRow> self(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, qApp, [watcher, key, self] {
            thumbnailsLoading().remove(key);
            const QImage image = watcher->result();
            watcher->deleteLater();
            thumbnailCache().insert(key, new QImage(image), 1);
            if (self)
                self->update();
        });
        watcher->setFuture(QtConcurrent::run(&decodeThumbnail, m_messageId, m_attachment.id, side));
    }

    void saveAttachment()
    {
        const QString suggested = AttachmentExport::sanitize(m_attachment.filename);
        std::optional<QString> path;
        if (const auto &chooser = saveLocationChooser()) {
            path = chooser(this, suggested);
        } else {
            const QString chosen = QFileDialog::getSaveFileName(this, QString(), suggested);
            if (!chosen.isEmpty())
                path = chosen;
        }
        if (!path || path->isEmpty())
            return;
        const std::optional<QByteArray> bytes = AttachmentStore::load(m_messageId, m_attachment.id);
        if (!bytes)
            return;
        QString error;
        if (!saveWhole(*path, *bytes, &error))
            listToast(QStringLiteral("Save failed: ") + error, QStringLiteral("exclamationmark.triangle.fill"), true);
    }

    void previewAttachment()
    {
        if (!tavix::previewAttachment(m_messageId, m_attachment, this))
            listToast(QStringLiteral("Could not open this attachment"), QStringLiteral("exclamationmark.triangle.fill"), true);
    }

    void openAttachment()
    {
        const std::optional<QUrl> file = AttachmentExport::materialize(m_messageId, m_attachment);
        if (!file) {
            listToast(QStringLiteral("Could not open this attachment"), QStringLiteral("exclamationmark.triangle.fill"), true);
            return;
        }
        AttachmentExport::quarantine(*file);
        const QUrl url = *file;
        confirmRiskyAttachment(attachmentRisk(m_attachment.filename, url.toLocalFile()), m_attachment.filename, this, [url] {
            if (const auto &opener = fileOpener())
                opener(url);
            else
                QDesktopServices::openUrl(url);
        });
    }

    QString m_messageId;
    MailAttachment m_attachment;
    QPoint m_pressAt;
};

} // namespace

void AttachmentListView::setSaveLocationChooser(SaveLocationChooser chooser)
{
    saveLocationChooser() = std::move(chooser);
}

void AttachmentListView::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void AttachmentListView::setFileOpener(FileOpener opener)
{
    fileOpener() = std::move(opener);
}

QImage AttachmentListView::cachedThumbnail(const QString &messageId, const QString &attachmentId)
{
    const QImage *image = thumbnailCache().object(thumbnailKey(messageId, attachmentId));
    return image ? *image : QImage();
}

QLabel *AttachmentListView::caption(QWidget *parent)
{
    return textLabel(QStringLiteral("Attachments"), systemFont(12, QFont::DemiBold), ViewEnvironment::palette(parent).muted,
                     parent);
}

AttachmentListView::AttachmentListView(QString messageId, const QList<MailAttachment> &attachments, QWidget *parent)
    : QWidget(parent), m_messageId(std::move(messageId)), m_attachments(attachments)
{
    setObjectName(QStringLiteral("attachmentList"));
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(caption(this));
    header->addStretch(1);
    if (attachments.size() >= 2) {
        auto *saveAll = new QToolButton(this);
        saveAll->setObjectName(QStringLiteral("attachmentSaveAll"));
        saveAll->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        saveAll->setAutoRaise(true);
        saveAll->setText(QStringLiteral("Save All"));
        saveAll->setFont(systemFont(11, QFont::Medium));
        saveAll->setIcon(symbolIcon(QStringLiteral("square.and.arrow.down.on.square"), palette.accent));
        saveAll->setToolTip(QStringLiteral("Save all attachments to a folder"));
        QPalette colours = saveAll->palette();
        colours.setColor(QPalette::ButtonText, palette.accent);
        saveAll->setPalette(colours);
        connect(saveAll, &QToolButton::clicked, this, &AttachmentListView::saveAll);
        header->addWidget(saveAll);
    }
    column->addLayout(header);
    for (const MailAttachment &attachment : attachments)
        column->addWidget(new AttachmentRow(m_messageId, attachment, this));
}

void AttachmentListView::saveAll()
{
    const QString message = QStringLiteral("Choose a folder to save ") + QString::number(m_attachments.size())
                            + QStringLiteral(" attachments");
    std::optional<QString> folder;
    if (const auto &chooser = folderChooser()) {
        folder = chooser(this, message);
    } else {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save Here"));
        dialog.setWindowTitle(message);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = dialog.selectedFiles().first();
    }
    if (!folder || folder->isEmpty())
        return;
    int saved = 0;
    int failed = 0;
    for (const MailAttachment &attachment : std::as_const(m_attachments)) {
        const std::optional<QByteArray> bytes = AttachmentStore::load(m_messageId, attachment.id);
        if (!bytes) {
            ++failed;
            continue;
        }
        const QUrl target = AttachmentExport::uniqueURL(*folder, attachment.filename);
        if (saveWhole(target.toLocalFile(), *bytes, nullptr))
            ++saved;
        else
            ++failed;
    }
    if (failed > 0) {
        listToast(QStringLiteral("Saved ") + QString::number(saved) + QStringLiteral(". ") + QString::number(failed)
                      + QStringLiteral(" could not be saved."),
                  QStringLiteral("exclamationmark.triangle.fill"), true);
    } else {
        listToast(QStringLiteral("Saved ") + QString::number(saved) + (saved == 1 ? QStringLiteral(" attachment") : QStringLiteral(" attachments")),
                  QStringLiteral("square.and.arrow.down"), false);
    }
}

} // namespace tavix
