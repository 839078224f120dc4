#include "views/kit/OverlayHost.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace overlay_host_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

// A window whose content hosts panes, with the window's own Escape shortcut, as the mail window has.
class OverlayHostFixture : public testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        area = new QWidget(&window);
        column->addWidget(area);
        host = new OverlayHost(area);
        list = new QLineEdit(area);
        auto *clearSelection = new QAction(&window);
        clearSelection->setShortcut(QKeySequence(Qt::Key_Escape));
        window.addAction(clearSelection);
        QObject::connect(clearSelection, &QAction::triggered, [this] { ++windowEscapes; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A pane with a field of its own, named by its layer.
    QWidget *pane(const QString &name)
    {
        auto *widget = new QWidget;
        widget->setObjectName(name);
        widget->setAutoFillBackground(true);
        auto *field = new QLineEdit(widget);
        field->setObjectName(name + QStringLiteral("Field"));
        return widget;
    }

    QString frontmostAtCentre() const
    {
        QWidget *hit = area->childAt(area->rect().center());
        while (hit && hit->parentWidget() != area)
            hit = hit->parentWidget();
        return hit ? hit->objectName() : QString();
    }

    QWidget window;
    QWidget *area = nullptr;
    OverlayHost *host = nullptr;
    QLineEdit *list = nullptr;
    int windowEscapes = 0;
};

struct OrderCase {
    const char *name;
    QList<OverlayLayer> opening;
};
void PrintTo(const OrderCase &row, std::ostream *out) { *out << row.name; }

class Stacking : public OverlayHostFixture, public testing::WithParamInterface<OrderCase> {};

QString nameOf(OverlayLayer layer)
{
    return QString::number(int(layer));
}

} // namespace

// Whatever order panes open in, the highest layer is in front, and dismissing it shows the next.
TEST_P(Stacking, TheLayerDecidesWhatIsInFrontNotTheOpeningOrder)
{
    std::vector<std::unique_ptr<QWidget>> panes;
    for (OverlayLayer layer : GetParam().opening) {
        panes.emplace_back(pane(nameOf(layer)));
        host->present(panes.back().get(), {.layer = layer});
    }
    QList<OverlayLayer> sorted = GetParam().opening;
    std::sort(sorted.begin(), sorted.end(), [](OverlayLayer a, OverlayLayer b) { return int(a) > int(b); });
    for (OverlayLayer layer : sorted) {
        EXPECT_EQ(frontmostAtCentre(), nameOf(layer));
        EXPECT_EQ(host->topmost()->objectName(), nameOf(layer));
        EXPECT_TRUE(host->isPresented(layer));
        EXPECT_EQ(panes.front()->geometry(), area->rect()) << "a pane does not fill the window";
        host->dismiss(area->findChild<QWidget *>(nameOf(layer), Qt::FindDirectChildrenOnly));
        EXPECT_FALSE(host->isPresented(layer));
    }
    EXPECT_EQ(host->topmost(), nullptr);
    EXPECT_EQ(frontmostAtCentre(), QStringLiteral(""));
}

INSTANTIATE_TEST_SUITE_P(
    OverlayHost, Stacking,
    testing::Values(OrderCase{"BackToFront", {OverlayLayer::browser, OverlayLayer::notes, OverlayLayer::askInbox, OverlayLayer::pdf}},
                    OrderCase{"FrontToBack", {OverlayLayer::palette, OverlayLayer::pdf, OverlayLayer::agenda, OverlayLayer::browser}},
                    OrderCase{"AgendaAboveAskInbox", {OverlayLayer::agenda, OverlayLayer::askInbox, OverlayLayer::notes}}),
    [](const auto &info) { return std::string(info.param.name); });

// Escape goes to the frontmost pane that answers it, before the window's own shortcut; a pane that
// declines leaves the key to its focused field; with no pane it is the window's again.
TEST_F(OverlayHostFixture, EscapeGoesToTheFrontmostPaneThatAnswersIt)
{
    std::unique_ptr<QWidget> notes(pane(QStringLiteral("notes")));
    std::unique_ptr<QWidget> palette(pane(QStringLiteral("palette")));
    std::unique_ptr<QWidget> toasts(pane(QStringLiteral("toasts")));
    int notesEscapes = 0;
    int paletteEscapes = 0;
    bool paletteTakes = true;
    host->present(notes.get(), {.layer = OverlayLayer::notes, .escape = [&] { ++notesEscapes; return true; }});
    host->present(palette.get(), {.layer = OverlayLayer::palette, .escape = [&] { ++paletteEscapes; return paletteTakes; }});
    // The toasts are in front but answer no key.
    host->present(toasts.get(), {.layer = OverlayLayer::toasts, .fillsArea = false, .blocksListKeys = false});
    toasts->setGeometry(0, 0, 10, 10);

    auto *notesField = notes->findChild<QLineEdit *>();
    notesField->setText(QStringLiteral("kept"));
    notesField->setFocus();
    QTest::keyClick(notesField, Qt::Key_Escape);
    EXPECT_EQ(paletteEscapes, 1);
    EXPECT_EQ(notesEscapes, 0);
    EXPECT_EQ(windowEscapes, 0);

    // Declined: the pane is asked once and the key goes on to the field, not to the window.
    paletteTakes = false;
    QTest::keyClick(notesField, Qt::Key_Escape);
    EXPECT_EQ(paletteEscapes, 2);
    EXPECT_EQ(windowEscapes, 0);

    host->dismiss(palette.get());
    QTest::keyClick(notesField, Qt::Key_Escape);
    EXPECT_EQ(notesEscapes, 1);
    EXPECT_EQ(paletteEscapes, 2);
    EXPECT_TRUE(host->blocksListNavigation());

    host->dismiss(notes.get());
    EXPECT_FALSE(host->blocksListNavigation()) << "the toasts alone keep the list keys off";
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 1);
    EXPECT_EQ(notesEscapes, 1);
}

// A faded pane is shown at once under its own opacity, ends without one, and leaves only after its
// fade; presenting it again on its way out keeps it.
TEST_F(OverlayHostFixture, APaneFadesInAndOutAndCanBeCalledBackWhileLeaving)
{
    std::unique_ptr<QWidget> ask(pane(QStringLiteral("ask")));
    QList<QWidget *> dismissed;
    QObject::connect(host, &OverlayHost::dismissed, [&](QWidget *gone) { dismissed.append(gone); });
    list->setFocus();
    host->present(ask.get(), {.layer = OverlayLayer::askInbox, .escape = [] { return true; }, .fade = 160ms});
    ask->findChild<QLineEdit *>()->setFocus();
    EXPECT_TRUE(ask->isVisible());
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect *>(ask->graphicsEffect()), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->isFading(); }, 2000));
    EXPECT_EQ(ask->graphicsEffect(), nullptr);

    host->dismiss(ask.get());
    EXPECT_FALSE(host->isPresented(ask.get()));
    EXPECT_TRUE(ask->isVisible()) << "it left without fading";
    // While it fades it takes no keys: they are back where they were before it came.
    EXPECT_TRUE(list->hasFocus());
    EXPECT_TRUE(ask->testAttribute(Qt::WA_TransparentForMouseEvents));
    host->present(ask.get(), {.layer = OverlayLayer::askInbox, .fade = 160ms});
    QTest::qWait(300);
    EXPECT_TRUE(ask->isVisible());
    EXPECT_TRUE(dismissed.isEmpty());

    host->dismiss(ask.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dismissed.isEmpty(); }, 2000));
    EXPECT_FALSE(ask->isVisible());
    EXPECT_EQ(dismissed, QList<QWidget *>{ask.get()});

    // A pane its owner deletes while shown leaves the stack.
    QWidget *gone = pane(QStringLiteral("gone"));
    host->present(gone, {.layer = OverlayLayer::pdf, .fade = 160ms});
    delete gone;
    EXPECT_EQ(host->topmost(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host->isFading(); }, 2000));
}

// A pane that fades itself (the toasts) keeps its own effect through being presented and dismissed.
TEST_F(OverlayHostFixture, APanesOwnEffectIsLeftAlone)
{
    std::unique_ptr<QWidget> toasts(pane(QStringLiteral("toasts")));
    auto *own = new QGraphicsOpacityEffect(toasts.get());
    toasts->setGraphicsEffect(own);
    const QPointer<QGraphicsOpacityEffect> watched(own);
    host->present(toasts.get(), {.layer = OverlayLayer::toasts, .fillsArea = false, .blocksListKeys = false});
    host->present(toasts.get(), {.layer = OverlayLayer::toasts, .fillsArea = false, .blocksListKeys = false});
    host->dismiss(toasts.get());
    ASSERT_FALSE(watched.isNull());
    EXPECT_EQ(toasts->graphicsEffect(), own);
}

} // namespace overlay_host_test
