#include "views/compose/ComposeAttachmentImport.h"

#include "views/compose/ComposeChipButton.h"

#include "core/model/AttachmentLimits.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/attachments/AttachmentPicker.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace tavix {

namespace {

const QString pastedPNGName = QStringLiteral("pasted-image.png");
const QString pngType = QStringLiteral("image/png");
const QString jpegType = QStringLiteral("image/jpeg");

AttachmentPicker::PickHandler appendTo(MailStore &store)
{
    return [guard = QPointer<MailStore>(&store)](QList<ComposeAttachment> attachments) {
        if (!guard)
            return;
        ComposeDraft draft = guard->composeDraft();
        const qsizetype before = draft.attachments.size();
        for (ComposeAttachment &attachment : attachments) {
            // Imports run side by side (a second drop while the first is read), so the draft may
            // have grown since this one was weighed against it.
            if (const auto refused = AttachmentLimits::validateTotal(draft.totalAttachmentBytes(), attachment.size())) {
                guard->setErrorMessage(*refused);
                continue;
            }
            draft.attachments.append(std::move(attachment));
        }
        if (draft.attachments.size() != before)
            guard->setComposeDraft(std::move(draft));
    };
}

AttachmentPicker::ErrorHandler reportTo(MailStore &store)
{
    return [guard = QPointer<MailStore>(&store)](const QString &sentence) {
        if (guard)
            guard->setErrorMessage(sentence);
    };
}

// Image data of a kind other than PNG or JPEG (TIFF, GIF, BMP, …) as PNG, so the name and type the
// attachment gets are true. Runs on a worker: decoding a large image takes a while.
struct ConvertedImage {
    QByteArray data;
    QString filename;
    QString mimeType;
};

ConvertedImage convertToPNG(const QByteArray &raw, const QString &rawType, QImage image)
{
    if (image.isNull() && !raw.isEmpty())
        image = QImage::fromData(raw);
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return {png, pastedPNGName, pngType};
    }
    // Bytes a decoder of this system could not read are no image; bytes of a kind it has no
    // decoder for (TIFF without the image-formats plugins) are kept under their own type rather
    // than lost, or named as something they are not.
    if (raw.isEmpty() || QImageReader::supportedMimeTypes().contains(rawType.toLatin1()))
        return {};
    const QString suffix = QMimeDatabase().mimeTypeForName(rawType).preferredSuffix();
    QString filename = QStringLiteral("pasted-image");
    if (!suffix.isEmpty())
        filename += QLatin1Char('.') + suffix;
    return {raw, filename, rawType};
}

QList<QUrl> localFiles(const QMimeData &data)
{
    QList<QUrl> files;
    if (!data.hasUrls())
        return files;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

// The first image kind offered other than PNG and JPEG, with its bytes.
std::pair<QString, QByteArray> otherImageData(const QMimeData &data)
{
    for (const QString &format : data.formats()) {
        if (!format.startsWith(QLatin1String("image/")) || format == pngType || format == jpegType)
            continue;
        QByteArray bytes = data.data(format);
        if (!bytes.isEmpty())
            return {format, bytes};
    }
    return {};
}

} // namespace

ComposeAttachButton::ComposeAttachButton(MailStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_button(new ComposeChipButton(QStringLiteral("paperclip"), this)), m_count(nullptr)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_button->setObjectName(QStringLiteral("attachFilesButton"));
    m_button->setToolTip(QStringLiteral("Attach files"));
    m_button->setAccessibleName(QStringLiteral("Attach files"));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    m_count = textLabel(QString(), systemFont(13, QFont::DemiBold), palette.accent, this);
    m_count->setObjectName(QStringLiteral("attachmentCount"));
    row->addWidget(m_count, 0, Qt::AlignVCenter);

    connect(m_button, &QToolButton::clicked, this, &ComposeAttachButton::pickAttachments);
    connect(&m_store, &MailState::composeDraftChanged, this, &ComposeAttachButton::updateCount);
    updateCount();
}

void ComposeAttachButton::pickAttachments()
{
    AttachmentPicker::pickAttachments(window(), m_store.composeDraft().totalAttachmentBytes(), appendTo(m_store),
                                      reportTo(m_store), this);
}

void ComposeAttachButton::updateCount()
{
    const qsizetype count = m_store.composeDraft().attachments.size();
    m_count->setText(QString::number(count));
    m_count->setVisible(count > 0);
}

void handleComposeDrop(MailStore &store, const QMimeData &data)
{
    handleComposeDrop(store, data, nullptr);
}

void handleComposeDrop(MailStore &store, const QMimeData &data, QObject *context)
{
    if (const QList<QUrl> files = localFiles(data); !files.isEmpty()) {
        importAttachmentURLs(store, files, context);
        return;
    }
    // An offer that delivers no bytes is passed over silently, as one that failed to load.
    if (data.hasFormat(pngType)) {
        if (const QByteArray png = data.data(pngType); !png.isEmpty())
            importAttachmentData(store, png, pastedPNGName, pngType);
        return;
    }
    if (data.hasFormat(jpegType)) {
        if (const QByteArray jpeg = data.data(jpegType); !jpeg.isEmpty())
            importAttachmentData(store, jpeg, QStringLiteral("pasted-image.jpg"), jpegType);
        return;
    }
    auto [rawType, raw] = otherImageData(data);
    QImage image;
    if (raw.isEmpty() && data.hasImage())
        image = qvariant_cast<QImage>(data.imageData());
    if (raw.isEmpty() && image.isNull())
        return;
    if (raw.size() > AttachmentLimits::perFileCap) {
        // Refused for its size before a decoder spends memory on it.
        importAttachmentData(store, raw, pastedPNGName, pngType);
        return;
    }
    auto *watcher = new QFutureWatcher<ConvertedImage>(context ? context : &store);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, guard = QPointer<MailStore>(&store)] {
        const ConvertedImage converted = watcher->result();
        watcher->deleteLater();
        if (guard && !converted.data.isEmpty())
            importAttachmentData(*guard, converted.data, converted.filename, converted.mimeType);
    });
    watcher->setFuture(QtConcurrent::run(&convertToPNG, raw, rawType, image));
}

bool carriesAttachments(const QMimeData &data)
{
    if (!localFiles(data).isEmpty() || data.hasImage())
        return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.cbegin(), formats.cend(),
                       [](const QString &format) { return format.startsWith(QLatin1String("image/")); });
}

void importAttachmentURLs(MailStore &store, const QList<QUrl> &urls, QObject *context)
{
    AttachmentPicker::importURLs(urls, store.composeDraft().totalAttachmentBytes(), appendTo(store), reportTo(store),
                                 context ? context : &store);
}

void importAttachmentData(MailStore &store, const QByteArray &data, const QString &filename, const QString &mimeType)
{
    AttachmentPicker::importData(data, filename, mimeType, store.composeDraft().totalAttachmentBytes(), appendTo(store),
                                 reportTo(store));
}

} // namespace tavix
