#include "core/richtext/RTFWriter.h"

#include "core/richtext/RTFReader.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>

namespace tavix::RTFWriter {

namespace {

struct RunState {
    int font = -1;
    int halfPoints = -1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int color = 0;

    friend bool operator==(const RunState &, const RunState &) = default;
};

struct EncodedImage {
    QByteArray data{};
    QByteArray format{}; // "png", "jpeg", ...
    QSize pixels{};
};

class Writer {
public:
    Writer(const QTextDocument &document, Images images)
        : m_document(document)
        , m_images(images)
    {
        m_usedNames.insert(FlatRTFD::textPartName.toLower());
    }

    Output run()
    {
        collectTables();
        m_out.reserve(m_document.characterCount() + 256);
        m_out.append("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0");
        if (!m_fontNames.isEmpty()) {
            m_out.append("{\\fonttbl");
            for (qsizetype i = 0; i < m_fontNames.size(); ++i) {
                m_out.append("\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ");
                appendText(m_fontNames[i], false);
                m_out.append(';');
            }
            m_out.append('}');
        }
        if (!m_colors.isEmpty()) {
            m_out.append("{\\colortbl;");
            for (const QRgb rgb : std::as_const(m_colors))
                m_out.append("\\red" + QByteArray::number(qRed(rgb)) + "\\green"
                    + QByteArray::number(qGreen(rgb)) + "\\blue" + QByteArray::number(qBlue(rgb)) + ';');
            m_out.append('}');
        }
        m_out.append('\n');
        bool first = true;
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
            if (!first)
                m_out.append("\\par\n");
            first = false;
            for (auto it = block.begin(); !it.atEnd(); ++it)
                fragment(it.fragment());
        }
        m_out.append("}");
        return Output{std::move(m_out), std::move(m_parts)};
    }

private:
    void collectTables()
    {
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                const QString family = familyOf(f);
                if (!family.isEmpty() && !m_fontIndex.contains(family)) {
                    m_fontIndex.insert(family, int(m_fontNames.size()));
                    m_fontNames.append(family);
                }
                if (const auto rgb = colorOf(f); rgb && !m_colorIndex.contains(*rgb)) {
                    m_colors.append(*rgb);
                    m_colorIndex.insert(*rgb, int(m_colors.size())); // index 0 is the automatic colour
                }
            }
        }
    }

    // The name as the font table can hold it: a semicolon ends an entry, and control characters
    // and object marks are no part of a name, so neither is written; nor is space at either end.
    static QString familyOf(const QTextCharFormat &f)
    {
        if (!f.hasProperty(QTextFormat::FontFamilies))
            return {};
        const QStringList families = f.fontFamilies().toStringList();
        if (families.isEmpty())
            return {};
        QString name = families.first();
        name.removeIf([](QChar c) { return c == u';' || c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\uFFFC'; });
        return name.trimmed();
    }

    static std::optional<QRgb> colorOf(const QTextCharFormat &f)
    {
        if (!f.hasProperty(QTextFormat::ForegroundBrush) || f.foreground().style() == Qt::NoBrush)
            return std::nullopt;
        return f.foreground().color().rgb();
    }

    RunState stateOf(const QTextCharFormat &f) const
    {
        RunState s;
        const QString family = familyOf(f);
        if (!family.isEmpty())
            s.font = m_fontIndex.value(family, -1);
        if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
            s.halfPoints = qBound(2, int(std::lround(f.fontPointSize() * 2)), 3'276);
        s.bold = f.fontWeight() >= QFont::DemiBold;
        s.italic = f.fontItalic();
        s.underline = f.fontUnderline();
        s.strike = f.fontStrikeOut();
        if (const auto rgb = colorOf(f))
            s.color = m_colorIndex.value(*rgb, 0);
        return s;
    }

    void switchTo(const RunState &next)
    {
        if (next == m_state)
            return;
        // An attribute that is set cannot be unset by a single word, so a run that drops one
        // starts again from the plain state.
        const bool dropsSomething = (m_state.font >= 0 && next.font < 0)
            || (m_state.halfPoints >= 0 && next.halfPoints < 0);
        RunState from = m_state;
        if (dropsSomething) {
            m_out.append("\\plain");
            from = RunState{};
        }
        if (next.font != from.font)
            m_out.append("\\f" + QByteArray::number(next.font));
        if (next.halfPoints != from.halfPoints)
            m_out.append("\\fs" + QByteArray::number(next.halfPoints));
        if (next.bold != from.bold)
            m_out.append(next.bold ? "\\b" : "\\b0");
        if (next.italic != from.italic)
            m_out.append(next.italic ? "\\i" : "\\i0");
        if (next.underline != from.underline)
            m_out.append(next.underline ? "\\ul" : "\\ulnone");
        if (next.strike != from.strike)
            m_out.append(next.strike ? "\\strike" : "\\strike0");
        if (next.color != from.color)
            m_out.append("\\cf" + QByteArray::number(next.color));
        m_out.append(' ');
        m_state = next;
    }

    void fragment(const QTextFragment &fragment)
    {
        const QTextCharFormat f = fragment.charFormat();
        if (f.isImageFormat()) {
            // One fragment may hold several images of the same format in a row.
            for (qsizetype i = 0; i < fragment.length(); ++i)
                image(f.toImageFormat());
            return;
        }
        switchTo(stateOf(f));
        appendText(fragment.text(), true);
    }

    void appendText(const QString &text, bool inBody)
    {
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            if (c == u'\\' || c == u'{' || c == u'}') {
                m_out.append('\\');
                m_out.append(char(c));
            } else if (c >= 0x20 && c < 0x7F) {
                m_out.append(char(c));
            } else if (c == u'\t' && inBody) {
                m_out.append("\\tab ");
            } else if ((c == u'\u2028' || c == u'\n') && inBody) {
                m_out.append("\\line ");
            } else if (c == u'\uFFFC' || c < 0x20 || c == 0x7F) {
                // control characters and stray object marks carry no text
            } else {
                m_out.append("\\u" + QByteArray::number(c > 0x7FFF ? int(c) - 65'536 : int(c)) + '?');
            }
        }
    }

    std::optional<EncodedImage> encoded(const QTextImageFormat &f) const
    {
        QVariant resource = m_document.resource(QTextDocument::ImageResource, QUrl(f.name()));
        if (resource.typeId() != QMetaType::QByteArray) {
            // Shown images hold pixels; the bytes they were read from are kept beside them.
            const QVariant stored = m_document.property(RTFReader::encodedImagesProperty)
                                        .toHash()
                                        .value(f.name());
            if (stored.typeId() == QMetaType::QByteArray)
                resource = stored;
        }
        EncodedImage result;
        if (resource.typeId() == QMetaType::QByteArray) {
            QByteArray bytes = resource.toByteArray();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            result.format = reader.format().toLower();
            result.pixels = reader.size();
            if (result.format.isEmpty() || !result.pixels.isValid())
                return std::nullopt;
            result.data = resource.toByteArray();
            const bool kept = m_images == Images::attachments || result.format == "png"
                || result.format == "jpeg" || result.format == "jpg";
            if (kept)
                return result;
        }
        const QImage image = resource.typeId() == QMetaType::QByteArray
            ? QImage::fromData(resource.toByteArray())
            : resource.value<QImage>();
        if (image.isNull())
            return std::nullopt;
        result.data.clear();
        QBuffer buffer(&result.data);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return std::nullopt;
        result.format = "png";
        result.pixels = image.size();
        return result;
    }

    void image(const QTextImageFormat &f)
    {
        const auto picture = encoded(f);
        if (!picture)
            return;
        // Sizes go out in twentieths of a point; a format without a size shows the pixels as points.
        const double width = f.width() > 0 ? f.width() : picture->pixels.width();
        const double height = f.height() > 0 ? f.height() : picture->pixels.height();
        const QByteArray goalWidth = QByteArray::number(qlonglong(std::llround(width * 20)));
        const QByteArray goalHeight = QByteArray::number(qlonglong(std::llround(height * 20)));
        if (m_images == Images::attachments) {
            const QString name = attachmentName(f.name(), picture->format);
            m_parts.append(FlatRTFD::Part{name, picture->data});
            m_out.append("{{\\NeXTGraphic ");
            appendText(name, false);
            m_out.append(" \\width" + goalWidth + " \\height" + goalHeight + " \\noorient}\\'ac}");
            return;
        }
        m_out.append("{\\pict");
        m_out.append(picture->format == "png" ? "\\pngblip" : "\\jpegblip");
        m_out.append("\\picw" + QByteArray::number(picture->pixels.width()) + "\\pich"
            + QByteArray::number(picture->pixels.height()) + "\\picwgoal" + goalWidth + "\\pichgoal"
            + goalHeight + '\n');
        const QByteArray hex = picture->data.toHex();
        for (qsizetype i = 0; i < hex.size(); i += 128) {
            m_out.append(QByteArrayView(hex).sliced(i, qMin<qsizetype>(128, hex.size() - i)));
            m_out.append('\n');
        }
        m_out.append('}');
    }

    // The image's own file name when it is a plain one not yet taken, else a numbered one.
    QString attachmentName(const QString &resourceName, const QByteArray &format)
    {
        QString name = resourceName.section(u'/', -1);
        bool plain = !name.isEmpty() && name.size() <= 200 && name.contains(u'.')
            && !name.startsWith(u'.');
        for (const QChar c : std::as_const(name)) {
            if (!(c.isLetterOrNumber() || c == u' ' || c == u'.' || c == u'-' || c == u'_'))
                plain = false;
        }
        if (!plain || m_usedNames.contains(name.toLower())) {
            const QString extension = format == "jpeg" ? QStringLiteral("jpg") : QString::fromLatin1(format);
            do {
                name = QStringLiteral("Attachment-%1.%2").arg(++m_generatedNames).arg(extension);
            } while (m_usedNames.contains(name.toLower()));
        }
        m_usedNames.insert(name.toLower());
        return name;
    }

    const QTextDocument &m_document;
    Images m_images;
    QByteArray m_out;
    QList<FlatRTFD::Part> m_parts;
    RunState m_state;

    QList<QString> m_fontNames;
    QHash<QString, int> m_fontIndex;
    QList<QRgb> m_colors;
    QHash<QRgb, int> m_colorIndex;

    QSet<QString> m_usedNames;
    int m_generatedNames = 0;
};

} // namespace

Output write(const QTextDocument &document, Images images)
{
    return Writer(document, images).run();
}

} // namespace tavix::RTFWriter
