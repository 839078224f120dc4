#include "views/pdf/PDFAppearance.h"

#include <QByteArray>
#include <QString>

// qpdf 11 without its old smart pointer: only std::shared_ptr is used here.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <hb-subset.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tavix::PDFAppearance {

namespace {

struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
};

double number(QPDFObjectHandle item)
{
    return item.isNumber() ? item.getNumericValue() : 0.0;
}

std::vector<double> numbers(QPDFObjectHandle array)
{
    std::vector<double> values;
    if (!array.isArray())
        return values;
    const int count = array.getArrayNItems();
    values.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        values.push_back(number(array.getArrayItem(i)));
    return values;
}

Box rectOf(QPDFObjectHandle annotation)
{
    const std::vector<double> r = numbers(annotation.getKey("/Rect"));
    if (r.size() != 4)
        return {};
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

std::string fixed(double value)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(3);
    out << value;
    return out.str();
}

// "r g b" of the annotation's colour (/C), grey and CMYK turned into RGB; black when it has none.
std::string colourOf(QPDFObjectHandle annotation)
{
    const std::vector<double> c = numbers(annotation.getKey("/C"));
    double r = 0, g = 0, b = 0;
    if (c.size() == 1) {
        r = g = b = c[0];
    } else if (c.size() == 3) {
        r = c[0], g = c[1], b = c[2];
    } else if (c.size() == 4) {
        r = (1 - c[0]) * (1 - c[3]), g = (1 - c[1]) * (1 - c[3]), b = (1 - c[2]) * (1 - c[3]);
    }
    return fixed(r) + ' ' + fixed(g) + ' ' + fixed(b);
}

// The boxes of the marked text: one per quadrilateral of /QuadPoints, else the whole rectangle.
std::vector<Box> quadBoxes(QPDFObjectHandle annotation)
{
    const std::vector<double> q = numbers(annotation.getKey("/QuadPoints"));
    std::vector<Box> boxes;
    for (size_t i = 0; i + 8 <= q.size(); i += 8) {
        Box box{q[i], q[i + 1], q[i], q[i + 1]};
        for (size_t k = 0; k < 8; k += 2) {
            box.left = std::min(box.left, q[i + k]);
            box.right = std::max(box.right, q[i + k]);
            box.bottom = std::min(box.bottom, q[i + k + 1]);
            box.top = std::max(box.top, q[i + k + 1]);
        }
        boxes.push_back(box);
    }
    if (boxes.empty())
        boxes.push_back(rectOf(annotation));
    return boxes;
}

double strokeWidth(QPDFObjectHandle annotation)
{
    QPDFObjectHandle bs = annotation.getKey("/BS");
    if (bs.isDictionary() && bs.getKey("/W").isNumber())
        return bs.getKey("/W").getNumericValue();
    const std::vector<double> border = numbers(annotation.getKey("/Border"));
    if (border.size() >= 3 && border[2] > 0)
        return border[2];
    return 1.0;
}

std::string literal(const QByteArray &latin1)
{
    std::string out = "(";
    for (char c : latin1) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        if (c == '\r' || c == '\n')
            c = ' ';
        out += c;
    }
    return out + ')';
}

// The text in the standard fonts' WinAnsi encoding, or nothing when a character has no place in
// it.
std::optional<QByteArray> winAnsi(const QString &text)
{
    static const char16_t upper[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                       0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\t' || u == '\r' || u == '\n') {
            bytes.append(' ');
        } else if ((u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(char(u));
        } else {
            const char16_t *at = std::find(std::begin(upper), std::end(upper), u);
            if (u == 0 || at == std::end(upper))
                return std::nullopt;
            bytes.append(char(0x80 + (at - std::begin(upper))));
        }
    }
    return bytes;
}

QString textOf(QPDFObjectHandle annotation)
{
    QPDFObjectHandle contents = annotation.getKey("/Contents");
    return contents.isString() ? QString::fromStdString(contents.getUTF8Value()) : QString();
}

struct TextStyle {
    double size = 12;
    std::string colour = "0 0 0";
};

// The font size and the text colour a default-appearance string (/DA) names.
TextStyle textStyleOf(QPDFObjectHandle annotation)
{
    TextStyle style;
    QPDFObjectHandle da = annotation.getKey("/DA");
    if (!da.isString())
        return style;
    std::istringstream in(da.getUTF8Value());
    std::vector<std::string> tokens;
    for (std::string token; in >> token;)
        tokens.push_back(token);
    for (size_t i = 0; i < tokens.size(); ++i) {
        try {
            if (tokens[i] == "Tf" && i >= 1) {
                // 0 asks the reader to fit the text to the box; a negative size is a writer's
                // fault. Either keeps the default, which the box's height then limits.
                const double size = std::stod(tokens[i - 1]);
                if (size > 0)
                    style.size = size;
            }
            else if (tokens[i] == "rg" && i >= 3)
                style.colour = tokens[i - 3] + ' ' + tokens[i - 2] + ' ' + tokens[i - 1];
            else if (tokens[i] == "g" && i >= 1)
                style.colour = tokens[i - 1] + ' ' + tokens[i - 1] + ' ' + tokens[i - 1];
        } catch (const std::exception &) {
            // A malformed number keeps the default.
        }
    }
    return style;
}

// The font resource name a default-appearance string (/DA) names, with its slash; empty when none.
std::string daFontOf(QPDFObjectHandle annotation)
{
    QPDFObjectHandle da = annotation.getKey("/DA");
    if (!da.isString())
        return {};
    std::istringstream in(da.getUTF8Value());
    std::vector<std::string> tokens;
    for (std::string token; in >> token;)
        tokens.push_back(token);
    for (size_t i = 2; i < tokens.size(); ++i) {
        if (tokens[i] == "Tf" && tokens[i - 2].size() > 1 && tokens[i - 2][0] == '/')
            return tokens[i - 2];
    }
    return {};
}

// poppler names the fonts it adds to the form's resources for a text box with this prefix; it
// embeds the whole font file of the family asked for.
bool madeForMarkup(const std::string &fontName)
{
    return fontName.rfind("/popplerfont", 0) == 0;
}

QPDFObjectHandle helvetica(QPDF &pdf)
{
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    return pdf.makeIndirectObject(font);
}

// Flate-compresses every stream without a filter that the object reaches. The page an annotation
// sits on and its neighbours are not followed: only what hangs from the given object.
// Answers how many it compressed.
int compressStreams(QPDFObjectHandle object, std::set<QPDFObjGen> &seen, int depth = 0)
{
    if (depth > 64)
        return 0;
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second)
        return 0;
    if (object.isStream()) {
        QPDFObjectHandle dict = object.getDict();
        const int inside = compressStreams(dict, seen, depth + 1);
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (!filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0))
            return inside;
        const std::shared_ptr<Buffer> raw = object.getRawStreamData();
        if (!raw || raw->getSize() < 64)
            return inside;
        // zlib's own stream after qCompress's four bytes of length: what /FlateDecode reads.
        const QByteArray packed = qCompress(raw->getBuffer(), qsizetype(raw->getSize())).mid(4);
        if (size_t(packed.size()) >= raw->getSize())
            return inside;
        object.replaceStreamData(std::string(packed.constData(), size_t(packed.size())),
                                 QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        return inside + 1;
    }
    int count = 0;
    if (object.isDictionary()) {
        for (const std::string &key : object.getKeys()) {
            if (key != "/P" && key != "/Parent" && key != "/Popup" && key != "/IRT")
                count += compressStreams(object.getKey(key), seen, depth + 1);
        }
    } else if (object.isArray()) {
        const int items = object.getArrayNItems();
        for (int i = 0; i < items; ++i)
            count += compressStreams(object.getArrayItem(i), seen, depth + 1);
    }
    return count;
}

// A font program cut down to the glyphs of these characters. Glyph numbers are kept, so the
// font's map from character codes to glyphs and the text already drawn with it stay right.
std::optional<std::string> subsetProgram(const std::string &program, const std::set<char32_t> &characters)
{
    hb_blob_t *blob = hb_blob_create(program.data(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    std::optional<std::string> cut;
    if (input && hb_face_get_glyph_count(face) > 0) {
        hb_set_t *unicodes = hb_subset_input_unicode_set(input);
        for (const char32_t c : characters)
            hb_set_add(unicodes, hb_codepoint_t(c));
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        if (hb_face_t *subset = hb_subset_or_fail(face, input)) {
            hb_blob_t *out = hb_face_reference_blob(subset);
            unsigned length = 0;
            const char *data = hb_blob_get_data(out, &length);
            if (data && length > 0 && length < program.size())
                cut = std::string(data, length);
            hb_blob_destroy(out);
            hb_face_destroy(subset);
        }
    }
    if (input)
        hb_subset_input_destroy(input);
    hb_face_destroy(face);
    return cut;
}

// Cuts the TrueType program of a font poppler embedded down to the given characters, and tags
// its names as a subset's: poppler then never takes it for the whole family when another box is
// added later. Answers whether it changed the font.
bool subsetFont(QPDFObjectHandle font, const std::set<char32_t> &characters)
{
    if (!font.isDictionary() || characters.empty())
        return false;
    QPDFObjectHandle descendant = font;
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (descendants.isArray() && descendants.getArrayNItems() > 0)
        descendant = descendants.getArrayItem(0);
    if (!descendant.isDictionary())
        return false;
    QPDFObjectHandle descriptor = descendant.getKey("/FontDescriptor");
    if (!descriptor.isDictionary())
        return false;
    QPDFObjectHandle file = descriptor.getKey("/FontFile2");
    if (!file.isStream())
        return false;
    const std::shared_ptr<Buffer> program = file.getStreamData(qpdf_dl_generalized);
    if (!program)
        return false;
    const std::optional<std::string> cut = subsetProgram(
        std::string(reinterpret_cast<const char *>(program->getBuffer()), program->getSize()), characters);
    if (!cut)
        return false;
    const QByteArray packed = qCompress(reinterpret_cast<const uchar *>(cut->data()), qsizetype(cut->size())).mid(4);
    file.replaceStreamData(std::string(packed.constData(), size_t(packed.size())), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(qlonglong(cut->size())));

    // poppler numbers the characters of such a font by their Unicode value and maps every one of
    // them to its glyph and width; only the kept ones stay in both tables.
    QPDFObjectHandle map = descendant.getKey("/CIDToGIDMap");
    if (map.isStream()) {
        if (const std::shared_ptr<Buffer> table = map.getStreamData(qpdf_dl_generalized)) {
            const unsigned char *from = table->getBuffer();
            const size_t entries = table->getSize() / 2;
            std::string kept(table->getSize(), '\0');
            for (const char32_t c : characters) {
                if (c < entries) {
                    kept[2 * c] = char(from[2 * c]);
                    kept[2 * c + 1] = char(from[2 * c + 1]);
                }
            }
            const QByteArray packedMap = qCompress(reinterpret_cast<const uchar *>(kept.data()), qsizetype(kept.size())).mid(4);
            map.replaceStreamData(std::string(packedMap.constData(), size_t(packedMap.size())),
                                  QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        }
        const std::vector<QPDFObjectHandle> widths =
            descendant.getKey("/W").isArray() ? descendant.getKey("/W").getArrayAsVector() : std::vector<QPDFObjectHandle>();
        std::vector<std::pair<long long, QPDFObjectHandle>> keptWidths;
        const auto keep = [&](long long cid, QPDFObjectHandle width) {
            if (cid >= 0 && characters.count(char32_t(cid)))
                keptWidths.emplace_back(cid, width);
        };
        for (size_t i = 0; i + 1 < widths.size();) {
            QPDFObjectHandle first = widths[i];
            QPDFObjectHandle next = widths[i + 1];
            if (!first.isInteger())
                break;
            if (next.isArray()) {
                const std::vector<QPDFObjectHandle> run = next.getArrayAsVector();
                for (size_t k = 0; k < run.size(); ++k)
                    keep(first.getIntValue() + (long long)k, run[k]);
                i += 2;
            } else if (next.isInteger() && i + 2 < widths.size()) {
                for (long long cid = first.getIntValue(); cid <= next.getIntValue() && cid - first.getIntValue() < 0x110000;
                     ++cid)
                    keep(cid, widths[i + 2]);
                i += 3;
            } else {
                break;
            }
        }
        if (!widths.empty()) {
            std::vector<QPDFObjectHandle> pruned;
            for (const auto &[cid, width] : keptWidths) {
                pruned.push_back(QPDFObjectHandle::newInteger(cid));
                pruned.push_back(QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{width}));
            }
            descendant.replaceKey("/W", QPDFObjectHandle::newArray(pruned));
        }
    }

    // Six capitals made from the characters kept, as a subset's name begins.
    size_t hash = 0;
    for (const char32_t c : characters)
        hash = hash * 31 + c;
    std::string tag;
    for (int i = 0; i < 6; ++i, hash /= 26)
        tag += char('A' + hash % 26);
    tag += '+';
    for (QPDFObjectHandle named : {font, descendant}) {
        QPDFObjectHandle base = named.getKey("/BaseFont");
        if (base.isName() && base.getName().find('+') == std::string::npos)
            named.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + tag + base.getName().substr(1)));
    }
    QPDFObjectHandle name = descriptor.getKey("/FontName");
    if (name.isName() && name.getName().find('+') == std::string::npos)
        descriptor.replaceKey("/FontName", QPDFObjectHandle::newName("/" + tag + name.getName().substr(1)));
    return true;
}

// The fonts of the form's resources, made when asked to and missing; null when there are none.
QPDFObjectHandle formFonts(QPDF &pdf, bool make)
{
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        if (!make)
            return QPDFObjectHandle::newNull();
        form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        form.replaceKey("/Fields", QPDFObjectHandle::newArray());
        root.replaceKey("/AcroForm", form);
    }
    QPDFObjectHandle resources = form.getKey("/DR");
    if (!resources.isDictionary()) {
        if (!make)
            return QPDFObjectHandle::newNull();
        resources = QPDFObjectHandle::newDictionary();
        form.replaceKey("/DR", resources);
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        if (!make)
            return QPDFObjectHandle::newNull();
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    return fonts;
}

// The drawing commands and resources of one annotation's appearance, or false for a kind this
// does not draw.
bool appearanceOf(QPDF &pdf, QPDFObjectHandle annotation, std::string &content, QPDFObjectHandle &resources)
{
    const std::string subtype = annotation.getKey("/Subtype").isName() ? annotation.getKey("/Subtype").getName() : "";
    const std::string colour = colourOf(annotation);
    resources = QPDFObjectHandle::newDictionary();
    if (subtype == "/Highlight") {
        // Multiplied, so the text under it stays readable.
        QPDFObjectHandle state = QPDFObjectHandle::newDictionary();
        state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        state.replaceKey("/BM", QPDFObjectHandle::newName("/Multiply"));
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/GS0", state);
        resources.replaceKey("/ExtGState", states);
        content = "/GS0 gs " + colour + " rg\n";
        for (const Box &box : quadBoxes(annotation))
            content += fixed(box.left) + ' ' + fixed(box.bottom) + ' ' + fixed(box.right - box.left) + ' '
                       + fixed(box.top - box.bottom) + " re f\n";
        return true;
    }
    if (subtype == "/Underline" || subtype == "/StrikeOut" || subtype == "/Squiggly") {
        content = colour + " RG\n";
        for (const Box &box : quadBoxes(annotation)) {
            const double height = box.top - box.bottom;
            const double width = std::max(0.5, height / 14);
            const double y = box.bottom + (subtype == "/StrikeOut" ? height * 0.45 : height * 0.08);
            content += fixed(width) + " w " + fixed(box.left) + ' ' + fixed(y) + " m " + fixed(box.right) + ' '
                       + fixed(y) + " l S\n";
        }
        return true;
    }
    if (subtype == "/Ink") {
        content = "1 J 1 j " + fixed(strokeWidth(annotation)) + " w " + colour + " RG\n";
        QPDFObjectHandle paths = annotation.getKey("/InkList");
        const int count = paths.isArray() ? paths.getArrayNItems() : 0;
        for (int i = 0; i < count; ++i) {
            const std::vector<double> points = numbers(paths.getArrayItem(i));
            for (size_t k = 0; k + 1 < points.size(); k += 2)
                content += fixed(points[k]) + ' ' + fixed(points[k + 1]) + (k == 0 ? " m " : " l ");
            if (points.size() >= 4)
                content += "S\n";
        }
        return true;
    }
    if (subtype == "/FreeText") {
        const Box rect = rectOf(annotation);
        const TextStyle style = textStyleOf(annotation);
        QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
        font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
        font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
        font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/Helv", pdf.makeIndirectObject(font));
        resources.replaceKey("/Font", fonts);
        const QString text = textOf(annotation);
        QByteArray encoded = winAnsi(text).value_or(QByteArray());
        if (encoded.isEmpty() && !text.isEmpty())
            encoded = text.toLatin1();
        const double size = std::min(style.size, std::max(1.0, rect.top - rect.bottom - 2));
        content = fixed(rect.left) + ' ' + fixed(rect.bottom) + ' ' + fixed(rect.right - rect.left) + ' '
                  + fixed(rect.top - rect.bottom) + " re W n\nBT /Helv " + fixed(size) + " Tf " + style.colour
                  + " rg " + fixed(rect.left + 2) + ' ' + fixed(rect.top - size - 1) + " Td " + literal(encoded)
                  + " Tj ET\n";
        return true;
    }
    return false;
}

bool hasAppearance(QPDFObjectHandle annotation)
{
    QPDFObjectHandle ap = annotation.getKey("/AP");
    return ap.isDictionary() && ap.hasKey("/N");
}

} // namespace

QByteArray withAppearances(const QByteArray &bytes)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("markup", bytes.constData(), size_t(bytes.size()));
        bool changed = false;
        bool wantsHelvetica = false;
        std::vector<QPDFObjectHandle> annotations;
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            for (QPDFAnnotationObjectHelper &helper : page.getAnnotations())
                annotations.push_back(helper.getObjectHandle());
        }
        for (QPDFObjectHandle &annotation : annotations) {
            // A text box poppler wrote names a whole embedded font file, hundreds of kilobytes
            // for a few words. Where the standard font can show every character the box is
            // drawn with that instead, and nothing needs embedding.
            QPDFObjectHandle subtype = annotation.getKey("/Subtype");
            if (subtype.isName() && subtype.getName() == "/FreeText" && madeForMarkup(daFontOf(annotation))
                && winAnsi(textOf(annotation))) {
                const TextStyle style = textStyleOf(annotation);
                annotation.replaceKey("/DA", QPDFObjectHandle::newString(style.colour + " rg /Helv " + fixed(style.size)
                                                                         + " Tf"));
                annotation.removeKey("/AP");
                wantsHelvetica = true;
                changed = true;
            }
            if (hasAppearance(annotation))
                continue;
            std::string content;
            QPDFObjectHandle resources;
            if (!appearanceOf(pdf, annotation, content, resources))
                continue;
            const Box rect = rectOf(annotation);
            QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
            QPDFObjectHandle dict = form.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dict.replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newReal(rect.left, 3), QPDFObjectHandle::newReal(rect.bottom, 3),
                                         QPDFObjectHandle::newReal(rect.right, 3), QPDFObjectHandle::newReal(rect.top, 3)}));
            dict.replaceKey("/Resources", resources);
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", form);
            annotation.replaceKey("/AP", ap);
            changed = true;
        }

        std::set<QPDFObjGen> seen;
        QPDFObjectHandle fonts = formFonts(pdf, wantsHelvetica);
        if (fonts.isDictionary()) {
            if (wantsHelvetica && !fonts.hasKey("/Helv"))
                fonts.replaceKey("/Helv", helvetica(pdf));
            // The fonts poppler added keep only the letters of the text boxes still drawn with
            // them (its own appearances may use any of them, not only the one their box names).
            // Those no box names any more leave the form's resources, and the writer leaves
            // their files behind unless an appearance still draws with them.
            std::set<std::string> named;
            std::set<char32_t> characters;
            for (QPDFObjectHandle &annotation : annotations) {
                const std::string font = daFontOf(annotation);
                named.insert(font);
                if (!madeForMarkup(font))
                    continue;
                for (const char32_t c : textOf(annotation).toUcs4())
                    characters.insert(c);
            }
            std::set<QPDFObjGen> cut;
            for (const std::string &key : fonts.getKeys()) {
                if (!madeForMarkup(key))
                    continue;
                QPDFObjectHandle font = fonts.getKey(key);
                if (!font.isIndirect() || cut.insert(font.getObjGen()).second)
                    changed |= subsetFont(font, characters);
                if (named.count(key)) {
                    changed |= compressStreams(font, seen) > 0;
                } else {
                    fonts.removeKey(key);
                    changed = true;
                }
            }
        }
        // poppler writes the appearances it makes, a stamp's picture among them, uncompressed.
        for (QPDFObjectHandle &annotation : annotations)
            changed |= compressStreams(annotation.getKey("/AP"), seen) > 0;

        if (!changed)
            return bytes;
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // The page contents are copied as they are: recompressing a long document costs seconds.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception &) {
        return bytes;
    }
}

} // namespace tavix::PDFAppearance
