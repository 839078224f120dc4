// A PDF that came by mail, marked up and sent back: the message with the PDF is delivered to the
// real Dovecot and synced, the PDF opened from its attachment row into the PDF pane, marked up
// with the mouse (a highlight over text, an ink stroke, a text box), attached to a reply and sent
// through the real Postfix. What arrives is parsed again and the PDF checked by programs that are
// not ours: qpdf for its structure and annotations, pdftoppm for what a reader draws.
#include "FakeAccountSecrets.h"
#include "PDFOutsideReaders.h"
#include "ServerAccount.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "app/MainWindow.h"
#include "core/mime/MIMEParser.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "services/base/FeatureSettings.h"
#include "services/state/ToastCenter.h"
#include "views/attachments/ComposeAttachmentsStrip.h"
#include "views/compose/ComposeFooter.h"
#include "views/compose/ComposeView.h"
#include "views/pdf/MarkupPDFView.h"
#include "views/pdf/PDFController.h"
#include "views/pdf/PDFPanel.h"
#include "views/reading/MessageDetailView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace pdf_markup_reply_integration_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Page size in points. The page is later drawn at one pixel per point, so these numbers serve for
// writing the PDF, for aiming the mouse and for reading the pixels.
constexpr double pageWidth = 600;
constexpr double pageHeight = 800;
// Distances from the top of the page. With a line height of 24 the lines fill 60 to 84, 100 to 124
// and 140 to 164, which leaves a clear gap between each two.
constexpr double lineTops[] = {60, 100, 140};
constexpr double lineHeight = 24;
// Below the last line of text, which ends at 164, so the stroke crosses no letters.
constexpr double inkY = 210;
// Lower than the stroke, and with the 26 points checked for it the box ends at 276, well above the
// band from 400 on that must stay empty.
const QPointF textBoxAt(80, 250);

// Three lines of text near the top of the first page, and a second page.
QByteArray contractPDF()
{
    QStringList lines;
    for (int i = 1; i <= 3; ++i)
        lines.append(QStringLiteral("Clause %1 of the contract text").arg(i));
    // The last argument is the text of the second page, which is there to show that no mark strays
    // onto it.
    return textPDF(QSizeF(pageWidth, pageHeight), {lineTops[0], lineTops[1], lineTops[2]}, lines,
                   QStringLiteral("Signatures"));
}

bool waitFor(const std::function<bool()> &condition, int milliseconds = 30000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

QString header(const QByteArray &raw, const char *name)
{
    // A message that cannot be split and a header that is not there both give an empty string, so
    // a comparison with the expected value fails without a crash.
    const auto split = MIMEParser::splitRawMessage(raw);
    return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
}

// Pixels of a band of the page in the markup colour (a warm yellow over white paper).
int yellowPixels(const QImage &page, const QRectF &band)
{
    // Counts whole pixels with the right and bottom edges left out; the band must lie inside the
    // image. White paper fails the blue limit and black text fails the red one, so neither is
    // counted.
    int count = 0;
    for (int x = int(band.left()); x < int(band.right()); ++x) {
        for (int y = int(band.top()); y < int(band.bottom()); ++y) {
            const QColor c = page.pixelColor(x, y);
            count += c.red() > 200 && c.green() > 150 && c.blue() < 120;
        }
    }
    return count;
}

class PDFMarkupReplyIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
        // Replaces the secret storage with the fake before anything is saved, so the password set
        // below stays out of the real one.
        AccountStore::resetForTests(&secrets);
        // Without a delay for undo the reply leaves as soon as Send is pressed.
        FeatureSettings::setUndoSendSeconds(0);
        ToastCenter::shared().dismiss();
        me = servers().createUser();
        bob = servers().createUser();
        account = serverAccount(servers(), me, QStringLiteral("Ada"));
        // The password has to be stored before the account is given to the store, which signs in
        // with it. The call returns a problem, or nothing when it went well.
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        store = std::make_unique<MailStore>(nullptr);
        store->setAccounts({account});
        window = std::make_unique<MainWindow>(*store);
        window->resize(1200, 900);
        window->show();
        window->activateWindow();
        // The test types and clicks in this window and its dialogs, so it must be the active one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // Takes things down from the outside in: the document, the stored files, running sends and
        // syncs, then the window, the store it shows and at last the secrets both may still need.
        PDFController::shared().close();
        // Still empty if the test stopped before its message was delivered.
        if (messageId.size())
            AttachmentStore::deleteAll(messageId);
        // A send in flight still needs its account, so the accounts are removed only after it has
        // ended.
        waitFor([&] { return store->sendEngine().outboxSendInFlight().isEmpty(); });
        store->setAccounts({});
        waitFor([&] { return !store->isSyncing(); });
        // The window was built on the store by reference and must go first.
        window.reset();
        store.reset();
        AccountStore::resetForTests();
        ToastCenter::shared().dismiss();
    }
    static const TestMailServers &servers() { return TestMailServers::instance(); }

    static void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    template <typename T = QAbstractButton>
    T *paneButton(const char *name) const
    {
        // Null while the pane is not open as well as for an unknown name, so the same lookup
        // serves the checks that follow.
        return window->pdfPanel() ? window->pdfPanel()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    void clickInPane(const char *name)
    {
        QAbstractButton *target = paneButton(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isVisible()) << name;
        click(target);
    }
    // Needs an open pane; the panel is not checked for null here.
    MarkupPDFView *markupView() const { return window->pdfPanel()->markupView(); }
    // Where a point of a page is in the markup view; asserted on screen, as a person's pointer is.
    QPoint at(int page, QPointF point) const
    {
        // Turns a point of the page into a viewport position under the present zoom and scroll, so
        // the tests can speak in page points.
        const QPoint there = markupView()->viewportPoint(page, point).toPoint();
        EXPECT_TRUE(markupView()->viewport()->rect().contains(there)) << point.x() << ", " << point.y();
        return there;
    }
    // Moves in four equal steps, as a real drag gives several move events: from x 80 to 520 they
    // are at 190, 300, 410 and 520. Each position is computed anew, in case the view scrolls under
    // the pointer.
    void drag(int page, QPointF from, QPointF to)
    {
        QWidget *viewport = markupView()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, at(page, from));
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(viewport, at(page, from + (to - from) * step / 4.0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(page, to));
    }

    // Declared first, so it is destroyed last; the account store holds a pointer to it until the
    // teardown resets that.
    FakeAccountSecrets secrets;
    TestUser me;
    TestUser bob;
    MailAccount account;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<MainWindow> window;
    // Set once the message is delivered; the teardown uses it to delete the stored attachments.
    QString messageId;
};

} // namespace

TEST_F(PDFMarkupReplyIntegration, AMarkedUpPDFGoesBackToItsSenderAndOtherReadersSeeTheMarkup)
{
    const QByteArray original = contractPDF();
    // Bob's address is a real mailbox on the test server, so the reply can arrive there, and the
    // fixed Message-ID is what its In-Reply-To is compared with.
    const QByteArray raw = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
        + "\r\nSubject: Contract\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <contract-1@example.test>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
          "Content-Type: text/plain\r\n\r\nPlease sign and send it back.\r\n--b1\r\n"
          "Content-Type: application/pdf; name=\"Contract.pdf\"\r\n"
          "Content-Disposition: attachment; filename=\"Contract.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + original.toBase64() + "\r\n--b1--\r\n";
    // The id is made from the account, the folder and the number the delivery returns, so it is
    // known before the sync has brought the message in.
    messageId = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, raw));
    syncStore(*store);
    ASSERT_TRUE(waitFor([&] {
        return store->message(messageId) && store->message(messageId)->bodyLoaded && !store->message(messageId)->attachments.isEmpty();
    }));

    // The message in the reading pane; its PDF row's "View" opens the pane.
    store->setSelectedMessageId(messageId);
    QPushButton *view = nullptr;
    // Looked up again on each poll, because the row appears only once the reading pane has laid
    // out the message.
    ASSERT_TRUE(waitFor([&] {
        view = window->readingPane()->findChild<QPushButton *>(QStringLiteral("attachmentView"));
        return view && view->isVisible();
    }));
    EXPECT_EQ(view->toolTip(), QStringLiteral("View & mark up in Tavix Mail"));
    click(view);
    ASSERT_TRUE(waitFor([&] { return window->pdfPanel() && window->pdfPanel()->isVisible(); }, 10000))
        << (ToastCenter::shared().current() ? ToastCenter::shared().current()->message.toStdString() : std::string("no toast"));
    EXPECT_EQ(PDFController::shared().filename(), QStringLiteral("Contract.pdf"));
    EXPECT_EQ(PDFController::shared().sourceMessageId(), messageId);
    QTest::qWait(20); // the pane's first layout gives the view its size and zoom

    // A highlight over the first clause, a freehand stroke below the text and a text box.
    clickInPane("pdfMarkupToggle");
    // Along the middle of the first line, at y 60 + 12 = 72. No tool is chosen yet, so the drag
    // selects text.
    drag(0, QPointF(62, lineTops[0] + lineHeight / 2), QPointF(400, lineTops[0] + lineHeight / 2));
    // The highlight button works on the selection, so it is proved first; a failure here points to
    // the drag and not to the markup.
    ASSERT_THAT(markupView()->selectedText().toStdString(), testing::HasSubstr("Clause 1"));
    clickInPane("pdfHighlight");
    clickInPane("pdfToolDraw");
    drag(0, QPointF(80, inkY), QPointF(520, inkY));
    clickInPane("pdfToolText");
    // The click below opens a modal dialog and does not return until it is closed. The timer is
    // therefore queued beforehand and fires inside the dialog's own event loop.
    QTimer::singleShot(0, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        auto *field = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("pdfTextBoxField")) : nullptr;
        if (!field) {
            ADD_FAILURE() << "no text box dialog";
            // Closes whatever dialog did open, so the blocked click returns and the test can fail
            // instead of hanging.
            if (dialog)
                dialog->close();
            return;
        }
        QTest::keyClicks(field, QStringLiteral("Approved"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    QTest::mouseClick(markupView()->viewport(), Qt::LeftButton, {}, at(0, textBoxAt));
    // One undo step for each mark: highlight, stroke and text box.
    ASSERT_EQ(markupView()->undoCount(), 3);
    EXPECT_TRUE(PDFController::shared().isDirty());

    // Attached to a reply to Bob: the pane goes, the reply window comes with the PDF.
    clickInPane("pdfAttachToReply");
    ASSERT_TRUE(waitFor([&] { return window->composeWindow() && window->composeWindow()->isVisible(); }, 10000));
    EXPECT_FALSE(PDFController::shared().isPresented());
    // The controller lets go of the document at once, but the panel may be removed a little later,
    // hence the wait.
    EXPECT_TRUE(waitFor([&] { return !window->pdfPanel(); }, 5000));
    ASSERT_TRUE(ToastCenter::shared().current());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Attached to reply"));
    ComposeView *compose = window->composeWindow();
    ASSERT_EQ(store->composeDraft().attachments.size(), 1);
    EXPECT_EQ(store->composeDraft().attachments.first().filename, QStringLiteral("Contract.pdf"));
    auto *strip = compose->findChild<ComposeAttachmentsStrip *>();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(waitFor([&] { return strip->chips().size() == 1 && strip->isVisible(); }, 5000));
    click(compose->footer()->sendButton());
    // The reply window closing is the sign that Send was accepted; the arrival is checked on Bob's
    // side below.
    ASSERT_TRUE(waitFor([&] { return !window->composeWindow(); }));

    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Re: Contract"));
    EXPECT_EQ(header(arrived.first(), "in-reply-to"), QStringLiteral("<contract-1@example.test>"));
    const ParsedEmail parsed = MIMEParser::parse(arrived.first());
    ASSERT_EQ(parsed.attachments.size(), 1);
    const MailAttachment &attached = parsed.attachments.first();
    EXPECT_EQ(attached.filename, QStringLiteral("Contract.pdf"));
    EXPECT_EQ(attached.mimeType, QStringLiteral("application/pdf"));
    // The parser keeps the decoded bytes apart from the description, keyed by the attachment's id.
    const QByteArray returned = parsed.attachmentData.value(attached.id);
    ASSERT_TRUE(returned.startsWith("%PDF"));
    // A PDF sent back unchanged would pass the checks on name and type, so the bytes must differ
    // from those delivered.
    EXPECT_NE(returned, original);

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("returned.pdf"));
    {
        // The inner scope closes the file, which writes out its buffer before another program
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(returned);
    }
    EXPECT_EQ(qpdfProblems(path), QString());
    const QList<OutsideAnnotation> annotations = qpdfAnnotations(path, 0);
    EXPECT_THAT(qpdfAnnotationSubtypes(path, 0),
                testing::UnorderedElementsAre(QStringLiteral("/Highlight"), QStringLiteral("/Ink"), QStringLiteral("/FreeText")));
    // A reader may draw an annotation only from its appearance stream, so each of the three has to
    // carry one.
    for (const OutsideAnnotation &annotation : annotations)
        EXPECT_TRUE(annotation.hasAppearance) << annotation.subtype.toStdString();
    EXPECT_TRUE(qpdfAnnotationSubtypes(path, 1).isEmpty());

    // Drawn by pdftoppm at a pixel per point: each mark where the mouse put it, and nowhere else.
    const QImage page = pdftoppmFirstPage(path, scratch.path());
    // Proves the scale of one pixel per point; at any other size the bands below would look at the
    // wrong places.
    ASSERT_EQ(page.size(), QSize(int(pageWidth), int(pageHeight)));
    EXPECT_GT(yellowPixels(page, QRectF(40, lineTops[0], 520, lineHeight)), 500) << "highlight over the first clause";
    // Two points are trimmed at the top and bottom, leaving y 102 to 122, and not a single yellow
    // pixel is allowed there.
    EXPECT_EQ(yellowPixels(page, QRectF(40, lineTops[1] + 2, 520, lineHeight - 4)), 0) << "the second clause is left alone";
    // The band stops 20 points short of both ends of the stroke. It holds 400 by 6 pixels, so more
    // than 400 yellow ones mean more than one full row's worth.
    EXPECT_GT(yellowPixels(page, QRectF(100, inkY - 3, 400, 6)), 400) << "ink stroke";
    // The limit is low because only a small part of the box's 120 by 26 points needs to be in the
    // markup colour.
    EXPECT_GT(yellowPixels(page, QRectF(textBoxAt, QSizeF(120, 26))), 20) << "text box";
    EXPECT_EQ(yellowPixels(page, QRectF(40, 400, 520, 380)), 0) << "the rest of the page";
}

} // namespace pdf_markup_reply_integration_test
