/*
 * Checks how a mail message becomes a printable HTML document and how print jobs run through the
 * shared printer. The parameterised tests call EmailPrinter::document directly and look for pieces
 * of text in the result. The job tests replace the print panel with a callback that sends the job
 * to a PDF in a temporary folder, then read the text back from that PDF. Jobs run asynchronously,
 * so these tests wait for jobEnded before they look at anything. The panel callback and the
 * printer are shared by the whole process, so the fixture takes its callback out and waits for the
 * hidden web view to go before the next test starts.
 */
#include "views/reading/EmailPrinter.h"

#include <gmock/gmock.h>

#include <algorithm>

#include <QApplication>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace email_printer_test {

using namespace tavix;
using testing::HasSubstr;
using testing::Not;

namespace {

// A case states its difference from one fully filled message: tweak edits that message, and an
// empty tweak leaves it alone. The strings in holds must occur in the document and those in lacks
// must not, both matched literally and with case.
struct PrintDocumentCase {
    const char *name;
    std::function<void(MailMessage &)> tweak;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
};

class PrintableDocument : public testing::TestWithParam<PrintDocumentCase> {};

TEST_P(PrintableDocument, HoldsTheHeaderBlockAndTheBody)
{
    const PrintDocumentCase &c = GetParam();
    MailMessage message;
    message.id = QStringLiteral("p1");
    message.subject = QStringLiteral("Quarterly report");
    message.fromName = QStringLiteral("Ana Lima");
    message.fromEmail = QStringLiteral("ana@example.com");
    message.to = QStringLiteral("me@example.com, you@example.com");
    message.bodyHTML = QStringLiteral("<p>Numbers attached.</p>");
    message.bodyLoaded = true;
    if (c.tweak)
        c.tweak(message);
    const std::string document = EmailPrinter::document(message).toStdString();
    // These two hold whatever the tweak did. The date line is matched by its label alone, because
    // the test sets no date on the message.
    EXPECT_THAT(document, HasSubstr("script-src 'none';"));
    EXPECT_THAT(document, HasSubstr("<strong>Date:</strong> "));
    for (const std::string &text : c.holds)
        EXPECT_THAT(document, HasSubstr(text));
    for (const std::string &text : c.lacks)
        EXPECT_THAT(document, Not(HasSubstr(text)));
}

// The lacks strings work because the rest of the message cannot produce them. Without an address,
// "&lt;" could only come from empty brackets left after the name, as neither the subject nor the
// body of that case has an escaped bracket.
INSTANTIATE_TEST_SUITE_P(
    Messages, PrintableDocument,
    testing::Values(
        PrintDocumentCase{"everyLine",
                          {},
                          {"<title>Quarterly report</title>", "<h1>Quarterly report</h1>",
                           "<strong>From:</strong> Ana Lima &lt;ana@example.com&gt;</div>",
                           "<strong>To:</strong> me@example.com, you@example.com</div>", "<hr>\n", "Numbers attached."},
                          {}},
        PrintDocumentCase{"noRecipientsNoToLine", [](MailMessage &m) { m.to.clear(); }, {}, {"To:"}},
        PrintDocumentCase{"senderWithoutAddress", [](MailMessage &m) { m.fromEmail.clear(); },
                          {"<strong>From:</strong> Ana Lima</div>"}, {"&lt;"}},
        PrintDocumentCase{"subjectPrintsLiterally", [](MailMessage &m) { m.subject = QStringLiteral("<b> & \"x\" it's"); },
                          {"<title>&lt;b&gt; &amp; &quot;x&quot; it's</title>", "<h1>&lt;b&gt; &amp; &quot;x&quot; it's</h1>"},
                          {"<b> &"}},
        PrintDocumentCase{"emptySubject", [](MailMessage &m) { m.subject.clear(); },
                          {"<title>(No subject)</title>", "<h1>(No subject)</h1>"}, {}},
        PrintDocumentCase{"senderMarkupIsSanitisedAndItsAddressesLinked",
                          [](MailMessage &m) {
                              // A style element ends at the first "</style>", even inside what
                              // looks like an attribute. So the img is a real element whose
                              // onerror has to go, while the "<" left in the style text comes out
                              // as "\3c ". The form tag is dropped but its input stays.
                              m.bodyHTML = QStringLiteral(
                                  "<style><p title=\"</style><img src=x onerror=alert(1)>\"></style>"
                                  "<form action=\"https://evil.example/\"><input name=\"q\"></form>"
                                  "<p onclick=\"alert(2)\">See www.example.com</p>");
                          },
                          {"<style>\\3c p title=\"</style><img src=\"x\">", "<input name=\"q\">",
                           "<p>See <a href=\"https://www.example.com\">www.example.com</a></p>"},
                          {"onerror", "onclick", "<form"}},
        PrintDocumentCase{"plainTextBody",
                          [](MailMessage &m) {
                              // With the HTML body reset, the document is built from bodyText,
                              // which has to be escaped.
                              m.bodyHTML.reset();
                              m.bodyText = QStringLiteral("Plain & simple");
                          },
                          {"Plain &amp; simple"}, {}},
        // As the reading pane shows it: the writer's brackets, entities and indented lines as written.
        PrintDocumentCase{"plainTextAsThePaneShowsIt",
                          [](MailMessage &m) {
                              m.bodyHTML.reset();
                              // Text that already looks like an entity is escaped once more, so
                              // "&amp;" becomes "&amp;amp;" and prints as typed. The line feeds
                              // after "Items:" and "one" turn into <br>, and the two spaces that
                              // indent each item stay.
                              m.bodyText = QStringLiteral("If a<b and c>d, write &amp;.\r\nItems:\n  - one\n  - two");
                          },
                          {"If a&lt;b and c&gt;d, write &amp;amp;.", "Items:<br>  - one<br>  - two"}, {}}),
    [](const testing::TestParamInfo<PrintDocumentCase> &info) { return std::string(info.param.name); });

// Print jobs that go to a PDF file instead of asking anyone.
class PrintJobFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Runs in place of the panel. It notes the margins and title the printer arrived with
        // before it redirects the output, and its return value plays the user's answer: false
        // cancels the job.
        EmailPrinter::setPrintPanel([this](QPrinter &printer, QWidget *) {
            ++panelsShown;
            margins = printer.pageLayout().margins(QPageLayout::Point);
            jobTitle = printer.docName();
            jobTitles.append(jobTitle);
            printer.setOutputFormat(QPrinter::PdfFormat);
            // The count was raised above, so the first job writes job-1.pdf and the second
            // job-2.pdf, the names pdfPath() gives for 1 and 2.
            printer.setOutputFileName(pdfPath(panelsShown));
            return acceptPanel;
        });
        message.id = QStringLiteral("job");
        message.subject = QStringLiteral("Boarding pass");
        message.fromEmail = QStringLiteral("air@example.com");
        message.bodyLoaded = true;
    }
    void TearDown() override
    {
        // The callback captures this fixture, so it has to be gone before the fixture is
        // destroyed.
        EmailPrinter::setPrintPanel({});
        // The job's hidden web view goes after its end is signalled; the next test must not find
        // it, nor the engine find its page still there when the application quits.
        EXPECT_TRUE(QTest::qWaitFor([] { return printViews() == 0; }, 30000));
    }

    static qsizetype printViews()
    {
        // The list of top-level widgets includes hidden ones, which is how the job's view is
        // found.
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::count_if(windows.begin(), windows.end(),
                             [](QWidget *window) { return qobject_cast<QWebEngineView *>(window) != nullptr; });
    }

    QString pdfPath(int job = 1) const { return folder.filePath(QStringLiteral("job-%1.pdf").arg(job)); }

    // The text the print engine put on the pages of a printed file, read back from the PDF.
    static std::string printedText(const QString &path)
    {
        QPdfDocument pdf;
        // A PDF that cannot be read gives an empty text. A check that something is missing would
        // pass on that, so the tests pair it with checks for text that must be there.
        if (pdf.load(path) != QPdfDocument::Error::None)
            return {};
        QString text;
        // The line break after each page keeps its last word from running into the first word of
        // the next page.
        for (int page = 0; page < pdf.pageCount(); ++page)
            text += pdf.getAllText(page).text() + QLatin1Char('\n');
        return text.toStdString();
    }

    QTemporaryDir folder;
    MailMessage message;
    bool acceptPanel = true;
    int panelsShown = 0;
    QMarginsF margins;
    QString jobTitle;
    QStringList jobTitles;
};

TEST_F(PrintJobFixture, ShowsThePanelForItsOwnDocumentWhateverTheMailTriesAndEnds)
{
    message.bodyHTML = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=https://example.com/\">"
                                      "<script>document.title = 'changed'</script><p>Gate 12, seat 4A.</p>");
    // The spy is set up before the job starts. Its wait() counts only signals that come while it
    // runs, so the test relies on print() returning before the job ends.
    QSignalSpy ended(&EmailPrinter::shared(), &EmailPrinter::jobEnded);
    EmailPrinter::shared().print(message, nullptr);
    ASSERT_TRUE(ended.wait(30000));
    // The refresh the page refused did not end the job before its print did.
    EXPECT_TRUE(ended.first().first().toBool());
    EXPECT_TRUE(QFileInfo(pdfPath()).size() > 0);
    EXPECT_FALSE(EmailPrinter::shared().busy());
    EXPECT_EQ(panelsShown, 1);
    // The mail's script never ran, so the title is still the subject.
    EXPECT_EQ(jobTitle, QStringLiteral("Boarding pass"));
    // Points as the panel received them: 42 of 72 to the inch, a little under 15 mm on each side.
    EXPECT_EQ(margins, QMarginsF(42, 42, 42, 42));
    const std::string printed = printedText(pdfPath());
    EXPECT_THAT(printed, HasSubstr("Boarding pass"));
    EXPECT_THAT(printed, HasSubstr("Gate 12, seat 4A."));
    // This also fails if the script's source were printed as text.
    EXPECT_THAT(printed, Not(HasSubstr("changed")));
}

// A second print asked for while the first still loads waits its turn; neither is dropped, and
// each page holds its own message.
TEST_F(PrintJobFixture, ASecondPrintWaitsForTheFirstAndEachPrintsItsOwnMessage)
{
    message.fromName = QStringLiteral("Sky Air");
    message.to = QStringLiteral("traveller@example.com");
    message.bodyHTML = QStringLiteral("<p>Gate 12, seat 4A.</p>");
    MailMessage second;
    second.id = QStringLiteral("job-2");
    second.subject = QStringLiteral("Hotel booking");
    second.fromEmail = QStringLiteral("stay@example.com");
    second.bodyText = QStringLiteral("Room 214, two nights.");
    second.bodyLoaded = true;

    QSignalSpy ended(&EmailPrinter::shared(), &EmailPrinter::jobEnded);
    EmailPrinter::shared().print(message, nullptr);
    EmailPrinter::shared().print(second, nullptr);
    EXPECT_TRUE(EmailPrinter::shared().busy());
    // One wait() on the spy would return at the first job's end, so the count is polled until both
    // have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 2; }, 60000));
    EXPECT_TRUE(ended.at(0).first().toBool());
    EXPECT_TRUE(ended.at(1).first().toBool());
    EXPECT_FALSE(EmailPrinter::shared().busy());
    // The titles are noted in the order the panels came up, which shows that the jobs ran in the
    // order they were asked for.
    EXPECT_THAT(jobTitles, testing::ElementsAre(QStringLiteral("Boarding pass"), QStringLiteral("Hotel booking")));

    const std::string first = printedText(pdfPath(1));
    // The PDF holds characters, not markup, so the "&lt;" of the document reads as "<" here.
    EXPECT_THAT(first, HasSubstr("From: Sky Air <air@example.com>"));
    EXPECT_THAT(first, HasSubstr("To: traveller@example.com"));
    EXPECT_THAT(first, HasSubstr("Date: "));
    EXPECT_THAT(first, HasSubstr("Gate 12, seat 4A."));
    EXPECT_THAT(first, Not(HasSubstr("Room 214")));
    const std::string hotel = printedText(pdfPath(2));
    EXPECT_THAT(hotel, HasSubstr("Hotel booking"));
    EXPECT_THAT(hotel, HasSubstr("Room 214, two nights."));
    // The second message has no recipients, so a "To:" could only be left over from the first.
    EXPECT_THAT(hotel, Not(HasSubstr("To:")));
}

TEST_F(PrintJobFixture, ACancelledPanelPrintsNothingAndEndsTheJob)
{
    acceptPanel = false;
    // The replacement for an empty subject must reach the panel as the job's title too, not just
    // the page.
    message.subject.clear();
    QSignalSpy ended(&EmailPrinter::shared(), &EmailPrinter::jobEnded);
    EmailPrinter::shared().print(message, nullptr);
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_FALSE(ended.first().first().toBool());
    EXPECT_FALSE(EmailPrinter::shared().busy());
    EXPECT_EQ(jobTitle, QStringLiteral("(No subject)"));
    // The callback had already set this path as the output file, so its absence shows that nothing
    // was printed after the refusal.
    EXPECT_FALSE(QFileInfo::exists(pdfPath()));
}

} // namespace

} // namespace email_printer_test
