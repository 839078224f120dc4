// The attachment rows under a message as a person uses them: the buttons each kind of file gets,
// Save All into a folder that already holds a file of the same name, a file that can run code
// refused until the user confirms, and "View" handing a PDF to the PDF pane.
#include "views/attachments/AttachmentListView.h"

#include "core/store/AttachmentStore.h"
#include "services/base/AttachmentExport.h"
#include "services/state/ToastCenter.h"
#include "views/pdf/PDFController.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

namespace attachment_list_test {

using namespace tavix;

// The size is a fixed 10 and has no tie to the bytes a test stores. Making the record stores
// nothing: until AttachmentStore::save is called for it, the attachment counts as not downloaded.
MailAttachment attachment(const QString &id, const QString &filename, const QString &mimeType)
{
    MailAttachment file;
    file.id = id;
    file.filename = filename;
    file.mimeType = mimeType;
    file.size = 10;
    return file;
}

QByteArray onePagePDF()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("Invoice"));
    // Ending the painter makes the writer finish the document. The bytes are returned before the
    // writer is destroyed, so without this call they would lack the closing part of the PDF.
    painter.end();
    return bytes;
}

class AttachmentListTest : public testing::Test {
protected:
    // The chooser, the opener, the toast and the PDF pane are shared by the whole process, and the
    // stored bytes and exported copies lie on disk. All the tests here use the same message id, so
    // whatever one leaves behind the next would find.
    void TearDown() override
    {
        AttachmentListView::setFolderChooser({});
        AttachmentListView::setFileOpener({});
        ToastCenter::shared().dismiss();
        PDFController::shared().close();
        AttachmentStore::deleteAll(messageId);
        QDir(AttachmentExport::exportRoot()).removeRecursively();
    }
    // Gives the names in the order findChildren meets the buttons. ElementsAre compares position
    // by position, so the expectations fix the order of the buttons as well as which ones exist.
    QStringList buttonsOf(QWidget *row) const
    {
        QStringList names;
        for (QAbstractButton *button : row->findChildren<QAbstractButton *>())
            names.append(button->objectName());
        return names;
    }

    const QString messageId = QStringLiteral("acct:INBOX:42");
};

TEST_F(AttachmentListTest, EachKindOfFileGetsItsButtons)
{
    // Each file is told apart by a different clue: the first by its MIME type in capitals, though
    // its name says nothing of PDF, and the second by its extension, though its type is the
    // general one. The picture gets neither View nor Quick Look.
    const QList<MailAttachment> files{attachment(QStringLiteral("a1"), QStringLiteral("scan.bin"), QStringLiteral("APPLICATION/PDF")),
                                      attachment(QStringLiteral("a2"), QStringLiteral("letter.docx"), QStringLiteral("application/octet-stream")),
                                      attachment(QStringLiteral("a3"), QStringLiteral("photo.png"), QStringLiteral("image/png"))};
    AttachmentListView list(messageId, files);
    const QList<QWidget *> rows = list.findChildren<QWidget *>(QStringLiteral("attachmentRow"));
    // Has to stop the test on failure, because the rows are indexed from 0 to 2 below.
    ASSERT_EQ(rows.size(), 3);
    using testing::ElementsAre;
    EXPECT_THAT(buttonsOf(rows[0]), ElementsAre(QStringLiteral("attachmentSave"), QStringLiteral("attachmentView"), QStringLiteral("attachmentOpen")));
    EXPECT_THAT(buttonsOf(rows[1]), ElementsAre(QStringLiteral("attachmentSave"), QStringLiteral("attachmentQuickLook"), QStringLiteral("attachmentOpen")));
    EXPECT_THAT(buttonsOf(rows[2]), ElementsAre(QStringLiteral("attachmentSave"), QStringLiteral("attachmentOpen")));
    EXPECT_NE(list.findChild<QAbstractButton *>(QStringLiteral("attachmentSaveAll")), nullptr);

    // With a single file Save All would do no more than its Save button, so it is left out.
    AttachmentListView single(messageId, {files[2]});
    EXPECT_EQ(single.findChild<QAbstractButton *>(QStringLiteral("attachmentSaveAll")), nullptr);
}

TEST_F(AttachmentListTest, SaveAllGivesSameNamedFilesTheirOwnNames)
{
    const MailAttachment first = attachment(QStringLiteral("i1"), QStringLiteral("invoice.pdf"), QStringLiteral("application/pdf"));
    const MailAttachment second = attachment(QStringLiteral("i2"), QStringLiteral("invoice.pdf"), QStringLiteral("application/pdf"));
    // Never handed to the store, so Save All finds no bytes for it and has to count it as failed.
    const MailAttachment missing = attachment(QStringLiteral("i3"), QStringLiteral("notes.txt"), QStringLiteral("text/plain"));
    // The two files share a name and differ in id, and the store keeps their bytes apart by that
    // id. The clash arises only when both are written into one folder.
    AttachmentStore::save(messageId, first, QByteArrayLiteral("first"));
    AttachmentStore::save(messageId, second, QByteArrayLiteral("second"));

    // The written names are listed in sorted order, where "invoice (1).pdf" comes before
    // "invoice.pdf" because a space sorts before a full stop. In the second row one file is saved
    // and one fails, and a single failure is enough to make the toast an error.
    const struct {
        QList<MailAttachment> files;
        QStringList written;
        QString toast;
        bool isError;
    } cases[] = {
        {{first, second}, {QStringLiteral("invoice (1).pdf"), QStringLiteral("invoice.pdf")}, QStringLiteral("Saved 2 attachments"), false},
        {{first, missing}, {QStringLiteral("invoice.pdf")}, QStringLiteral("Saved 1. 1 could not be saved."), true},
    };
    for (const auto &c : cases) {
        // A new folder for each case; in a shared one the second case would find invoice.pdf taken
        // and write a numbered name instead.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QString asked;
        // Answers in place of the folder dialog and keeps the prompt it was given. It refers to
        // locals of this pass, so it is set anew before each click and cleared in TearDown.
        AttachmentListView::setFolderChooser([&](QWidget *, const QString &message) {
            asked = message;
            return std::optional<QString>(folder.path());
        });
        AttachmentListView list(messageId, c.files);
        // The results are read straight after the click with no wait, so choosing the folder,
        // writing the files and showing the toast must all happen inside it.
        QTest::mouseClick(list.findChild<QAbstractButton *>(QStringLiteral("attachmentSaveAll")), Qt::LeftButton);
        // The prompt counts the files on offer, so it says 2 even where one of them turns out to
        // have no bytes.
        EXPECT_EQ(asked, QStringLiteral("Choose a folder to save 2 attachments"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), c.written);
        EXPECT_EQ(ToastCenter::shared().current()->message, c.toast);
        EXPECT_EQ(ToastCenter::shared().current()->isError, c.isError);
    }
}

TEST_F(AttachmentListTest, ALauncherIsOpenedOnlyAfterTheRiskIsConfirmed)
{
    const MailAttachment launcher = attachment(QStringLiteral("d1"), QStringLiteral("invoice.desktop"), QStringLiteral("application/octet-stream"));
    AttachmentStore::save(messageId, launcher, QByteArrayLiteral("[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n"));
    QWidget window;
    window.resize(500, 200);
    // The list is a child of the window, which therefore deletes it, and the confirmation is
    // looked up among the window's children.
    auto *list = new AttachmentListView(messageId, {launcher}, &window);
    window.show();
    QList<QUrl> opened;
    // Records the file instead of passing it to the desktop, so the launcher's command is never
    // run by this test. Returning true reports that the opening worked.
    AttachmentListView::setFileOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });

    // The click returns while the question is still on screen: the confirmation does not block,
    // which is why it can be found and answered from here.
    QTest::mouseClick(list->findChild<QAbstractButton *>(QStringLiteral("attachmentOpen")), Qt::LeftButton);
    auto *ask = window.findChild<QMessageBox *>(QStringLiteral("riskyAttachmentConfirmation"));
    ASSERT_NE(ask, nullptr);
    EXPECT_THAT(ask->text().toStdString(), testing::HasSubstr("is a launcher"));
    EXPECT_TRUE(opened.isEmpty());
    QTest::keyClick(ask, Qt::Key_Escape);
    // Gives anything that Escape left in the event queue its turn, so that an empty list means a
    // refusal and not an opening still to come.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());

    // Refusing once settles nothing for later: the next click asks again.
    QTest::mouseClick(list->findChild<QAbstractButton *>(QStringLiteral("attachmentOpen")), Qt::LeftButton);
    ask = window.findChild<QMessageBox *>(QStringLiteral("riskyAttachmentConfirmation"));
    ASSERT_NE(ask, nullptr);
    // The button is found by its text, and the size check afterwards demands exactly one opening,
    // so neither a missing button nor a double call gets through.
    for (QAbstractButton *button : ask->buttons()) {
        if (button->text() == QStringLiteral("Open Anyway"))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    ASSERT_EQ(opened.size(), 1);
    // The copy handed on can never run by itself.
    EXPECT_FALSE(QFileInfo(opened.first().toLocalFile()).isExecutable());
}

// Names that try to pass a launcher off as something else: white space after the kind, a direction
// override that makes it read as a PDF, markup, and a content whose launcher sits behind a comment.
TEST_F(AttachmentListTest, ALauncherUnderADisguisedNameStillAsksAndLeavesUnderItsPlainName)
{
    // The comment line is 81 bytes long with its newline, so the header stands at offset 81 and
    // not at the start. For letter.txt, whose name gives nothing away, this content is the only
    // clue.
    const QByteArray launcherBytes = QByteArray("# ") + QByteArray(78, 'x') + "\n[Desktop Entry]\nExec=sh\n";
    // Shown is the label and written is the file name, and they are treated differently. Both lose
    // the invisible characters; the label keeps white space and the slash, while the file name
    // drops trailing white space and turns the slash of "</b>" into an underscore.
    const struct {
        QString name;
        QString shown;
        QString written;
    } cases[] = {
        {QStringLiteral("launch.desktop "), QStringLiteral("launch.desktop "), QStringLiteral("launch.desktop")},
        {QStringLiteral("invoice\u202Efdp.desktop"), QStringLiteral("invoicefdp.desktop"), QStringLiteral("invoicefdp.desktop")},
        {QStringLiteral("<b>report</b>.pdf\u200B.desktop"), QStringLiteral("<b>report</b>.pdf.desktop"),
         QStringLiteral("<b>report<_b>.pdf.desktop")},
        {QStringLiteral("letter.txt\t"), QStringLiteral("letter.txt\t"), QStringLiteral("letter.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const MailAttachment file = attachment(QStringLiteral("r1"), c.name, QStringLiteral("application/octet-stream"));
        AttachmentStore::save(messageId, file, launcherBytes);
        QWidget window;
        window.resize(500, 200);
        auto *list = new AttachmentListView(messageId, {file}, &window);
        window.show();
        QList<QUrl> opened;
        AttachmentListView::setFileOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        QStringList labels;
        // Every label of the list is checked for the override, not just the one with the name,
        // since a single one could turn the text after it around.
        for (const QLabel *label : list->findChildren<QLabel *>()) {
            labels.append(label->text());
            EXPECT_FALSE(label->text().contains(QChar(0x202E)));
        }
        EXPECT_TRUE(labels.contains(c.shown)) << labels.join(u'|').toStdString();

        QTest::mouseClick(list->findChild<QAbstractButton *>(QStringLiteral("attachmentOpen")), Qt::LeftButton);
        auto *ask = window.findChild<QMessageBox *>(QStringLiteral("riskyAttachmentConfirmation"));
        ASSERT_NE(ask, nullptr);
        // The name is part of this text. With automatic detection the <b> in the third name could
        // be taken as markup and vanish from the question.
        EXPECT_EQ(ask->textFormat(), Qt::PlainText);
        EXPECT_THAT(ask->text().toStdString(), testing::HasSubstr("is a launcher"));
        EXPECT_FALSE(ask->text().contains(QChar(0x202E)));
        EXPECT_TRUE(opened.isEmpty());
        for (QAbstractButton *button : ask->buttons()) {
            if (button->text() == QStringLiteral("Open Anyway"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(QFileInfo(opened.first().toLocalFile()).fileName(), c.written);
    }
}

TEST_F(AttachmentListTest, ViewHandsThePDFToThePane)
{
    // The name has no extension, so the MIME type alone earns it the View button, and the pane is
    // later expected to show it as "Invoice.pdf".
    const MailAttachment pdf = attachment(QStringLiteral("p1"), QStringLiteral("Invoice"), QStringLiteral("application/pdf"));
    AttachmentListView list(messageId, {pdf});
    // Nothing is stored yet, so the click has to explain itself with a toast and leave the pane
    // closed.
    QTest::mouseClick(list.findChild<QAbstractButton *>(QStringLiteral("attachmentView")), Qt::LeftButton);
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Attachment isn't downloaded yet"));
    EXPECT_FALSE(PDFController::shared().isPresented());

    // Stored after the list was built, and the same button then works: the bytes are looked up at
    // the click and not when the row is made.
    AttachmentStore::save(messageId, pdf, onePagePDF());
    QTest::mouseClick(list.findChild<QAbstractButton *>(QStringLiteral("attachmentView")), Qt::LeftButton);
    EXPECT_TRUE(PDFController::shared().isPresented());
    EXPECT_EQ(PDFController::shared().filename(), QStringLiteral("Invoice.pdf"));
    EXPECT_EQ(PDFController::shared().sourceMessageId(), messageId);
}

} // namespace attachment_list_test
