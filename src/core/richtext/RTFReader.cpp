#include "core/richtext/RTFReader.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariantHash>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

namespace tavix::RTFReader {

namespace {

// Control words are at most 32 letters; a longer run of letters is consumed and ignored.
constexpr int maximumWordLength = 32;
constexpr int maximumTableEntries = 4'096;
constexpr qsizetype maximumFontNameLength = 256;
constexpr qsizetype maximumAttachmentNameLength = 1'024;

// Windows code page 1252, the code page of "\ansi": bytes 0x80 to 0x9F; the rest is Latin-1.
constexpr std::array<char16_t, 32> cp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026,
    0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018,
    0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D,
    0x017E, 0x0178};

char16_t fromCp1252(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return cp1252High[byte - 0x80];
    return char16_t(byte);
}

enum class Word {
    fonttbl, colortbl, pict, nextGraphic, shppict, skippedDestination,
    f, fs, b, i, ul, ulnone, strike, cf, plain,
    par, line, tab, u, uc, bin,
    red, green, blue,
    pngblip, jpegblip, otherPicture, picwgoal, pichgoal, width, height,
    emdash, endash, bullet, lquote, rquote, ldblquote, rdblquote, emspace, enspace, cell, row,
};

const std::unordered_map<std::string_view, Word> &words()
{
    static const std::unordered_map<std::string_view, Word> table = [] {
        std::unordered_map<std::string_view, Word> t{
            {"fonttbl", Word::fonttbl}, {"colortbl", Word::colortbl}, {"pict", Word::pict},
            {"NeXTGraphic", Word::nextGraphic}, {"shppict", Word::shppict},
            {"f", Word::f}, {"fs", Word::fs}, {"b", Word::b}, {"i", Word::i},
            {"ulnone", Word::ulnone}, {"strike", Word::strike}, {"striked", Word::strike},
            {"cf", Word::cf}, {"plain", Word::plain},
            {"par", Word::par}, {"sect", Word::par}, {"page", Word::par}, {"line", Word::line},
            {"tab", Word::tab}, {"u", Word::u}, {"uc", Word::uc}, {"bin", Word::bin},
            {"red", Word::red}, {"green", Word::green}, {"blue", Word::blue},
            {"pngblip", Word::pngblip}, {"jpegblip", Word::jpegblip},
            {"picwgoal", Word::picwgoal}, {"pichgoal", Word::pichgoal},
            {"width", Word::width}, {"height", Word::height},
            {"emdash", Word::emdash}, {"endash", Word::endash}, {"bullet", Word::bullet},
            {"lquote", Word::lquote}, {"rquote", Word::rquote}, {"ldblquote", Word::ldblquote},
            {"rdblquote", Word::rdblquote}, {"emspace", Word::emspace}, {"enspace", Word::enspace},
            {"cell", Word::cell}, {"row", Word::row},
        };
        // Every underline style shows as an underline; "\ulc" (its colour) is not among them.
        for (const std::string_view w : {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb",
                 "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd",
                 "ulthldash", "ululdbwave", "ulw", "ulwave"})
            t.emplace(w, Word::ul);
        for (const std::string_view w : {"emfblip", "wmetafile", "macpict", "dibitmap", "wbitmap",
                 "pmmetafile"})
            t.emplace(w, Word::otherPicture);
        // Destinations whose text is not part of the note's text.
        for (const std::string_view w : {"info", "stylesheet", "header", "headerl", "headerr",
                 "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation",
                 "pn", "listtable", "listoverridetable", "revtbl", "rsidtbl", "xmlnstbl",
                 "latentstyles", "themedata", "colorschememapping", "datastore", "filetbl",
                 "author", "title", "subject", "doccomm", "operator", "keywords", "comment",
                 "company", "objdata", "nonshppict", "fldinst", "bkmkstart", "bkmkend", "private"})
            t.emplace(w, Word::skippedDestination);
        return t;
    }();
    return table;
}

struct CharState {
    int font = -1;       // index into the font table; none: the editor's own font
    int halfPoints = -1; // none: the editor's own size
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int color = 0; // index into the colour table; 0 is the automatic colour

    friend bool operator==(const CharState &, const CharState &) = default;
};

enum class Destination { text, skip, fontTable, colorTable, picture, attachment };

struct Group {
    CharState chars{};
    Destination destination = Destination::text;
    int unicodeSkip = 1;
};

enum class PictureKind { none, png, jpeg, other };

class Reader {
public:
    Reader(QByteArrayView input, const QHash<QString, QByteArray> &attachments, QTextDocument &document)
        : m_in(input)
        , m_attachments(attachments)
        , m_document(document)
        , m_cursor(&document)
    {
    }

    std::optional<RichTextError> run()
    {
        qsizetype start = 0;
        while (start < m_in.size() && isSpace(m_in[start]))
            ++start;
        if (!m_in.sliced(start).startsWith("{\\rtf"))
            return RichTextError::notRichText;
        m_pos = start + 1;
        m_cursor.beginEditBlock();
        const auto result = parse();
        flush();
        m_cursor.endEditBlock();
        m_document.setProperty(encodedImagesProperty, m_encodedImages);
        if (!result && m_pieces > maximumPieces)
            return RichTextError::tooLarge;
        return result;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isControl(char16_t c) { return c < 0x20 || c == 0x7F; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<RichTextError> parse()
    {
        const qsizetype size = m_in.size();
        while (m_pos < size) {
            if (m_pieces > maximumPieces)
                return RichTextError::tooLarge;
            const char c = m_in[m_pos];
            switch (c) {
            case '{':
                ++m_pos;
                if (m_stack.size() >= maximumDepth)
                    return RichTextError::nestedTooDeeply;
                m_stack.append(m_group);
                m_fallbackLeft = 0;
                break;
            case '}':
                ++m_pos;
                m_fallbackLeft = 0;
                if (m_stack.isEmpty())
                    return std::nullopt; // the document's own group closed: the rest is not text
                closeGroup();
                break;
            case '\\':
                ++m_pos;
                control();
                break;
            case '\r':
            case '\n':
                ++m_pos;
                break;
            default:
                ++m_pos;
                character(fromCp1252(static_cast<unsigned char>(c)));
                break;
            }
        }
        return std::nullopt; // a document cut short keeps what was read
    }

    void closeGroup()
    {
        const Destination leaving = m_group.destination;
        m_group = m_stack.takeLast();
        if (leaving == m_group.destination)
            return;
        switch (leaving) {
        case Destination::fontTable:
            endFontEntry();
            break;
        case Destination::picture:
            endPicture();
            break;
        case Destination::attachment:
            endAttachment();
            break;
        default:
            break;
        }
    }

    void control()
    {
        const qsizetype size = m_in.size();
        if (m_pos >= size)
            return;
        const char c = m_in[m_pos];
        if (!isLetter(c)) {
            ++m_pos;
            symbol(c);
            return;
        }
        const qsizetype wordStart = m_pos;
        while (m_pos < size && isLetter(m_in[m_pos]))
            ++m_pos;
        const qsizetype wordLength = m_pos - wordStart;
        bool hasParameter = false;
        bool negative = false;
        qint64 parameter = 0;
        if (m_pos < size && m_in[m_pos] == '-' && m_pos + 1 < size && isDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < size && isDigit(m_in[m_pos])) {
            hasParameter = true;
            // Saturate rather than overflow; every caller clamps to its own range.
            if (parameter < (qint64(1) << 40))
                parameter = parameter * 10 + (m_in[m_pos] - '0');
            ++m_pos;
        }
        if (m_pos < size && m_in[m_pos] == ' ')
            ++m_pos;
        constexpr qint64 limit = 2'147'483'647;
        const int value = int(std::clamp(negative ? -parameter : parameter, -limit, limit));
        const bool starred = std::exchange(m_starPending, false);
        if (wordLength > maximumWordLength) {
            if (starred)
                m_group.destination = Destination::skip;
            return;
        }
        const std::string_view name(m_in.data() + wordStart, size_t(wordLength));
        const auto found = words().find(name);
        if (found == words().end()) {
            if (starred)
                m_group.destination = Destination::skip;
            else if (m_fallbackLeft > 0)
                --m_fallbackLeft;
            return;
        }
        if (found->second == Word::bin) {
            binary(hasParameter ? value : 0);
            return;
        }
        if (starred && found->second != Word::shppict) {
            // An ignorable destination that we do not read: its whole group is skipped.
            m_group.destination = Destination::skip;
            return;
        }
        if (m_fallbackLeft > 0 && found->second != Word::u) {
            --m_fallbackLeft;
            return;
        }
        word(found->second, hasParameter, value);
    }

    void symbol(char c)
    {
        switch (c) {
        case '*':
            m_starPending = true;
            return;
        case '\'': {
            const qsizetype size = m_in.size();
            int byte = 0;
            int digits = 0;
            while (digits < 2 && m_pos < size && hexValue(m_in[m_pos]) >= 0) {
                byte = byte * 16 + hexValue(m_in[m_pos]);
                ++m_pos;
                ++digits;
            }
            if (digits > 0)
                character(fromCp1252(static_cast<unsigned char>(byte)));
            return;
        }
        case '\\':
        case '{':
        case '}':
            character(char16_t(c));
            return;
        case '~':
            character(u'\u00A0');
            return;
        case '_':
            character(u'\u2011');
            return;
        case '\r':
        case '\n':
            if (m_fallbackLeft > 0)
                --m_fallbackLeft;
            else
                paragraph();
            return;
        default:
            // "\-" (an optional hyphen) and symbols we do not know show nothing.
            if (m_fallbackLeft > 0)
                --m_fallbackLeft;
            return;
        }
    }

    void binary(int count)
    {
        const qsizetype length = qMin<qsizetype>(qMax(count, 0), m_in.size() - m_pos);
        if (m_group.destination == Destination::picture && !m_pictureTooLarge) {
            if (m_picture.size() + length > maximumImageBytes)
                m_pictureTooLarge = true;
            else
                m_picture.append(m_in.sliced(m_pos, length));
        }
        m_pos += length;
    }

    void word(Word w, bool hasParameter, int value)
    {
        const bool on = !hasParameter || value != 0;
        CharState &chars = m_group.chars;
        switch (w) {
        case Word::fonttbl:
            m_group.destination = Destination::fontTable;
            m_fontEntry = -1;
            return;
        case Word::colortbl:
            m_group.destination = Destination::colorTable;
            return;
        case Word::pict:
            if (m_group.destination == Destination::skip)
                return;
            m_group.destination = Destination::picture;
            m_picture.clear();
            m_pictureKind = PictureKind::none;
            m_pictureTooLarge = false;
            m_pendingNibble = -1;
            m_goalWidth = m_goalHeight = 0;
            return;
        case Word::nextGraphic:
            if (m_group.destination == Destination::skip)
                return;
            m_group.destination = Destination::attachment;
            m_attachmentName.clear();
            m_goalWidth = m_goalHeight = 0;
            return;
        case Word::shppict:
            return; // the picture inside is read as any other
        case Word::skippedDestination:
            m_group.destination = Destination::skip;
            return;
        case Word::f:
            if (m_group.destination == Destination::fontTable) {
                endFontEntry();
                m_fontEntry = value;
                m_fontName.clear();
            } else if (hasParameter) {
                chars.font = value;
            }
            return;
        case Word::fs:
            chars.halfPoints = hasParameter ? qBound(2, value, 3'276) : 24;
            return;
        case Word::b:
            chars.bold = on;
            return;
        case Word::i:
            chars.italic = on;
            return;
        case Word::ul:
            chars.underline = on;
            return;
        case Word::ulnone:
            chars.underline = false;
            return;
        case Word::strike:
            chars.strike = on;
            return;
        case Word::cf:
            chars.color = qMax(value, 0);
            return;
        case Word::plain:
            chars = CharState{};
            return;
        case Word::par:
            paragraph();
            return;
        case Word::cell:
        case Word::tab:
            character(u'\t');
            return;
        case Word::row:
            paragraph();
            return;
        case Word::line:
            character(u'\u2028');
            return;
        case Word::u:
            unicode(value);
            return;
        case Word::uc:
            m_group.unicodeSkip = qBound(0, value, 16);
            return;
        case Word::red:
        case Word::green:
        case Word::blue:
            if (m_group.destination == Destination::colorTable) {
                const int component = qBound(0, value, 255);
                (w == Word::red ? m_red : w == Word::green ? m_green : m_blue) = component;
                m_colorHasComponent = true;
            }
            return;
        case Word::pngblip:
            m_pictureKind = PictureKind::png;
            return;
        case Word::jpegblip:
            m_pictureKind = PictureKind::jpeg;
            return;
        case Word::otherPicture:
            m_pictureKind = PictureKind::other;
            return;
        case Word::picwgoal:
        case Word::width:
            m_goalWidth = qMax(value, 0);
            return;
        case Word::pichgoal:
        case Word::height:
            m_goalHeight = qMax(value, 0);
            return;
        case Word::emdash:
            character(u'\u2014');
            return;
        case Word::endash:
            character(u'\u2013');
            return;
        case Word::bullet:
            character(u'\u2022');
            return;
        case Word::lquote:
            character(u'\u2018');
            return;
        case Word::rquote:
            character(u'\u2019');
            return;
        case Word::ldblquote:
            character(u'\u201C');
            return;
        case Word::rdblquote:
            character(u'\u201D');
            return;
        case Word::emspace:
            character(u'\u2003');
            return;
        case Word::enspace:
            character(u'\u2002');
            return;
        case Word::bin:
            return; // handled before
        }
    }

    void unicode(int value)
    {
        // The parameter is a signed 16-bit unit; a few writers give whole code points instead.
        m_fallbackLeft = 0; // a second escape inside a fallback is a character of its own
        if (value < 0)
            value += 65'536;
        if (value < 0)
            value = 0xFFFD;
        if (value > 0xFFFF && value <= 0x10FFFF) {
            const char32_t point = char32_t(value);
            character(QChar::highSurrogate(point));
            character(QChar::lowSurrogate(point));
        } else {
            character(value > 0xFFFF ? u'\uFFFD' : char16_t(value));
        }
        m_fallbackLeft = m_group.unicodeSkip;
    }

    void character(char16_t c)
    {
        if (m_fallbackLeft > 0) {
            --m_fallbackLeft;
            return;
        }
        switch (m_group.destination) {
        case Destination::text:
            text(c);
            return;
        case Destination::skip:
            return;
        case Destination::fontTable:
            if (c == u';')
                endFontEntry();
            else if (m_fontEntry >= 0 && m_fontName.size() < maximumFontNameLength && !isControl(c)
                && c != u'\uFFFC')
                m_fontName.append(QChar(c));
            return;
        case Destination::colorTable:
            if (c == u';')
                endColorEntry();
            return;
        case Destination::picture:
            pictureDigit(c);
            return;
        case Destination::attachment:
            if (m_attachmentName.size() < maximumAttachmentNameLength && !isControl(c))
                m_attachmentName.append(QChar(c));
            return;
        }
    }

    void text(char16_t c)
    {
        // The character that stands for an attachment follows its group; the image took its place.
        if (std::exchange(m_afterAttachment, false) && (c == u'\u00AC' || c == u'\uFFFC'))
            return;
        // Control characters carry no text (a tab is written as a word, but taken as it is), and an
        // object mark would stand for an object that is not there.
        if ((isControl(c) && c != u'\t') || c == u'\uFFFC')
            return;
        if (!m_pending.isEmpty() && m_pendingChars != m_group.chars)
            flush();
        m_pendingChars = m_group.chars;
        m_pending.append(QChar(c));
    }

    void paragraph()
    {
        if (m_group.destination != Destination::text)
            return;
        m_afterAttachment = false;
        flush();
        ++m_pieces;
        m_cursor.insertBlock(QTextBlockFormat(), format(m_group.chars));
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        ++m_pieces;
        m_cursor.insertText(m_pending, format(m_pendingChars));
        m_pending.clear();
    }

    QTextCharFormat format(const CharState &chars) const
    {
        QTextCharFormat f;
        if (chars.font >= 0) {
            const auto family = m_fonts.constFind(chars.font);
            if (family != m_fonts.constEnd() && !family->isEmpty())
                f.setFontFamilies({*family});
        }
        if (chars.halfPoints > 0)
            f.setFontPointSize(chars.halfPoints / 2.0);
        if (chars.bold)
            f.setFontWeight(QFont::Bold);
        if (chars.italic)
            f.setFontItalic(true);
        if (chars.underline)
            f.setFontUnderline(true);
        if (chars.strike)
            f.setFontStrikeOut(true);
        if (chars.color > 0 && chars.color < m_colors.size() && m_colors[chars.color])
            f.setForeground(*m_colors[chars.color]);
        return f;
    }

    void endFontEntry()
    {
        if (m_fontEntry >= 0 && m_fonts.size() < maximumTableEntries)
            m_fonts.insert(m_fontEntry, m_fontName.trimmed());
        m_fontEntry = -1;
        m_fontName.clear();
    }

    void endColorEntry()
    {
        if (m_colors.size() < maximumTableEntries) {
            if (m_colorHasComponent)
                m_colors.append(QColor(m_red, m_green, m_blue));
            else
                m_colors.append(std::nullopt); // the automatic colour
        }
        m_red = m_green = m_blue = 0;
        m_colorHasComponent = false;
    }

    void pictureDigit(char16_t c)
    {
        const int nibble = c < 0x80 ? hexValue(char(c)) : -1;
        if (nibble < 0 || m_pictureTooLarge)
            return;
        if (m_pendingNibble < 0) {
            m_pendingNibble = nibble;
            return;
        }
        if (m_picture.size() >= maximumImageBytes) {
            m_pictureTooLarge = true;
            m_picture.clear();
            return;
        }
        m_picture.append(char(m_pendingNibble * 16 + nibble));
        m_pendingNibble = -1;
    }

    void endPicture()
    {
        const QByteArray data = std::exchange(m_picture, {});
        if (m_pictureTooLarge || (m_pictureKind != PictureKind::png && m_pictureKind != PictureKind::jpeg))
            return;
        const QString name = QStringLiteral("picture-%1.%2")
                                 .arg(++m_pictureCount)
                                 .arg(m_pictureKind == PictureKind::png ? u"png" : u"jpeg");
        insertImage(name, data);
    }

    void endAttachment()
    {
        const QString name = std::exchange(m_attachmentName, {}).trimmed();
        m_afterAttachment = true;
        const auto found = m_attachments.constFind(name);
        if (found == m_attachments.constEnd() || found->size() > maximumImageBytes)
            return;
        insertImage(name, *found);
    }

    // Only the image's header is read here: the picture is decoded when it is first shown.
    void insertImage(const QString &name, const QByteArray &data)
    {
        QByteArray copy = data;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > maximumImageSide || size.height() > maximumImageSide)
            return;
        flush();
        ++m_pieces;
        m_document.addResource(QTextDocument::ImageResource, QUrl(name), data);
        m_encodedImages.insert(name, data);
        QTextImageFormat image;
        image.setName(name);
        // Sizes come in twentieths of a point.
        if (m_goalWidth > 0 && m_goalHeight > 0) {
            image.setWidth(m_goalWidth / 20.0);
            image.setHeight(m_goalHeight / 20.0);
        }
        m_cursor.insertImage(image);
    }

    QByteArrayView m_in;
    const QHash<QString, QByteArray> &m_attachments;
    QTextDocument &m_document;
    QTextCursor m_cursor;
    qsizetype m_pos = 0;
    int m_pieces = 0;

    QList<Group> m_stack;
    Group m_group;
    bool m_starPending = false;
    int m_fallbackLeft = 0;

    QString m_pending;
    CharState m_pendingChars;
    bool m_afterAttachment = false;

    QHash<int, QString> m_fonts;
    int m_fontEntry = -1;
    QString m_fontName;

    QList<std::optional<QColor>> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorHasComponent = false;

    QByteArray m_picture;
    PictureKind m_pictureKind = PictureKind::none;
    bool m_pictureTooLarge = false;
    int m_pendingNibble = -1;
    int m_pictureCount = 0;
    int m_goalWidth = 0;
    int m_goalHeight = 0;
    QString m_attachmentName;
    QVariantHash m_encodedImages;
};

} // namespace

std::optional<RichTextError> read(QByteArrayView rtf, const QHash<QString, QByteArray> &attachments,
    QTextDocument &document)
{
    document.clear();
    // A loaded note is where undo starts, and an undo record per inserted run would cost more
    // memory than the text itself.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    Reader reader(rtf, attachments, document);
    const auto error = reader.run();
    if (error) {
        document.clear();
        document.setProperty(encodedImagesProperty, QVariantHash());
    }
    document.setUndoRedoEnabled(undo);
    return error;
}

} // namespace tavix::RTFReader
