#include "views/attachments/ReadableDocument.h"

#include "views/kit/ViewEnvironment.h"

#include <QFileInfo>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace tavix::ReadableDocument {

namespace {

double runSize(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
        return format.fontPointSize();
    // The program's own fonts name their size in pixels, one to a point.
    if (format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) > 0)
        return format.intProperty(QTextFormat::FontPixelSize);
    return unsizedPointSize;
}

// Every run of characters in the document, block by block.
template<typename Visit>
void forEachFragment(const QTextDocument &document, Visit visit)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                visit(fragment);
        }
    }
}

} // namespace

bool canRead(const QString &filename)
{
    static const QStringList readable{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("rtf"),
                                      QStringLiteral("txt"), QStringLiteral("csv"),  QStringLiteral("tsv")};
    return readable.contains(QFileInfo(filename).suffix().toLower());
}

QFont scaledFont(const QFont &font, double size)
{
    QFont scaled = systemFont(size, font.bold() ? QFont::Bold : QFont::Normal);
    scaled.setItalic(font.italic());
    return scaled;
}

std::unique_ptr<QTextDocument> enlarged(const QTextDocument &document)
{
    std::unique_ptr<QTextDocument> copy(document.clone());
    if (copy->characterCount() <= 1)
        return copy;

    // Characters per size; on a tie the smaller size counts as the body, so headings that happen
    // to be as long as the text never shrink the text below them.
    QMap<double, qsizetype> tally;
    forEachFragment(*copy, [&](const QTextFragment &fragment) { tally[runSize(fragment.charFormat())] += fragment.length(); });
    double body = unsizedPointSize;
    qsizetype most = -1;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            body = it.key();
        }
    }
    const double factor = body > 0 ? bodyPointSize / body : 1;

    // Formats are changed after the walk: changing them during it would split the runs walked.
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes;
    forEachFragment(*copy, [&](const QTextFragment &fragment) {
        const QTextCharFormat format = fragment.charFormat();
        QFont font = format.font();
        const double size = runSize(format);
        // Halves away from zero at one decimal, then never below the body size.
        const double scaled = std::max(bodyPointSize, std::round(factor * size * 10) / 10);
        font.setPointSizeF(size);
        QTextCharFormat changed;
        changed.setFont(scaledFont(font, scaled));
        changes.append({fragment.position(), fragment.length(), changed});
    });
    QTextCursor cursor(copy.get());
    for (const Change &change : changes) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change.format);
    }

    for (QTextBlock block = copy->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const bool extraSpacing = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight;
        const double lineSpacing = extraSpacing ? format.lineHeight() : 0;
        format.setLineHeight(std::max(4.0, lineSpacing), QTextBlockFormat::LineDistanceHeight);
        format.setBottomMargin(std::max(8.0, format.bottomMargin()));
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(format);
    }
    return copy;
}

} // namespace tavix::ReadableDocument
