#include "views/kit/SymbolGlyph.h"

#include "theme/ThemePalette.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QStyleOptionComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QMap>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace symbol_icons_test {

using namespace tavix;

namespace {

// Where each symbol name the sources draw was first seen.
using SymbolUses = QMap<QString, QString>;

const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
// Symbol names are lower-case words joined by dots ("star.fill", "tray.and.arrow.up", "paperclip").
const QRegularExpression symbolShape(QStringLiteral(R"(^[a-z][a-z0-9]*(\.[a-z0-9]+)*$)"));

// Calls whose string arguments are symbol names: the kit's symbol functions, the views' wrappers
// of them, the controls that take a symbol, and the toasts (whose other argument is a sentence).
const QStringList symbolCalls{
    QStringLiteral("symbolGlyph"), QStringLiteral("paintSymbol"), QStringLiteral("paintSymbolIcon"),
    QStringLiteral("paintSymbolText"), QStringLiteral("symbolIcon"), QStringLiteral("symbolPixmap"),
    QStringLiteral("symbolLabel"), QStringLiteral("setSymbolPixmap"), QStringLiteral("drawSymbol"),
    QStringLiteral("setSymbol"), QStringLiteral("menuIcon"), QStringLiteral("glyphLabel"),
    QStringLiteral("symbolCaption"), QStringLiteral("withGlyph"), QStringLiteral("addItem"),
    QStringLiteral("TavixIconBadge"), QStringLiteral("TavixEmptyState"), QStringLiteral("TavixToolbarButton"),
    QStringLiteral("MessageListHeaderIcon"), QStringLiteral("FrameButton"), QStringLiteral("CardFrame"),
    QStringLiteral("setLook"), QStringLiteral("setContent"), QStringLiteral("ToastCenter::shared().show"),
    QStringLiteral("showPlainToast"), QStringLiteral("offerUndo")};

// Functions that map a value to its symbol: every string they return is one.
const QRegularExpression symbolTable(
    QStringLiteral(R"(^(?:static\s+)?QString\s+(?:\w+::)*(icon|symbolName|\w*[Ss]ymbol|\w*Icon)\s*\([^;{]*\)\s*(?:const\s*)?\{)"),
    QRegularExpression::MultilineOption);

// Dotted strings that are file names, hosts, settings keys, MIME type parts or file attributes rather
// than symbols.
const QRegularExpression notASymbol(QStringLiteral(
    R"(^(tavixmail|tavix|com|org|apple|user)\.|\.(json|txt|com|vcf|ics|pdf|html|csv|jpg|png|gif|webp|icon|idle|token|secrets|arrived|sig|net|io|org)$)"));

void note(SymbolUses &uses, const QString &name, const QString &where)
{
    if (symbolShape.match(name).hasMatch() && !uses.contains(name))
        uses.insert(name, where);
}

// The text between an opening parenthesis or brace at `from` and its match.
QString enclosed(const QString &text, qsizetype from, QChar open, QChar close)
{
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return text.mid(from, i - from + 1);
        }
    }
    return text.mid(from);
}

// How much of a line is code: up to a // comment that is not inside a string.
qsizetype codeLength(const QString &line)
{
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('/') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('/')) {
            return i;
        }
    }
    return line.size();
}

void noteLiterals(SymbolUses &uses, const QString &text, const QString &where)
{
    for (const QRegularExpressionMatch &m : literal.globalMatch(text))
        note(uses, m.captured(1), where);
}

SymbolUses symbolsUsedIn(const QString &root)
{
    SymbolUses uses;
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString where = path.mid(root.size() + 1);
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // Comments and property names say "symbol" without naming one: the comments go, and a
        // property's name stays in the code without its quotes.
        static const QRegularExpression propertyName(QStringLiteral(R"re(([pP]roperty\()\s*"([^"]*)")re"));
        for (QString &line : lines) {
            line.truncate(codeLength(line));
            line.replace(propertyName, QStringLiteral("\\1\\2"));
        }
        const QString text = lines.join(QLatin1Char('\n'));

        for (const QString &call : symbolCalls) {
            const QRegularExpression opening(QStringLiteral(R"((?<![\w.>])%1\s*\()").arg(QRegularExpression::escape(call)));
            for (const QRegularExpressionMatch &m : opening.globalMatch(text))
                noteLiterals(uses, enclosed(text, m.capturedEnd() - 1, QLatin1Char('('), QLatin1Char(')')),
                             where + QStringLiteral(" (") + call + QLatin1Char(')'));
        }
        for (const QRegularExpressionMatch &m : symbolTable.globalMatch(text))
            noteLiterals(uses, enclosed(text, m.capturedEnd() - 1, QLatin1Char('{'), QLatin1Char('}')),
                         where + QStringLiteral(" (") + m.captured(1) + QLatin1Char(')'));
        static const QRegularExpression namesASymbol(QStringLiteral("symbol|systemImage"),
                                                     QRegularExpression::CaseInsensitiveOption);
        for (const QString &line : lines)
            if (namesASymbol.match(line).hasMatch())
                noteLiterals(uses, line, where);
        // Tables of buttons and rows hold a title followed by its symbol: {kind, "Print", "printer"}.
        static const QRegularExpression titleThenSymbol(
            QStringLiteral(R"re("[A-Z][^"\n]*"\)?,\s*(?:QStringLiteral\()?"([a-z][a-z0-9.]*)")re"));
        for (const QRegularExpressionMatch &m : titleThenSymbol.globalMatch(text))
            note(uses, m.captured(1), where);
        for (const QRegularExpressionMatch &m : literal.globalMatch(text)) {
            const QString found = m.captured(1);
            if (found.contains(QLatin1Char('.')) && !notASymbol.match(found).hasMatch())
                note(uses, found, where);
        }
    }
    return uses;
}

// How many pixels of the image are covered, and whether every covered one is `colour`.
struct Coverage {
    int covered = 0;
    int offColour = 0;
};

Coverage coverage(const QImage &image, const QColor &colour)
{
    Coverage seen;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++seen.covered;
            if (std::abs(pixel.red() - colour.red()) > 3 || std::abs(pixel.green() - colour.green()) > 3 ||
                std::abs(pixel.blue() - colour.blue()) > 3)
                ++seen.offColour;
        }
    }
    return seen;
}

// The colour `over` shows at `opacity` on `under`.
QColor blended(const QColor &over, double opacity, const QColor &under)
{
    const auto mix = [&](int a, int b) { return qRound(a * opacity + b * (1 - opacity)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

::testing::AssertionResult near(const QColor &seen, const QColor &wanted, int tolerance = 4)
{
    if (std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance
        && std::abs(seen.blue() - wanted.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen.name().toStdString() << " where " << wanted.name().toStdString()
                                         << " was wanted";
}

} // namespace

// The kit's style draws each widget under the light and then the dark appearance; the
// application's palette goes back to what it was however a test ends.
class KitStyle : public testing::Test {
protected:
    void TearDown() override
    {
        ViewEnvironment::applyApplicationAppearance(ThemePalette::dark());
        QApplication::setPalette(m_before);
    }
    // A window of the application in `palette`'s appearance, filled with its ground unless asked not to be.
    static std::unique_ptr<QWidget> windowIn(const ThemePalette &palette, bool filled = true)
    {
        ViewEnvironment::applyApplicationAppearance(palette);
        auto window = std::make_unique<QWidget>();
        ViewEnvironment::setPalette(window.get(), palette);
        window->setAutoFillBackground(filled);
        return window;
    }

private:
    const QPalette m_before = QApplication::palette();
};

TEST_F(KitStyle, StandardPushAndToolButtonsWearTheKitsBorderedFaceInTheAppearanceOfTheirWindow)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        const std::unique_ptr<QWidget> window = windowIn(palette);
        auto *row = new QHBoxLayout(window.get());
        auto *done = new QPushButton(QStringLiteral("Done"), window.get());
        auto *day = new QToolButton(window.get());
        day->setText(QStringLiteral("Day"));
        for (QWidget *button : {static_cast<QWidget *>(done), static_cast<QWidget *>(day)}) {
            button->setFixedSize(120, 28);
            row->addWidget(button);
        }
        window->show();
        const QColor background = window->palette().color(QPalette::Window);
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(done), static_cast<QAbstractButton *>(day)}) {
            const QImage face = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int middle = face.height() / 2;
            const std::string which = (dark ? "dark " : "light ") + button->text().toStdString();
            // The elevated fill at 0.9 inside, the border at 0.9 on the outline: the kit's face, not
            // the base style's gradient and its outline of darkened window colour.
            EXPECT_TRUE(near(face.pixelColor(8, middle), blended(palette.elevated, 0.9, background))) << which;
            EXPECT_TRUE(near(face.pixelColor(0, middle), blended(palette.border, 0.9, background), 8)) << which;
            EXPECT_TRUE(near(face.pixelColor(60, 1), face.pixelColor(60, face.height() - 2))) << which << ": no gradient";
            // Pressed, it darkens.
            button->setDown(true);
            const QImage pressed = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            button->setDown(false);
            EXPECT_TRUE(near(pressed.pixelColor(8, middle), blended(palette.elevated, 0.72, background))) << which;
            // The chosen segment of a row stands out in the selection's colour.
            button->setCheckable(true);
            button->setChecked(true);
            const QImage chosen = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            button->setChecked(false);
            const QColor selection = palette.selectionHighlight;
            EXPECT_TRUE(near(chosen.pixelColor(8, middle), blended(selection, selection.alphaF(), background))) << which;
        }
    }
}

// A pop-up choice wears the buttons' rounded face, an editable one the fields' rounded outline:
// the base style gives both square corners and a boxed arrow.
TEST_F(KitStyle, ComboBoxesWearTheRoundedFacesOfTheButtonsAndFieldsBesideThem)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        const std::unique_ptr<QWidget> window = windowIn(palette);
        auto *row = new QHBoxLayout(window.get());
        auto *choice = new QComboBox(window.get());
        choice->addItems({QStringLiteral("Grok"), QStringLiteral("Claude")});
        auto *editable = new QComboBox(window.get());
        editable->setEditable(true);
        editable->addItems({QStringLiteral("Ada Lovelace")});
        for (QComboBox *combo : {choice, editable}) {
            combo->setFixedSize(160, 28);
            row->addWidget(combo);
        }
        window->show();
        const QColor background = window->palette().color(QPalette::Window);
        for (QComboBox *combo : {choice, editable}) {
            const QImage face = combo->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int middle = face.height() / 2;
            const std::string which = std::string(dark ? "dark " : "light ") + (combo->isEditable() ? "editable" : "choice");
            EXPECT_TRUE(near(face.pixelColor(0, 0), background, 6)) << which << ": rounded corner";
            EXPECT_TRUE(near(face.pixelColor(face.width() - 1, face.height() - 1), background, 6)) << which << ": rounded corner";
            if (combo->isEditable()) {
                EXPECT_TRUE(near(face.pixelColor(0, middle), palette.border, 8)) << which;
            } else {
                EXPECT_TRUE(near(face.pixelColor(0, middle), blended(palette.border, 0.9, background), 8)) << which;
                EXPECT_TRUE(near(face.pixelColor(60, 2), blended(palette.elevated, 0.9, background))) << which;
                EXPECT_TRUE(near(face.pixelColor(60, 2), face.pixelColor(60, face.height() - 3))) << which << ": no gradient";
            }
            // Between the words and the chevron nothing is drawn across the face: no boxed arrow.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            option.subControls = QStyle::SC_All;
            const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
            ASSERT_FALSE(arrow.isEmpty()) << which;
            const QColor inside = face.pixelColor(arrow.left() - 2, 5);
            for (int x = arrow.left() - 2; x <= arrow.left() + 2; ++x)
                EXPECT_TRUE(near(face.pixelColor(x, 5), inside, 6)) << which << " at " << x;
        }
    }
}

// Number and date fields wear the fields' rounded outline, with chevrons where the base style draws
// two square bevelled buttons.
TEST_F(KitStyle, SpinBoxesWearTheFieldsRoundedOutlineWithoutBevelledButtons)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        const std::unique_ptr<QWidget> window = windowIn(palette);
        auto *row = new QHBoxLayout(window.get());
        auto *count = new QSpinBox(window.get());
        count->setRange(0, 10);
        count->setValue(5);
        auto *when = new QDateTimeEdit(QDateTime(QDate(2025, 7, 28), QTime(15, 0)), window.get());
        for (QAbstractSpinBox *spin : {static_cast<QAbstractSpinBox *>(count), static_cast<QAbstractSpinBox *>(when)}) {
            spin->setFixedSize(180, 28);
            row->addWidget(spin);
        }
        window->show();
        const QColor background = window->palette().color(QPalette::Window);
        for (QAbstractSpinBox *spin : {static_cast<QAbstractSpinBox *>(count), static_cast<QAbstractSpinBox *>(when)}) {
            const QImage face = spin->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const std::string which = std::string(dark ? "dark " : "light ") + spin->metaObject()->className();
            EXPECT_TRUE(near(face.pixelColor(0, 0), background, 6)) << which << ": rounded corner";
            EXPECT_TRUE(near(face.pixelColor(0, face.height() / 2), palette.border, 8)) << which;
            // Across the buttons' column, the field's colour wherever no chevron is drawn.
            QStyleOptionSpinBox option;
            option.initFrom(spin);
            option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
            option.buttonSymbols = spin->buttonSymbols();
            option.frame = true;
            const QRect up = spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
            ASSERT_FALSE(up.isEmpty()) << which;
            const QColor field = spin->palette().color(QPalette::Base);
            EXPECT_TRUE(near(face.pixelColor(up.left() + 1, up.top() + 1), field, 6)) << which;
            EXPECT_TRUE(near(face.pixelColor(up.left() + 1, face.height() / 2), field, 6)) << which << ": no line between the buttons";
        }
    }
}

// A push button that gave itself a face colour (a prominent action with white words) keeps it: on
// the bordered face its white words would be lost in light.
TEST_F(KitStyle, APushButtonWithAFaceColourOfItsOwnKeepsIt)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        const std::unique_ptr<QWidget> window = windowIn(palette, false);
        auto *row = new QHBoxLayout(window.get());
        auto *generate = new QPushButton(QStringLiteral("Generate digest"), window.get());
        QPalette colours = generate->palette();
        colours.setColor(QPalette::Button, palette.accentFill);
        colours.setColor(QPalette::ButtonText, ThemePalette::paperColor());
        generate->setPalette(colours);
        generate->setFixedSize(160, 28);
        row->addWidget(generate);
        window->show();
        const QImage face = generate->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(near(face.pixelColor(8, face.height() / 2), palette.accentFill)) << (dark ? "dark" : "light");
    }
}

TEST_F(KitStyle, StandardFieldsAreOutlinedInTheBorderAndInTheAccentWhileTheyHaveTheFocus)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        const std::unique_ptr<QWidget> window = windowIn(palette);
        auto *row = new QHBoxLayout(window.get());
        auto *field = new QLineEdit(window.get());
        auto *other = new QLineEdit(window.get());
        row->addWidget(field);
        row->addWidget(other);
        field->setFixedSize(160, 26);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        const std::string which = dark ? "dark" : "light";
        const QColor background = window->palette().color(QPalette::Window);
        other->setFocus();
        QImage face = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int middle = face.height() / 2;
        // The outline in the border's colour (the base style's is the window's colour darkened,
        // next to invisible in dark), the field's colour inside.
        EXPECT_TRUE(near(face.pixelColor(0, middle), palette.border, 8)) << which;
        EXPECT_TRUE(near(face.pixelColor(8, middle), field->palette().color(QPalette::Base))) << which;
        field->setFocus();
        face = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(near(face.pixelColor(0, middle), blended(palette.accent, 0.8, background), 10)) << which << " focused";
    }
}

TEST(SymbolIcons, EverySymbolTheSourcesDrawHasAnIconThatRenders)
{
    const SymbolUses uses = symbolsUsedIn(QStringLiteral(TAVIX_SOURCE_ROOT));
    // The walk itself must see symbols passed every way: directly, through a table, in a toast,
    // through a struct of a button, and as a plain string handed to a control.
    for (const char *expected : {"paperclip", "star.fill", "tray.and.arrow.down", "printer", "gearshape",
                                 "beach.umbrella", "checkmark.circle.fill", "circle"})
        EXPECT_TRUE(uses.contains(QString::fromLatin1(expected))) << expected;

    QStringList missing;
    for (auto use = uses.cbegin(); use != uses.cend(); ++use)
        if (!hasSymbolIcon(use.key()))
            missing.append(use.key() + QStringLiteral(" in ") + use.value());
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString();

    // Every name of the table renders: its drawing is compiled in and has ink.
    const QColor ink = ThemePalette::light().text;
    for (const QString &name : symbolNames())
        EXPECT_GT(coverage(symbolPixmap(name, 20, ink).toImage(), ink).covered, 10) << name.toStdString();
}

TEST(SymbolIcons, TheWalkFindsSymbolsPassedEveryWayAndSkipsOtherStrings)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile source(root.filePath(QStringLiteral("Fixture.cpp")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(R"(
QString icon(Kind kind)
{
    switch (kind) {
    case Kind::a:
        return QStringLiteral("table.only");
    }
    return QStringLiteral("table.other");
}
void paint() {
    paintSymbol(painter, rect, QStringLiteral("direct"), font, colour);
    buttons.append({Kind::print, QStringLiteral("Print"), QStringLiteral("tabled"), {}});
    ToastCenter::shared().show(QStringLiteral("Saved"),
                               QStringLiteral("toasted"));
    const QString symbol = busy ? QStringLiteral("busy") : QStringLiteral("idle");
    button->setProperty("symbol", QStringLiteral("x"));
    save(QStringLiteral("cache.json"), QStringLiteral("tavixmail.theme"), QStringLiteral("plain"));
    int kind = 0; // stored as "comment"
}
)");
    source.close();
    // Sorted, as the walk keeps them.
    EXPECT_EQ(symbolsUsedIn(root.path()).keys().join(QLatin1Char(' ')).toStdString(),
              "busy direct idle table.only table.other tabled toasted x");
}

struct TintCase {
    const char *name;
    bool dark;
    double ratio;
};

class SymbolTint : public testing::TestWithParam<TintCase> {};

TEST_P(SymbolTint, DrawsOnlyThePaletteColourAtTheScreensPixelRatio)
{
    const TintCase &c = GetParam();
    const ThemePalette &palette = c.dark ? ThemePalette::dark() : ThemePalette::light();
    for (const QColor &colour : {palette.accent, palette.text, palette.danger}) {
        const QPixmap pixmap = symbolPixmap(QString::fromLatin1(c.name), 16, colour, c.ratio);
        EXPECT_EQ(pixmap.size(), QSize(qCeil(16 * c.ratio), qCeil(16 * c.ratio)));
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), c.ratio);
        const Coverage seen = coverage(pixmap.toImage(), colour);
        EXPECT_GT(seen.covered, int(12 * c.ratio * c.ratio)) << c.name;
        EXPECT_EQ(seen.offColour, 0) << c.name;

        // The same through an icon, as buttons and menus draw it, and painted into a widget's rect.
        const QImage fromIcon = symbolIcon(QString::fromLatin1(c.name), colour).pixmap(QSize(16, 16), c.ratio).toImage();
        EXPECT_EQ(coverage(fromIcon, colour).offColour, 0);
        EXPECT_GT(coverage(fromIcon, colour).covered, 12);
        QImage canvas(QSize(qCeil(40 * c.ratio), qCeil(20 * c.ratio)), QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(c.ratio);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        paintSymbolText(painter, QRectF(0, 0, 40, 20), QString::fromLatin1(c.name), QString(), systemFont(13, 400),
                        colour);
        painter.end();
        EXPECT_GT(coverage(canvas, colour).covered, int(12 * c.ratio * c.ratio));
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, SymbolTint,
                         testing::Values(TintCase{"star.fill", false, 1.0}, TintCase{"paperclip", true, 1.0},
                                         TintCase{"archivebox", false, 2.0}, TintCase{"chevron.down", true, 2.0},
                                         TintCase{"sparkles", true, 1.5}));

TEST(SymbolIcons, AnUnknownNameDrawsNothingRatherThanAStandIn)
{
    const QString unknown = QStringLiteral("no.such.symbol");
    EXPECT_FALSE(hasSymbolIcon(unknown));
    EXPECT_TRUE(symbolPixmap(unknown, 16, Qt::black).isNull());
    EXPECT_TRUE(symbolIcon(unknown, Qt::black).isNull());
    EXPECT_TRUE(symbolGlyph(unknown).isEmpty());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    paintSymbol(painter, QRectF(canvas.rect()), unknown, systemFont(13, 400), Qt::black);
    painter.end();
    EXPECT_EQ(coverage(canvas, Qt::black).covered, 0);
}

TEST(SlimScrollBars, AreSlimWithoutArrowsAndDrawTheirThumbInThePaletteOfTheirWindow)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &palette = dark ? ThemePalette::dark() : ThemePalette::light();
        QWidget window;
        ViewEnvironment::setPalette(&window, palette);
        auto *list = new QListWidget(&window);
        for (int i = 0; i < 200; ++i)
            list->addItem(QStringLiteral("Row %1").arg(i));
        applySlimScrollBars(list);
        window.resize(300, 300);
        list->resize(300, 300);
        window.show();
        QScrollBar *bar = list->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_LE(bar->width(), 10);

        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.sliderPosition = bar->sliderPosition();
        option.subControls = QStyle::SC_All;
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar).isEmpty());
        const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        EXPECT_EQ(thumb.top(), 0);
        EXPECT_GE(thumb.height(), 28);

        QImage shot(bar->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        bar->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor centre = shot.convertToFormat(QImage::Format_ARGB32).pixelColor(thumb.center());
        EXPECT_GT(centre.alpha(), 30) << (dark ? "dark" : "light");
        EXPECT_NEAR(centre.red(), palette.text.red(), 6);
        EXPECT_NEAR(centre.green(), palette.text.green(), 6);
        EXPECT_NEAR(centre.blue(), palette.text.blue(), 6);
        // Beside the thumb the bar is clear, so the pane's own background shows through.
        EXPECT_EQ(shot.pixelColor(bar->width() / 2, bar->height() - 2).alpha(), 0);
    }
}

} // namespace symbol_icons_test
