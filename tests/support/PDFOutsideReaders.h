#pragma once

// A saved PDF as programs that are not ours read it: qpdf checks its structure and lists the
// annotations of a page, poppler's pdftoppm draws a page. What these see is what another reader
// shows the person the file was sent to.

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavix::test {

// A PDF with real text to mark up: one line of `lines[i]` at each of `tops` on a margin-less first
// page of `page` points (18-point text, 24 points high, from x 60), and `secondPage` on a second.
inline QByteArray textPDF(QSizeF page, const QList<double> &tops, const QStringList &lines, const QString &secondPage)
{
    constexpr double height = 24;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(page, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 18));
    for (qsizetype i = 0; i < tops.size() && i < lines.size(); ++i)
        painter.drawText(QRectF(60, tops[i], 480, height), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    writer.newPage();
    painter.drawText(QRectF(60, 100, 480, height), secondPage);
    painter.end();
    return bytes;
}

struct OutsideAnnotation {
    QString subtype;       // "/Highlight", "/Ink" ...
    bool hasAppearance = false; // a normal appearance stream, so every reader draws it
};

// `qpdf --check`: empty when the file is sound, else what qpdf said.
inline QString qpdfProblems(const QString &path)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (!qpdf.waitForFinished(20000))
        return QStringLiteral("qpdf did not finish");
    if (qpdf.exitStatus() == QProcess::NormalExit && qpdf.exitCode() == 0)
        return {};
    return QString::fromUtf8(qpdf.readAllStandardOutput() + qpdf.readAllStandardError());
}

// The annotations of a page (counted from 0) as `qpdf --json` reads them from the file.
inline QList<OutsideAnnotation> qpdfAnnotations(const QString &path, int page)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), path});
    if (!qpdf.waitForFinished(20000))
        return {};
    const QJsonObject json = QJsonDocument::fromJson(qpdf.readAllStandardOutput()).object();
    const QJsonObject objects = json[QStringLiteral("qpdf")].toArray().at(1).toObject();
    const auto value = [&](const QString &ref) {
        const QJsonObject object = objects[QStringLiteral("obj:") + ref].toObject();
        return object.contains(QStringLiteral("value"))
                   ? object[QStringLiteral("value")].toObject()
                   : object[QStringLiteral("stream")].toObject()[QStringLiteral("dict")].toObject();
    };
    const QString pageRef = json[QStringLiteral("pages")].toArray().at(page).toObject()[QStringLiteral("object")].toString();
    const QJsonValue annots = value(pageRef)[QStringLiteral("/Annots")];
    const QJsonArray refs = annots.isString()
                                ? objects[QStringLiteral("obj:") + annots.toString()].toObject()[QStringLiteral("value")].toArray()
                                : annots.toArray();
    QList<OutsideAnnotation> found;
    for (const QJsonValue &ref : refs) {
        const QJsonObject annotation = ref.isString() ? value(ref.toString()) : ref.toObject();
        const QJsonObject ap = annotation[QStringLiteral("/AP")].isString() ? value(annotation[QStringLiteral("/AP")].toString())
                                                                            : annotation[QStringLiteral("/AP")].toObject();
        found.append({annotation[QStringLiteral("/Subtype")].toString(), ap.contains(QStringLiteral("/N"))});
    }
    return found;
}

inline QStringList qpdfAnnotationSubtypes(const QString &path, int page)
{
    QStringList subtypes;
    for (const OutsideAnnotation &annotation : qpdfAnnotations(path, page))
        subtypes.append(annotation.subtype);
    return subtypes;
}

// The first page drawn by pdftoppm at 72 dpi (a pixel per point), into `scratchFolder`; a null
// image when it could not be drawn.
inline QImage pdftoppmFirstPage(const QString &path, const QString &scratchFolder)
{
    const QString prefix = QDir(scratchFolder).filePath(QStringLiteral("page"));
    QProcess tool;
    tool.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QStringLiteral("1"),
                                            QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), path, prefix});
    if (!tool.waitForFinished(20000))
        return {};
    QDir dir(scratchFolder);
    const QStringList pages = dir.entryList({QStringLiteral("page*.png")});
    return pages.isEmpty() ? QImage() : QImage(dir.filePath(pages.first())).convertToFormat(QImage::Format_RGB32);
}

} // namespace tavix::test
