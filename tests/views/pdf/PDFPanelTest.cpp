// The PDF pane as a person uses it: a document opened through the controller, text selected with
// the mouse and marked up from the toolbar, ink drawn, the drawn signature stamped, undo, and the
// saved bytes read back by tools that are not ours (qpdf and poppler's pdftoppm).
#include "views/pdf/PDFController.h"
#include "ScreenshotCheck.h"
#include "views/pdf/PDFPanel.h"

#include "core/store/AttachmentStore.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/SignatureStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include "PDFOutsideReaders.h"

#include "views/pdf/MarkupPDFView.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QApplication>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QLineEdit>

#include <poppler-annotation.h>
#include <poppler-qt6.h>

namespace pdf_panel_test {

using namespace tavix;

// Opens a generated two-page PDF in the pane, works it with mouse and key events on buttons found
// by object name, and checks the marks in several ways: the view's undo count, the annotations
// Poppler reports for the open document, and what outside tools find in a saved copy. Positions
// are page points from the top left, and the outside rendering has one pixel per point, so the
// numbers that place a drag also find its pixels. The file choosers and the opener are static
// hooks that tests replace and TearDown clears. A panel must be open before the click and drag
// helpers are used.
constexpr double pageWidth = 600;
constexpr double pageHeight = 800;
// Lines start 40 apart and are 24 high, which leaves a gap of 16. A drag along a line's middle, at
// 112, 152 or 192, therefore stays on that line.
constexpr double lineTops[] = {100, 140, 180};
constexpr double lineHeight = 24;

// Three lines of text on the first page, one on the second.
QByteArray sampleDocument()
{
    QStringList lines;
    for (int i = 1; i <= 3; ++i)
        lines.append(QStringLiteral("Line %1 of the agreement text").arg(i));
    return test::textPDF(QSizeF(pageWidth, pageHeight), {lineTops[0], lineTops[1], lineTops[2]}, lines,
                         QStringLiteral("Second page"));
}

// Encodes a picture in memory, in the form a signature's image data is stored in. The buffer
// writes straight into the returned array.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A drawn signature: a thick dark stroke across a transparent canvas.
QImage signatureImage()
{
    QImage image(1560, 600, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The stroke fills the middle third of the height over the full width, so the centre of the
    // stamp falls on it. At 220 points wide the picture is 220 × 600 / 1560, about 85 points high,
    // and the stroke about 28.
    painter.fillRect(QRect(0, 200, 1560, 200), QColor(20, 20, 120));
    return image;
}

// Fixture with a host window, a store, a controller and the pane. The panel is declared last, so
// it is destroyed first, while the store, controller and host it refers to still exist.
class PDFPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        host.resize(pageWidth + 24 + 2 * 28, 900);
        host.show();
    }
    void TearDown() override
    {
        // The hooks are static and outlive the test, and some of the functions put there refer to
        // a test's local variables, so they must not stay behind.
        PDFPanel::setSaveLocationChooser({});
        PDFPanel::setImageChooser({});
        PDFPanel::setFileOpener({});
        // The toast centre is shared as well; a message left here could be taken for one from the
        // next test.
        ToastCenter::shared().dismiss();
        controller.close();
        // Removes the files that opening a document in an outside program writes.
        QDir(AttachmentExport::exportRoot()).removeRecursively();
    }

    // Opens the sample in the controller and builds a new panel on it. With a message id the pane
    // can find that message in the store, which the signature and reply tests need; without one
    // the document belongs to no message. The fixture keeps ownership of the returned panel.
    PDFPanel *openPanel(const std::optional<QString> &messageId = std::nullopt)
    {
        controller.open(sampleDocument(), QStringLiteral("Agreement"), messageId);
        panel = std::make_unique<PDFPanel>(store, controller, &host);
        panel->setGeometry(host.rect());
        panel->show();
        // Lets the pending show and layout events run, so that page points are turned into
        // viewport positions after the pages are in place.
        QCoreApplication::processEvents();
        return panel.get();
    }
    // Finds a button by object name, or returns null; click() asserts on that, while direct
    // callers rely on the name being right.
    template <typename T = QAbstractButton>
    T *button(const char *name) const
    {
        return panel->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name)
    {
        auto *target = button(name);
        // This assertion ends the helper, not the test that called it.
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(target, Qt::LeftButton);
    }
    QWidget *viewport() const { return panel->markupView()->viewport(); }
    // Turns a point on a page, counted from page 0, into a viewport pixel. It asks the view at the
    // time of the call, so the position follows the current scroll and zoom.
    QPoint at(int page, QPointF point) const { return panel->markupView()->viewportPoint(page, point).toPoint(); }
    // Presses at one point of a page, moves to another and lets go, as a mouse drag does.
    void drag(int page, QPointF from, QPointF to)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, at(page, from));
        // Passing through the middle gives the view two moves with the button held, as a real drag
        // does, rather than one jump to the end.
        const QPointF middle = (from + to) / 2;
        QTest::mouseMove(viewport(), at(page, middle));
        QTest::mouseMove(viewport(), at(page, to));
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at(page, to));
    }
    // Saves through the toolbar with the file chooser answered in advance, and returns the path.
    // The name is the same each time, so a later save in the same test replaces the earlier file.
    QString saveCopy()
    {
        const QString path = folder.filePath(QStringLiteral("copy.pdf"));
        // The path is captured by value because the hook stays in place after this function has
        // returned.
        PDFPanel::setSaveLocationChooser([path](QWidget *, const QString &) { return std::optional<QString>(path); });
        click("pdfSaveCopy");
        return path;
    }
    QTemporaryDir folder;
    QWidget host;
    MailStore store;
    PDFController controller;
    std::unique_ptr<PDFPanel> panel;
};

TEST_F(PDFPanelTest, ControllerOpensKeepsAndNamesDocuments)
{
    // The extension is recognised in any case and kept as given, a name without one gets ".pdf",
    // and an empty name becomes just ".pdf".
    const struct {
        QString given, shown;
    } names[] = {{QStringLiteral("Scan.PDF"), QStringLiteral("Scan.PDF")},
                 {QStringLiteral("report"), QStringLiteral("report.pdf")},
                 {QString(), QStringLiteral(".pdf")}};
    for (const auto &name : names) {
        controller.open(sampleDocument(), name.given, std::nullopt);
        EXPECT_EQ(controller.filename(), name.shown);
    }

    controller.open(sampleDocument(), QStringLiteral("first.pdf"), QStringLiteral("m-1"));
    // Markup mode and the edited state are set so that the failed opening below has something it
    // could wrongly lose.
    controller.setEditing(true);
    controller.markDirty();
    // Bytes that are no PDF keep everything as it was.
    controller.open(QByteArrayLiteral("plain text, not a PDF"), QStringLiteral("notes.txt"), QStringLiteral("m-2"));
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Couldn't open this PDF"));
    EXPECT_EQ(controller.filename(), QStringLiteral("first.pdf"));
    EXPECT_EQ(controller.sourceMessageId(), QStringLiteral("m-1"));
    EXPECT_TRUE(controller.isDirty());
    EXPECT_TRUE(controller.isEditing());
    // A second PDF leaves markup mode and the edited state.
    controller.open(sampleDocument(), QStringLiteral("second.pdf"), std::nullopt);
    EXPECT_FALSE(controller.isEditing());
    EXPECT_FALSE(controller.isDirty());
    EXPECT_TRUE(controller.isPresented());

    controller.close();
    // Closing drops the document and the source message but leaves the last filename standing.
    EXPECT_EQ(controller.filename(), QStringLiteral("second.pdf"));
    EXPECT_EQ(controller.document(), nullptr);
    EXPECT_FALSE(controller.sourceMessageId());
    // Markup mode cannot be entered without a document, so this request is ignored.
    controller.setEditing(true);
    EXPECT_FALSE(controller.isEditing());

    // The attachment has an id and a name but no file was ever stored for it, so opening ends in a
    // message and presents nothing.
    MailAttachment missing;
    missing.id = QStringLiteral("a-missing");
    missing.filename = QStringLiteral("gone.pdf");
    controller.open(QStringLiteral("m-none"), missing);
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Attachment isn't downloaded yet"));
    EXPECT_FALSE(controller.isPresented());

    // The document was closed above, so printing has to end in the message.
    controller.printDocument();
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Couldn't print this document"));
}

TEST_F(PDFPanelTest, ThreeSelectedLinesGiveThreeHighlightsAndThreeUndos)
{
    openPanel();
    click("pdfMarkupToggle");
    ASSERT_TRUE(panel->toolbar()->isVisible());
    EXPECT_FALSE(button("pdfUndo")->isEnabled());

    // Nothing is selected yet, so the button explains itself and must leave the document unedited.
    click("pdfHighlight");
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Select some text first"));
    EXPECT_FALSE(controller.isDirty());

    // From the first word of line 1 to the last word of line 3; the draw tool is on, and a text
    // markup button goes back to the select tool before marking up.
    drag(0, QPointF(62, lineTops[0] + lineHeight / 2), QPointF(400, lineTops[2] + lineHeight / 2));
    // Three selected lines are joined by two line breaks.
    EXPECT_EQ(panel->markupView()->selectedText().count(QLatin1Char('\n')), 2);
    click("pdfToolDraw");
    click("pdfHighlight");
    EXPECT_EQ(panel->tool(), PDFPanel::ToolKind::select);
    // A selection over three lines becomes one highlight per line, and each is an undo step of its
    // own.
    EXPECT_EQ(panel->markupView()->undoCount(), 3);
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("pdfEdited"))->isVisible());
    EXPECT_TRUE(button("pdfUndo")->isEnabled());

    {
        // The page and its annotations live in a block of their own, so they are released before
        // undo takes those annotations out of the document.
        std::unique_ptr<Poppler::Page> page = controller.document()->page(0);
        const auto annotations = page->annotations();
        ASSERT_EQ(annotations.size(), 3u);
        for (const auto &annotation : annotations)
            EXPECT_EQ(annotation->subType(), Poppler::Annotation::AHighlight);
    }
    // Steps through 2, 1 and 0 remaining highlights; the button stays enabled until the last one
    // is gone.
    for (int left = 2; left >= 0; --left) {
        click("pdfUndo");
        EXPECT_EQ(controller.document()->page(0)->annotations().size(), size_t(left));
        EXPECT_EQ(button("pdfUndo")->isEnabled(), left > 0);
    }
    // Undoing everything keeps the document marked as edited.
    EXPECT_TRUE(controller.isDirty());
}

TEST_F(PDFPanelTest, SavedMarkupIsSeenByOtherReaders)
{
    const QUuid accountId = QUuid::createUuid();
    MailMessage message;
    message.id = QStringLiteral("msg-signed");
    message.accountId = accountId;
    message.subject = QStringLiteral("Contract");
    // The pane gets from the message id to the message, and from there to the account whose
    // signature it stamps, so the message must be in the store first.
    store.setMessages({message});
    NamedSignature signature = SignatureStore::addSignature(QStringLiteral("Drawn"), QString(), accountId);
    // A new signature is added without a picture, so the drawing is set on the returned value and
    // written back with an update.
    signature.imageData = pngOf(signatureImage());
    SignatureStore::updateSignature(signature, accountId);

    openPanel(message.id);
    click("pdfMarkupToggle");
    // Each of the three drags stays on one line, so each markup button adds exactly one
    // annotation.
    drag(0, QPointF(62, lineTops[0] + lineHeight / 2), QPointF(400, lineTops[0] + lineHeight / 2));
    click("pdfHighlight");
    drag(0, QPointF(62, lineTops[1] + lineHeight / 2), QPointF(400, lineTops[1] + lineHeight / 2));
    click("pdfUnderline");
    drag(0, QPointF(62, lineTops[2] + lineHeight / 2), QPointF(400, lineTops[2] + lineHeight / 2));
    click("pdfStrikeout");

    // An ink stroke low on the page; a click without movement adds nothing.
    click("pdfToolDraw");
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(0, QPointF(100, 700)));
    EXPECT_EQ(panel->markupView()->undoCount(), 3);
    drag(0, QPointF(80, 650), QPointF(520, 650));
    // The three text marks and one stroke. The draw tool stays on afterwards, so further strokes
    // need no new click on it.
    EXPECT_EQ(panel->markupView()->undoCount(), 4);
    EXPECT_EQ(panel->tool(), PDFPanel::ToolKind::draw);

    // The account's drawn signature is stamped without asking; the tool stays.
    PDFPanel::setImageChooser([](QWidget *) -> std::optional<QString> {
        // Being asked for a file here would mean the stored drawing was not found.
        ADD_FAILURE() << "the drawn signature needs no chooser";
        return std::nullopt;
    });
    click("pdfSignature");
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Signature added \u2014 drag to position"));
    EXPECT_EQ(panel->tool(), PDFPanel::ToolKind::draw);
    // Three text marks, the ink and the stamp make five undo steps.
    EXPECT_EQ(panel->markupView()->undoCount(), 5);

    const QString path = saveCopy();
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Saved PDF"));
    EXPECT_EQ(test::qpdfProblems(path), QString());

    QStringList subtypes;
    for (const test::OutsideAnnotation &annotation : test::qpdfAnnotations(path, 0)) {
        subtypes.append(annotation.subtype);
        // A reader that does not build its own look for an annotation needs a stored appearance to
        // draw it, so each one must have its own.
        EXPECT_TRUE(annotation.hasAppearance) << annotation.subtype.toStdString();
    }
    // Compared without regard to order, since the order in the file is not part of what is
    // promised.
    EXPECT_THAT(subtypes, testing::UnorderedElementsAre(QStringLiteral("/Highlight"), QStringLiteral("/Underline"),
                                                        QStringLiteral("/StrikeOut"), QStringLiteral("/Ink"),
                                                        QStringLiteral("/Stamp")));

    // Rendered by another program: the ink line, the highlight and the signature show where drawn.
    const QImage page = test::pdftoppmFirstPage(path, folder.path());
    ASSERT_FALSE(page.isNull());
    // One pixel per point is what lets the checks below use page positions as pixel positions.
    ASSERT_EQ(page.size(), QSize(int(pageWidth), int(pageHeight)));
    // The stroke runs from x 80 to 520 at height 650, so its middle is at (300, 650). High red
    // with low blue tells the markup colour from white paper.
    const QColor ink = page.pixelColor(300, 650);
    EXPECT_GT(ink.red(), 200);
    EXPECT_LT(ink.blue(), 120) << "ink stroke";
    // The highlight tints the paper around the letters of the first line yellow, and only there.
    const auto yellowPixels = [&page](double top) {
        int count = 0;
        for (int x = 40; x < 560; ++x) {
            for (int y = int(top); y < int(top + lineHeight); ++y) {
                const QColor c = page.pixelColor(x, y);
                // White paper fails on its blue and dark letters fail on their red, so what is
                // counted is the yellow tint. Each match adds one.
                count += c.red() > 200 && c.green() > 150 && c.blue() < 120;
            }
        }
        return count;
    };
    // The strip is 520 by 24, or 12,480 pixels. The limit of 500 leaves ample room for the letters
    // and for the part of the strip the line does not fill.
    EXPECT_GT(yellowPixels(lineTops[0]), 500) << "highlight";
    // The strip from 52 to 76 lies above the first line, where a misplaced highlight would show.
    EXPECT_EQ(yellowPixels(lineTops[0] - 2 * lineHeight), 0);
    // The stamp is 220 points wide, centred: the stroke of the picture is around the page's middle.
    const QColor stamp = page.pixelColor(int(pageWidth / 2), int(pageHeight / 2));
    // The stroke's colour has red 20 and blue 120, so low red with a raised blue tells it from
    // both paper and black text.
    EXPECT_LT(stamp.red(), 80) << "signature stamp";
    EXPECT_GT(stamp.blue(), 80);
    // The stamp reaches 110 points to either side of the middle, to x 410. This pixel is at x 420,
    // where the paper must still be light.
    const QColor outside = page.pixelColor(int(pageWidth / 2) + 120, int(pageHeight / 2));
    EXPECT_GT(outside.red(), 200) << "nothing beyond the stamp's 220 points";
}

TEST_F(PDFPanelTest, StampsAreSizedByThePageAndThePicture)
{
    // The width comes from the page and the height keeps the picture's shape: 400 by 100 gives 220
    // × 100 / 400 = 55, and a square gives 220. The small square is enlarged rather than stamped
    // at its own size.
    const struct {
        QSize picture;
        double width, height;
    } cases[] = {{QSize(400, 100), 220, 55}, {QSize(100, 100), 220, 220}};
    for (const auto &c : cases) {
        // Opening the sample again gives a clean page, so each round finds exactly one annotation.
        openPanel();
        const QString path = folder.filePath(QStringLiteral("stamp.png"));
        QImage picture(c.picture, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(path));
        click("pdfMarkupToggle");
        // The document belongs to no message, so there is no account signature to stamp and the
        // pane asks for a picture instead.
        PDFPanel::setImageChooser([path](QWidget *) { return std::optional<QString>(path); });
        click("pdfSignature");
        EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Image added \u2014 drag to position"));
        std::unique_ptr<Poppler::Page> page = controller.document()->page(0);
        const auto annotations = page->annotations();
        ASSERT_EQ(annotations.size(), 1u);
        const QRectF bounds = annotations.front()->boundary();
        // Poppler gives the bounds as fractions of the page, so they are multiplied by the page
        // size to get points. The centre can be compared with 0.5 directly.
        EXPECT_NEAR(bounds.width() * pageWidth, c.width, 0.5);
        EXPECT_NEAR(bounds.height() * pageHeight, c.height, 0.5);
        EXPECT_NEAR(bounds.center().x(), 0.5, 0.001);
        EXPECT_NEAR(bounds.center().y(), 0.5, 0.001);
    }
    // A file that is no picture adds nothing, silently.
    const QString notPicture = folder.filePath(QStringLiteral("notes.txt"));
    QFile file(notPicture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closed before the pane reads it, so that the text is really in the file.
    file.close();
    openPanel();
    click("pdfMarkupToggle");
    // Clears the message of the last stamp; a toast found at the end can then come only from the
    // failed picture.
    ToastCenter::shared().dismiss();
    PDFPanel::setImageChooser([notPicture](QWidget *) { return std::optional<QString>(notPicture); });
    click("pdfSignature");
    EXPECT_EQ(panel->markupView()->undoCount(), 0);
    EXPECT_FALSE(ToastCenter::shared().current());
}

TEST_F(PDFPanelTest, TextBoxesTakeTrimmedTextAndAnEmptyEntryAddsNothing)
{
    openPanel();
    click("pdfMarkupToggle");
    click("pdfToolText");
    // The marks column is the total after the case, not what the case adds: spaces alone add
    // nothing, Escape drops the typed word, and the padded word makes the first mark.
    const struct {
        QString typed;
        bool add;
        int marks;
    } cases[] = {{QStringLiteral("   "), true, 0}, {QStringLiteral("Approved"), false, 0}, {QStringLiteral("  Approved "), true, 1}};
    for (const auto &c : cases) {
        // The dialog is modal: it is answered from the event loop it runs.
        QTimer::singleShot(0, [&c] {
            QWidget *dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("pdfTextBoxField"));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->placeholderText(), QStringLiteral("Type here\u2026"));
            QTest::keyClicks(field, c.typed);
            QTest::keyClick(field, c.add ? Qt::Key_Return : Qt::Key_Escape);
        });
        // The click returns once the dialog has been closed, so the undo count can be read without
        // waiting.
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(0, QPointF(100, 400)));
        EXPECT_EQ(panel->markupView()->undoCount(), c.marks) << c.typed.toStdString();
    }
    std::unique_ptr<Poppler::Page> page = controller.document()->page(0);
    const auto annotations = page->annotations();
    ASSERT_EQ(annotations.size(), 1u);
    // The spaces typed around the word are gone in the stored text.
    EXPECT_EQ(annotations.front()->contents(), QStringLiteral("Approved"));
    // The box hangs down and to the right from the click.
    EXPECT_NEAR(annotations.front()->boundary().left() * pageWidth, 100, 0.5);
    // The click at (100, 400) becomes the box's top left corner, and the box is 220 points wide
    // whatever the text.
    EXPECT_NEAR(annotations.front()->boundary().top() * pageHeight, 400, 0.5);
    EXPECT_NEAR(annotations.front()->boundary().width() * pageWidth, 220, 0.5);

    const QString path = saveCopy();
    const QList<test::OutsideAnnotation> saved = test::qpdfAnnotations(path, 0);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().subtype, QStringLiteral("/FreeText"));
    EXPECT_TRUE(saved.first().hasAppearance);
    // Another reader draws the words at their size, in the markup colour, inside the box.
    const QImage drawn = test::pdftoppmFirstPage(path, folder.path());
    ASSERT_FALSE(drawn.isNull());
    // Counts markup-coloured pixels in the top 26 rows of the box, from x 100 to 100 + 220.
    // Finding them there shows the words are drawn inside the box and from its top.
    int coloured = 0;
    for (int x = 100; x < 320; ++x) {
        for (int y = 400; y < 426; ++y) {
            const QColor c = drawn.pixelColor(x, y);
            coloured += c.red() > 200 && c.green() > 150 && c.blue() < 120;
        }
    }
    EXPECT_GT(coloured, 40);
}

// Types text into the focused widget a key at a time, as a keyboard of any layout does.
void typeText(QWidget *widget, const QString &text)
{
    // QTest's own keyClicks passes text through Latin-1, which has no em dash, euro sign or
    // Cyrillic. Sending the character as the event's text gets it to the field unchanged.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A text box and a drawn signature add a few kilobytes to a small document, not a whole font and
// a raw bitmap, whether the words fit the standard font or need one of the desktop's; what is
// saved still opens with both marks and draws them in another reader.
TEST_F(PDFPanelTest, ATextBoxAndASignatureKeepASavedCopySmall)
{
    const QUuid accountId = QUuid::createUuid();
    MailMessage message;
    message.id = QStringLiteral("msg-small");
    message.accountId = accountId;
    store.setMessages({message});
    NamedSignature signature = SignatureStore::addSignature(QStringLiteral("Drawn"), QString(), accountId);
    signature.imageData = pngOf(signatureImage());
    SignatureStore::updateSignature(signature, accountId);
    // The size without marks, against which both rounds are measured.
    const qsizetype original = sampleDocument().size();

    // The dash and the euro sign lie outside Latin-1 but in the Windows Latin set that standard
    // PDF fonts can be encoded with. The second text is Cyrillic, which that set lacks.
    for (const QString &words : {QStringLiteral("Approved by Sam \u2014 \u20ac5"),
                                 QStringLiteral("\u0421\u043e\u0433\u043b\u0430\u0441\u043e\u0432\u0430\u043d\u043e")}) {
        SCOPED_TRACE(words.toStdString());
        openPanel(message.id);
        click("pdfMarkupToggle");
        click("pdfToolText");
        // Queued before the click that opens the dialog, because that click does not return until
        // the dialog is answered. The captured words outlive it for the same reason.
        QTimer::singleShot(0, [&words] {
            QWidget *dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("pdfTextBoxField"));
            ASSERT_NE(field, nullptr);
            typeText(field, words);
            QTest::keyClick(field, Qt::Key_Return);
        });
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(0, QPointF(100, 250)));
        click("pdfSignature");
        // One text box and one stamp. With any other count the size check below would measure
        // something else.
        ASSERT_EQ(panel->markupView()->undoCount(), 2);

        const QString path = saveCopy();
        const qint64 saved = QFileInfo(path).size();
        // The copy must have grown at all; otherwise the upper limit would also pass with the
        // marks missing.
        EXPECT_GT(saved, original);
        // The signature as raw pixels would be 1560 × 600 × 4 = 3,744,000 bytes, far beyond the
        // 100,000 allowed, so an uncompressed picture fails here at once.
        EXPECT_LT(saved, original + 100 * 1000) << saved << " bytes saved from " << original;
        EXPECT_EQ(test::qpdfProblems(path), QString());

        // Reopened: both marks are there, the words as typed.
        std::unique_ptr<Poppler::Document> reopened = Poppler::Document::load(path);
        ASSERT_NE(reopened, nullptr);
        QStringList kinds;
        for (const std::unique_ptr<Poppler::Annotation> &annotation : reopened->page(0)->annotations()) {
            // The kinds are turned into text so that a mismatch prints readable values.
            kinds.append(QString::number(int(annotation->subType())));
            // Poppler reports a free text box as AText, the same mark that qpdf lists as
            // /FreeText.
            if (annotation->subType() == Poppler::Annotation::AText) {
                EXPECT_EQ(annotation->contents(), words);
            }
        }
        EXPECT_THAT(kinds, testing::UnorderedElementsAre(QString::number(int(Poppler::Annotation::AText)),
                                                         QString::number(int(Poppler::Annotation::AStamp))));
        for (const test::OutsideAnnotation &annotation : test::qpdfAnnotations(path, 0))
            EXPECT_TRUE(annotation.hasAppearance) << annotation.subtype.toStdString();

        // Another reader draws the words and the signature where they were put.
        const QImage drawn = test::pdftoppmFirstPage(path, folder.path());
        ASSERT_FALSE(drawn.isNull());
        // Counts anything darker than paper in the top 26 rows of the box. The strip from 250 to
        // 276 lies below the third line, which ends at 204, and above the stamp around the page's
        // middle, so only the box's words can darken it.
        int inked = 0;
        for (int x = 100; x < 320; ++x) {
            for (int y = 250; y < 276; ++y)
                inked += drawn.pixelColor(x, y).lightness() < 200;
        }
        EXPECT_GT(inked, 40) << "text box";
        const QColor stamp = drawn.pixelColor(int(pageWidth / 2), int(pageHeight / 2));
        EXPECT_LT(stamp.red(), 80) << "signature stamp";
        EXPECT_GT(stamp.blue(), 80);
        // Closed and released before the next round, so no panel from this one is left when the
        // document is opened again.
        controller.close();
        panel.reset();
    }
}

TEST_F(PDFPanelTest, AttachToReplyRepliesToTheCachedMessageWithTheMarkup)
{
    MailMessage message;
    message.id = QStringLiteral("msg-reply");
    message.accountId = QUuid::createUuid();
    message.subject = QStringLiteral("Please sign");
    message.fromEmail = QStringLiteral("sender@example.com");
    // The reply is built from the stored message, found through the id given to openPanel, so it
    // has to be in the store before the pane is opened.
    store.setMessages({message});

    openPanel(message.id);
    click("pdfMarkupToggle");
    click("pdfToolDraw");
    drag(0, QPointF(80, 650), QPointF(520, 650));
    click("pdfAttachToReply");

    // Attaching closes the pane without the question about unsaved markup, since the marks go
    // along with the reply.
    EXPECT_FALSE(controller.isPresented());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Attached to reply"));
    const ComposeDraft &draft = store.composeDraft();
    EXPECT_EQ(draft.subject, QStringLiteral("Re: Please sign"));
    ASSERT_EQ(draft.attachments.size(), 1);
    // The document was opened as "Agreement"; the attachment carries the name with the extension
    // the controller added.
    EXPECT_EQ(draft.attachments.first().filename, QStringLiteral("Agreement.pdf"));
    EXPECT_EQ(draft.attachments.first().mimeType, QStringLiteral("application/pdf"));
    // The attached bytes are parsed again to show that they hold the ink stroke and are not the
    // document as it was opened.
    std::unique_ptr<Poppler::Document> attached = Poppler::Document::loadFromData(draft.attachments.first().data);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->page(0)->annotations().size(), 1u);
}

TEST_F(PDFPanelTest, BackdropAsksBeforeDroppingUnsavedMarkupAndOpenWritesFirst)
{
    openPanel();
    QList<QUrl> opened;
    // Records the address instead of starting a program, and returns true as a successful opening
    // would.
    PDFPanel::setFileOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    click("pdfOpenExternally");
    ASSERT_EQ(opened.size(), 1);
    // The document exists only in memory, so the pane has to write a file before another program
    // can open it. The test reads that file, not the controller's bytes.
    QFile copy(opened.first().toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll().startsWith("%PDF"));
    // Mail documents are private: the written file must not be readable by the group or by others,
    // nor executable by its owner. The mask leaves other permission bits unchecked.
    EXPECT_EQ(copy.permissions() & (QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    // Without markup the backdrop closes at once.
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(controller.isPresented());

    // The click above closed the document, so it is opened again, without marks.
    openPanel();
    click("pdfMarkupToggle");
    click("pdfToolDraw");
    drag(0, QPointF(80, 650), QPointF(520, 650));
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(5, 5));
    // Unlike the text box dialog, this question does not block the click, so it can be looked up
    // right afterwards. It is found under the host window.
    auto *ask = host.findChild<QMessageBox *>(QStringLiteral("pdfDiscardConfirmation"));
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(controller.isPresented());
    // Escape means keep the document: the pane must still be open with its markup.
    QTest::keyClick(ask, Qt::Key_Escape);
    EXPECT_TRUE(controller.isPresented());

    saveCopy();
    // The copy saved just before holds the markup, so nothing would be lost and the same click now
    // closes without asking.
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(controller.isPresented());
}

TEST_F(PDFPanelTest, SavesScreenshotsOfThePaneWithMarkupInBothAppearances)
{
    QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    // The palettes are passed by address, so the pairs hold pointers to the shared palettes rather
    // than copies.
    for (const auto &[name, palette] : {std::pair{QStringLiteral("light"), &ThemePalette::light()},
                                        std::pair{QStringLiteral("dark"), &ThemePalette::dark()}}) {
        // Set on the host before the panel is made, so the panel is built under the right colours.
        ViewEnvironment::setPalette(&host, *palette);
        // A fresh document and panel for each appearance, so the second picture does not carry the
        // first one's marks.
        openPanel();
        click("pdfMarkupToggle");
        drag(0, QPointF(62, lineTops[0] + lineHeight / 2), QPointF(400, lineTops[0] + lineHeight / 2));
        click("pdfHighlight");
        click("pdfToolDraw");
        // A slanted stroke below the three lines of text, clear of the highlight, so both kinds of
        // mark can be seen in the picture.
        drag(0, QPointF(80, 260), QPointF(420, 300));
        // Gives the pane time to paint the new marks before the picture is taken.
        QTest::qWait(50);
        const QString path = QStringLiteral(TAVIX_SCREENSHOT_DIR) + QStringLiteral("/pdf-pane-") + name + QStringLiteral(".png");
        // The pages are paper in either appearance.
        EXPECT_TRUE(tavix::test::saveCheckedScreenshot(host, path, tavix::ViewEnvironment::palette(&host),
                                                       {.lightOnPurpose = {host.findChild<MarkupPDFView *>()}}));
    }
}

} // namespace pdf_panel_test
