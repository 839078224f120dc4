#include "views/attachments/AttachmentPicker.h"

#include "core/model/AttachmentLimits.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeType>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace tavix::AttachmentPicker {

namespace {

QString typeSentence(const QString &filename)
{
    return filename + QStringLiteral(" type is not supported.");
}

QStringList dialogChooser(QWidget *parent, const QString &message)
{
    QFileDialog dialog(parent);
    // The dialog has no line for a message, so it goes where a title would be.
    dialog.setWindowTitle(message);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Where a person keeps their files; the working folder of a program started from a launcher is "/".
    dialog.setDirectory(QDir::homePath());
    QStringList types;
    for (const QMimeType &type : AttachmentLimits::pickableTypes())
        types.append(type.name());
    dialog.setMimeTypeFilters(types);
    // Every file can be chosen; the type is judged after the choice, with a sentence.
    dialog.selectMimeTypeFilter(QStringLiteral("application/octet-stream"));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

// The whole file, read into one buffer of the size the file system gave. A file that grew since
// it was weighed is read on, but never past one byte over the cap, which is enough to refuse it.
std::optional<QByteArray> readFile(const QString &path, qint64 weighed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data(qsizetype(weighed), Qt::Uninitialized);
    qint64 got = 0;
    while (got < weighed) {
        const qint64 read = file.read(data.data() + got, weighed - got);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        got += read;
    }
    data.truncate(qsizetype(got));
    std::array<char, 65536> buffer{};
    while (data.size() <= AttachmentLimits::perFileCap) {
        const qint64 wanted = std::min<qint64>(qint64(buffer.size()), AttachmentLimits::perFileCap + 1 - data.size());
        const qint64 read = file.read(buffer.data(), wanted);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        data.append(buffer.data(), qsizetype(read));
    }
    return data;
}

struct FileImport {
    QStringList errors;
    QList<ComposeAttachment> accepted;
};

// Runs on a worker: only the file system and the pure caps, nothing of the main thread.
FileImport importFiles(const QStringList &paths, qint64 existingBytes)
{
    FileImport result;
    qint64 runningTotal = existingBytes;
    const ErrorHandler collect = [&result](const QString &sentence) { result.errors.append(sentence); };
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        const QString filename = info.fileName();
        const QString mimeType = AttachmentLimits::mimeType(filename);
        // The same tests as makeAttachment, first on the size the file system gives, so a file
        // of gigabytes is refused without a byte of it read.
        if (const auto refused = AttachmentLimits::validateFileSize(info.size(), filename)) {
            collect(*refused);
            continue;
        }
        if (const auto refused = AttachmentLimits::validateTotal(runningTotal, info.size())) {
            collect(*refused);
            continue;
        }
        if (!AttachmentLimits::isAllowed(mimeType)) {
            collect(typeSentence(filename));
            continue;
        }
        const std::optional<QByteArray> data = readFile(path, info.size());
        if (!data)
            continue;
        if (auto attachment = makeAttachment(*data, filename, mimeType, runningTotal, collect)) {
            runningTotal += attachment->size();
            result.accepted.append(std::move(*attachment));
        }
    }
    return result;
}

} // namespace

Chooser &chooser()
{
    static Chooser installed = &dialogChooser;
    return installed;
}

QString panelMessage()
{
    return QStringLiteral("Attach images or files (max ") + AttachmentLimits::formattedSize(AttachmentLimits::perFileCap)
        + QStringLiteral(" each)");
}

void pickAttachments(QWidget *parent, qint64 existingBytes, PickHandler onPick, ErrorHandler onError, QObject *context)
{
    const QStringList paths = chooser() ? chooser()(parent, panelMessage()) : dialogChooser(parent, panelMessage());
    if (paths.isEmpty())
        return;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    importURLs(urls, existingBytes, std::move(onPick), std::move(onError), context);
}

void importURLs(const QList<QUrl> &urls, qint64 existingBytes, PickHandler onPick, ErrorHandler onError,
                QObject *context)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return;
    // Owned by the context, so a context destroyed meanwhile takes the callbacks with it; the
    // worker's result is then dropped.
    auto *watcher = new QFutureWatcher<FileImport>(context ? context : QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, onPick = std::move(onPick), onError = std::move(onError)] {
                         const FileImport result = watcher->result();
                         watcher->deleteLater();
                         for (const QString &sentence : result.errors)
                             onError(sentence);
                         if (!result.accepted.isEmpty())
                             onPick(result.accepted);
                     });
    watcher->setFuture(QtConcurrent::run(&importFiles, paths, existingBytes));
}

void importData(const QByteArray &data, const QString &filename, const QString &mimeType, qint64 existingBytes,
                const PickHandler &onPick, const ErrorHandler &onError)
{
    if (auto attachment = makeAttachment(data, filename, mimeType, existingBytes, onError))
        onPick({std::move(*attachment)});
}

std::optional<ComposeAttachment> makeAttachment(const QByteArray &data, const QString &filename,
                                                const QString &mimeType, qint64 runningTotal,
                                                const ErrorHandler &onError)
{
    if (const auto refused = AttachmentLimits::validateFile(data, filename)) {
        onError(*refused);
        return std::nullopt;
    }
    if (const auto refused = AttachmentLimits::validateTotal(runningTotal, data.size())) {
        onError(*refused);
        return std::nullopt;
    }
    if (!AttachmentLimits::isAllowed(mimeType)) {
        onError(typeSentence(filename));
        return std::nullopt;
    }
    return ComposeAttachment{.id = QUuid::createUuid(), .filename = filename, .mimeType = mimeType, .data = data};
}

} // namespace tavix::AttachmentPicker
