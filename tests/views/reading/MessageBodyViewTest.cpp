#include "views/reading/MessageBodyView.h"

#include "views/reading/MailHTMLView.h"
#include "views/reading/MessageBodyPreparation.h"

#include "WebPageProbe.h"
#include "core/text/HTMLText.h"
#include "services/store/MailStore.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QVBoxLayout>

namespace message_body_view_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;

namespace {

const QString styleSheetText = QStringLiteral("@media x { .desktophide {} }");

MailMessage mail(const char *id, const std::function<void(MailMessage &)> &tweak = {})
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = QUuid::createUuid();
    m.subject = QStringLiteral("Subject");
    m.preview = QStringLiteral("A preview");
    if (tweak)
        tweak(m);
    return m;
}

struct KeyCase {
    const char *description;
    MailMessage message;
    bool dark;
    bool quoted;
    const char *key;
};

class BodyCacheKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(BodyCacheKeyTest, NamesEverythingTheDocumentDependsOn)
{
    const KeyCase &c = GetParam();
    EXPECT_EQ(MessageBodyPreparation::bodyCacheKey(c.message, c.dark, c.quoted, false, 0), QString::fromUtf8(c.key));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyCacheKeyTest,
    testing::Values(KeyCase{"htmlOnly", mail("m1", [](MailMessage &m) { m.bodyHTML = QStringLiteral("<b>x</b>"); }),
                            false, true, "m1|false|true|false|8|-1|0|0|al6"},
                    KeyCase{"emptyHtmlAndText", mail("m2",
                                                     [](MailMessage &m) {
                                                         m.bodyHTML = QString();
                                                         m.bodyText = QStringLiteral("hello");
                                                     }),
                            true, false, "m2|true|false|false|0|5|0|0|al6"},
                    KeyCase{"userPerceivedCharacters",
                            mail("m3", [](MailMessage &m) { m.bodyText = QStringLiteral("👍🏽e\u0301\r\n"); }), false,
                            true, "m3|false|true|false|-1|3|0|0|al6"},
                    KeyCase{"attachmentsCount", mail("m4",
                                                     [](MailMessage &m) {
                                                         m.attachments = {MailAttachment{QStringLiteral("a1")},
                                                                          MailAttachment{QStringLiteral("a2")}};
                                                     }),
                            false, true, "m4|false|true|false|-1|-1|2|0|al6"}),
    [](const testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.description); });

struct PrepareCase {
    const char *description;
    MailMessage message;
    bool quoted;
    std::optional<QString> fragment; // what the document's body holds; nothing for no document
};

class PrepareDocumentTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareDocumentTest, BuildsTheDocumentOrNothing)
{
    const PrepareCase &c = GetParam();
    const std::optional<PreparedDocument> prepared = MessageBodyPreparation::prepareDocument(c.message, c.quoted, false, false);
    ASSERT_EQ(prepared.has_value(), c.fragment.has_value());
    if (prepared) {
        EXPECT_THAT(prepared->html.toStdString(), HasSubstr(QString(QStringLiteral("<div id=\"tx-body\">") + *c.fragment).toStdString()));
        EXPECT_FALSE(prepared->hadRemote);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareDocumentTest,
    testing::Values(
        PrepareCase{"html", mail("p1", [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p>Hi</p>"); }), true,
                    QStringLiteral("<p>Hi</p>")},
        PrepareCase{"loadedText", mail("p2",
                                       [](MailMessage &m) {
                                           m.bodyHTML = QString();
                                           m.bodyText = QStringLiteral("hello");
                                           m.bodyLoaded = true;
                                       }),
                    true, HTMLText::htmlFromPlainText(QStringLiteral("hello"))},
        PrepareCase{"textNotYetLoaded", mail("p3", [](MailMessage &m) { m.bodyText = QStringLiteral("hello"); }), true,
                    std::nullopt},
        PrepareCase{"styleSheetText", mail("p4",
                                           [](MailMessage &m) {
                                               m.bodyText = styleSheetText;
                                               m.bodyLoaded = true;
                                           }),
                    true, std::nullopt},
        PrepareCase{"whiteSpaceText", mail("p5",
                                           [](MailMessage &m) {
                                               m.bodyText = QStringLiteral(" \n\t ");
                                               m.bodyLoaded = true;
                                           }),
                    true, std::nullopt},
        PrepareCase{"onlyAQuotedTailKeepsIt", mail("p6",
                                                   [](MailMessage &m) {
                                                       m.bodyText = QStringLiteral("> quoted line");
                                                       m.bodyLoaded = true;
                                                   }),
                    false, HTMLText::htmlFromPlainText(QStringLiteral("> quoted line"))},
        PrepareCase{"hostileHtmlIsMadeInert",
                    mail("p7", [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p onclick=\"x()\">a</p><script>x()</script>"); }),
                    true, QStringLiteral("<p>a</p></div>")}),
    [](const testing::TestParamInfo<PrepareCase> &info) { return std::string(info.param.description); });

TEST(MessageBodyPreparationTest, AStyledDocumentStaysWhenOnlyPlainTextWouldReplaceIt)
{
    const QString styled = QStringLiteral("<p style=\"color:#123456\">x</p><style></style><style></style>");
    EXPECT_TRUE(MessageBodyPreparation::shouldKeepStyledDocument(styled, false));
    EXPECT_FALSE(MessageBodyPreparation::shouldKeepStyledDocument(styled, true));
    EXPECT_FALSE(MessageBodyPreparation::shouldKeepStyledDocument(std::nullopt, false));
    EXPECT_FALSE(MessageBodyPreparation::shouldKeepStyledDocument(QStringLiteral("<p>x</p>"), false));
}

// A store holding the messages of a case, and a body view over it as the reading pane places it.
class MessageBodyViewFixture : public testing::Test {
protected:
    void SetUp() override
    {
        PreparedBodyCache::clear();
        store.setMessages({mail("html", [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p>Rendered body</p>"); }),
                           mail("preview"),
                           mail("css",
                                [](MailMessage &m) {
                                    m.bodyText = styleSheetText;
                                    m.bodyLoaded = true;
                                }),
                           mail("blank", [](MailMessage &m) {
                               m.bodyText = QStringLiteral("   ");
                               m.bodyLoaded = true;
                           })});
        view = std::make_unique<MessageBodyView>(store);
        view->setCompact(true);
        view->resize(600, 400);
        view->show();
    }

    bool waitForShown(MessageBodyView &body, MessageBodyView::Shown state)
    {
        return QTest::qWaitFor([&] { return body.shown() == state; }, 5000);
    }

    MailStore store;
    std::unique_ptr<MessageBodyView> view;
};

TEST_F(MessageBodyViewFixture, AnHTMLBodyRendersAsADocument)
{
    view->setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    ASSERT_NE(view->htmlView(), nullptr);
    EXPECT_THAT(view->htmlView()->loadedDocument().toStdString(), HasSubstr("<p>Rendered body</p>"));
    EXPECT_EQ(view->renderKey(), view->currentKey());
    EXPECT_TRUE(view->htmlView()->fitContent());
}

TEST_F(MessageBodyViewFixture, APreviewOnlyMessageShowsTheNoticeOnceTheFetchEnds)
{
    view->setMessage(*store.message(QStringLiteral("preview")));
    // The store has nothing to fetch for it, so the attempt ends at once and the wait with it.
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::notice));
    EXPECT_EQ(view->noticeLabel()->text(), QStringLiteral("This message couldn’t be loaded. Open it again to retry."));
}

TEST_F(MessageBodyViewFixture, StyleSheetTextNeverBecomesTheBody)
{
    view->setMessage(*store.message(QStringLiteral("css")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::notice));
    QTest::qWait(300);
    EXPECT_EQ(view->shown(), MessageBodyView::Shown::notice);
}

TEST_F(MessageBodyViewFixture, ABodyThatPreparesToNothingShowsAsPlainText)
{
    view->setMessage(*store.message(QStringLiteral("blank")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::plainText));
    EXPECT_EQ(view->renderKey(), view->currentKey());
}

TEST_F(MessageBodyViewFixture, ABodyArrivingLaterReplacesTheNotice)
{
    view->setMessage(*store.message(QStringLiteral("preview")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::notice));
    store.updateMessage(store.messagePosition(QStringLiteral("preview")),
                        [](MailMessage &m) { m.bodyHTML = QStringLiteral("<p>Arrived</p>"); });
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    EXPECT_THAT(view->htmlView()->loadedDocument().toStdString(), HasSubstr("<p>Arrived</p>"));
}

TEST_F(MessageBodyViewFixture, TheNextMessageNeverShowsThePreviousDocument)
{
    view->setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    view->setMessage(*store.message(QStringLiteral("preview")));
    EXPECT_EQ(view->shown(), MessageBodyView::Shown::notice);
}

TEST_F(MessageBodyViewFixture, ASecondViewOfTheSameMessageUsesTheCache)
{
    view->setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    EXPECT_EQ(view->preparations(), 1);

    MessageBodyView second(store);
    second.setCompact(true);
    second.setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(second, MessageBodyView::Shown::document));
    EXPECT_EQ(second.preparations(), 0);
    EXPECT_EQ(second.htmlView()->loadedDocument(), view->htmlView()->loadedDocument());
}

TEST_F(MessageBodyViewFixture, TheFittedDocumentSizesTheBody)
{
    store.updateMessage(store.messagePosition(QStringLiteral("html")), [](MailMessage &m) {
        m.bodyHTML = QStringLiteral("<div style=\"height:600px\">tall</div>");
    });
    view->setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(view->htmlView()->height() - 632) <= 2; }, engineDeadline))
        << view->htmlView()->height();
}

TEST_F(MessageBodyViewFixture, AShortDocumentMakesAShortBody)
{
    store.updateMessage(store.messagePosition(QStringLiteral("html")), [](MailMessage &m) {
        m.bodyHTML = QStringLiteral("<div style=\"height:100px\">short</div>");
    });
    // As the reading pane places it: in a column with room to spare below.
    QWidget pane;
    auto *column = new QVBoxLayout(&pane);
    MessageBodyView body(store);
    body.setCompact(true);
    column->addWidget(&body);
    column->addStretch();
    pane.resize(600, 500);
    pane.show();
    body.setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(body, MessageBodyView::Shown::document));
    const MailHTMLView *html = body.htmlView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(html->height() - 132) <= 2; }, engineDeadline)) << html->height();
    // Neither the taller loading pages nor the spare room make the card taller than the document.
    EXPECT_TRUE(QTest::qWaitFor([&] { return body.height() == html->height(); }, 2000)) << body.height();
}

TEST_F(MessageBodyViewFixture, TheCardRoundsTheCornersOfTheDocument)
{
    store.updateMessage(store.messagePosition(QStringLiteral("html")), [](MailMessage &m) {
        m.bodyHTML = QStringLiteral("<div style=\"height:300px\">tall</div>");
    });
    view->setMessage(*store.message(QStringLiteral("html")));
    ASSERT_TRUE(waitForShown(*view, MessageBodyView::Shown::document));
    const MailHTMLView *html = view->htmlView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(html->height() - 332) <= 2; }, engineDeadline)) << html->height();
    QTest::qWait(200);
    const QImage shot = view->grab().toImage();
    // Outside the rounded shape the pane shows through, not the page's square corner.
    EXPECT_EQ(shot.pixel(1, 1), ViewEnvironment::palette(view.get()).background.rgb());
    EXPECT_NE(shot.pixel(view->width() / 2, view->height() / 4), shot.pixel(1, 1));
}

} // namespace

} // namespace message_body_view_test
