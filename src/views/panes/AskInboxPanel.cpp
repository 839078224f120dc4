/*
 * Draws the toolbar button that opens the inbox questions, a text field that grows with its lines,
 * and the overlay panel with header, transcript and input bar. The panel keeps no conversation of
 * its own: it rebuilds the transcript from the controller's turns whenever they change, and the
 * field and the controller's draft mirror each other. Typed and suggested questions both go
 * through submit, which empties the draft and hands the question to StoreTasks. A press on a
 * source selects its message in the store and closes the panel through the controller.
 */
#include "views/panes/AskInboxPanel.h"

#include "core/base/TextSemantics.h"
#include "services/store/MailStore.h"
#include "services/workspace/AskInboxController.h"
#include "theme/ThemePalette.h"
#include "views/kit/SlimScrollBars.h"
#include "views/kit/StoreTasks.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace tavix {

namespace {

const QColor askViolet = QColor::fromRgbF(0.55f, 0.35f, 0.95f);

QLabel *askText(const QString &text, double points, int weight, const QColor &colour, QWidget *parent)
{
    // Plain text is set explicitly because a QLabel otherwise guesses the format, and a question,
    // an answer or a mail title that looks like markup would be drawn as rich text.
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(points, weight));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

QFrame *askDivider(const ThemePalette &palette, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(withOpacity(palette.border, 0.5).name(QColor::HexArgb)));
    return line;
}

// A button without chrome that shows only what its layout holds, on a rounded fill.
QPushButton *askFaceButton(const QString &name, const QColor &fill, int radius, QWidget *parent)
{
    // The name is both the style sheet's selector and the key by which suggestionButtons and
    // sourceChips find their buttons, so several buttons share one. The selector also keeps the
    // fill off the widgets laid out inside the button. Without a focus policy of its own, a
    // pressed button leaves the cursor in the question field.
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; border: none; border-radius: %3px; text-align: left; }")
                              .arg(name, fill.name(QColor::HexArgb))
                              .arg(radius));
    return button;
}

// A symbol-only button without chrome.
QPushButton *askSymbolButton(const QString &symbol, double points, const QColor &colour, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(int(points), int(points)));
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    return button;
}

} // namespace

// --- The toolbar button ----------------------------------------------------------------------------

AskInboxHotButton::AskInboxHotButton(AskInboxController &controller, QWidget *parent) : InstantButton(parent)
{
    setObjectName(QStringLiteral("askInboxButton"));
    setToolTip(QStringLiteral("Ask your inbox"));
    setAccessibleName(QStringLiteral("Ask your inbox"));
    setFixedSize(sizeHint());
    // The button does not own the controller; if the controller is destroyed first, the pointer
    // turns null and a press does nothing.
    QPointer<AskInboxController> target(&controller);
    setAction([target] {
        if (target)
            target->present();
    });
}

QSize AskInboxHotButton::sizeHint() const
{
    // The face and room for its shadow below.
    return {40, 44};
}

void AskInboxHotButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(2, 1, 36, 36);
    // The shadow: a few widening strokes fading out under the face, three points down.
    const QColor glow = QColor::fromRgbF(0.45f, 0.28f, 0.90f);
    // The largest shape comes first and is the faintest, 0.048 * 1 / 8 = 0.006, and the smallest
    // comes last with 0.048, so the overlaps add up towards the face. The largest ends at 37 + 3 +
    // 4 = 44, the bottom of the widget, so a bigger offset or spread needs a taller sizeHint.
    for (int step = 8; step >= 1; --step) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(glow, 0.4 * 0.12 * (9 - step) / 8.0));
        painter.drawRoundedRect(face.translated(0, 3).adjusted(-step / 2.0, -step / 2.0, step / 2.0, step / 2.0), 10 + step / 2.0,
                                10 + step / 2.0);
    }
    QLinearGradient fill(face.topLeft(), face.bottomRight());
    fill.setColorAt(0, askViolet);
    fill.setColorAt(1, QColor::fromRgbF(0.38f, 0.22f, 0.85f));
    painter.setBrush(fill);
    painter.setPen(QPen(withOpacity(QColor(Qt::white), 0.25), 1));
    painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    paintSymbol(painter, face, QStringLiteral("sparkle.magnifyingglass"), systemFont(15, QFont::DemiBold), Qt::white);
}

// --- The question field ----------------------------------------------------------------------------

AskQuestionField::AskQuestionField(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("askQuestion"));
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    // The signal also comes when a change of width wraps the text into another number of lines, so
    // the height follows resizing as well as typing.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AskQuestionField::fitLines);
}

QSize AskQuestionField::sizeHint() const
{
    const int line = fontMetrics().lineSpacing();
    // The layout of a QPlainTextEdit gives its document height in lines, not pixels. At a line
    // spacing of 17, three lines ask for 51 + 18 = 69 pixels; seven are counted as four, 86
    // pixels, and the rest is scrolled to.
    const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1, 4);
    return {200, line * lines + 18};
}

void AskQuestionField::fitLines()
{
    setFixedHeight(sizeHint().height());
}

void AskQuestionField::keyPressEvent(QKeyEvent *event)
{
    // A bare Return is taken here and does not reach the text. With Shift it goes to the base
    // class, which breaks the line, so a question can span several.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        Q_EMIT returnPressed();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// --- The panel -------------------------------------------------------------------------------------

const QStringList &AskInboxPanel::suggestions()
{
    static const QStringList questions{QStringLiteral("What needs a reply today?"),
                                       QStringLiteral("Summarize unread from this week"),
                                       QStringLiteral("Any invoices or bills due?"),
                                       QStringLiteral("What did I say I'd follow up on?")};
    return questions;
}

AskInboxPanel::AskInboxPanel(MailStore &store, AskInboxController &controller, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("askInboxPanel"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    // The build functions below and later rebuilds look the palette up through this panel, so it
    // is set before they run.
    ViewEnvironment::setPalette(this, palette);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("askInboxCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setStyleSheet(QStringLiteral("#askInboxCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                              .arg(palette.surface.name(QColor::HexArgb), withOpacity(palette.border, 0.6).name(QColor::HexArgb)));
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(34);
    shadow->setOffset(0, 14);
    shadow->setColor(withOpacity(ThemePalette::shadowColor(), 0.35));
    m_card->setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(askDivider(palette, m_card));
    m_transcriptStack = new QStackedWidget(m_card);
    m_emptyState = buildEmptyState();
    m_transcriptStack->addWidget(m_emptyState);
    m_scroll = new QScrollArea(m_transcriptStack);
    m_scroll->setObjectName(QStringLiteral("askTranscript"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    applySlimScrollBars(m_scroll);
    m_transcriptStack->addWidget(m_scroll);
    column->addWidget(m_transcriptStack, 1);
    column->addWidget(askDivider(palette, m_card));
    column->addWidget(buildInputBar());

    connect(&m_controller, &AskInboxController::turnsChanged, this, &AskInboxPanel::rebuildTranscript);
    connect(&m_controller, &AskInboxController::thinkingChanged, this, &AskInboxPanel::refreshSendState);
    // Text typed into the field is already in the draft, so the two are equal here and the field
    // is left alone; setting it again would throw the cursor back to the start. A draft emptied by
    // submit does differ, and this is what clears the field.
    connect(&m_controller, &AskInboxController::draftChanged, this, [this] {
        if (m_field->toPlainText() != m_controller.draft())
            m_field->setPlainText(m_controller.draft());
        refreshSendState();
    });
    // Both calls use widgets that the build functions store in members, so they come after the
    // whole card is built. They bring up the turns and the draft the controller already holds when
    // the panel is created.
    rebuildTranscript();
    refreshSendState();
    if (parent)
        setGeometry(parent->rect());
    // A hidden widget gets its resize event only once it is shown, so the card is placed here as
    // well as in resizeEvent.
    place();
}

QWidget *AskInboxPanel::buildHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *header = new QWidget(m_card);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("sparkle.magnifyingglass"), 16, askViolet, header));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(askText(QStringLiteral("Ask your inbox"), 16, QFont::Bold, palette.text, header));
    titles->addWidget(askText(QStringLiteral("Answers are drawn from your synced mail, with sources."), 11, QFont::Normal,
                                palette.muted, header));
    row->addLayout(titles);
    row->addStretch(1);
    auto *clear = new QPushButton(QStringLiteral("Clear"), header);
    clear->setObjectName(QStringLiteral("askClear"));
    clear->setFlat(true);
    clear->setFocusPolicy(Qt::NoFocus);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFont(systemFont(12, QFont::Medium));
    clear->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; }").arg(palette.subtext.name()));
    connect(clear, &QPushButton::clicked, &m_controller, &AskInboxController::clear);
    m_clear = clear;
    row->addWidget(clear);
    auto *close = askSymbolButton(QStringLiteral("xmark.circle.fill"), 18, palette.muted, header);
    close->setObjectName(QStringLiteral("askClose"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, &m_controller, &AskInboxController::close);
    m_close = close;
    row->addWidget(close);
    return header;
}

QWidget *AskInboxPanel::buildEmptyState()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *empty = new QWidget(m_card);
    empty->setObjectName(QStringLiteral("askEmptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("sparkle.magnifyingglass"), 34, withOpacity(palette.muted, 0.6), empty), 0,
                      Qt::AlignHCenter);
    column->addWidget(askText(QStringLiteral("Ask anything about your mail"), 15, QFont::DemiBold, palette.subtext, empty), 0,
                      Qt::AlignHCenter);
    auto *questions = new QVBoxLayout;
    questions->setSpacing(8);
    for (const QString &question : suggestions()) {
        QPushButton *button = askFaceButton(QStringLiteral("askSuggestion"), withOpacity(palette.elevated, 0.5), 9, empty);
        button->setText(question);
        button->setFont(systemFont(13, QFont::Normal));
        // The rule is added to the face button's sheet; setting it alone would lose the fill and
        // the rounded corners.
        button->setStyleSheet(button->styleSheet()
                              + QStringLiteral(" QPushButton#askSuggestion { color: %1; padding: 8px 14px; }").arg(palette.text.name()));
        button->setMaximumWidth(360);
        connect(button, &QPushButton::clicked, this, [this, question] { submit(question); });
        questions->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addLayout(questions);
    column->addStretch(1);
    return empty;
}

QWidget *AskInboxPanel::buildInputBar()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *bar = new QWidget(m_card);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    auto *fieldBack = new QWidget(bar);
    fieldBack->setObjectName(QStringLiteral("askFieldBack"));
    fieldBack->setAttribute(Qt::WA_StyledBackground, true);
    fieldBack->setStyleSheet(QStringLiteral("#askFieldBack { background: %1; border-radius: 10px; }")
                                 .arg(withOpacity(palette.elevated, 0.5).name(QColor::HexArgb)));
    auto *inside = new QHBoxLayout(fieldBack);
    inside->setContentsMargins(12, 9, 12, 9);
    m_field = new AskQuestionField(fieldBack);
    m_field->setFont(systemFont(14, QFont::Normal));
    m_field->setPlaceholderText(QStringLiteral("Ask about your mail\u2026"));
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: %1; }").arg(palette.text.name()));
    // The draft goes in before textChanged is connected: the handler calls refreshSendState, which
    // uses m_send, and that is assigned only further down. Connecting first would reach for a
    // button that does not exist yet.
    m_field->setPlainText(m_controller.draft());
    m_field->moveCursor(QTextCursor::End);
    inside->addWidget(m_field);
    row->addWidget(fieldBack, 1);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_controller.setDraft(m_field->toPlainText());
        refreshSendState();
    });
    connect(m_field, &AskQuestionField::returnPressed, this, [this] { submit(m_controller.draft()); });

    auto *send = askSymbolButton(QStringLiteral("arrow.up.circle.fill"), 26, palette.accent, bar);
    send->setObjectName(QStringLiteral("askSend"));
    connect(send, &QPushButton::clicked, this, [this] { submit(m_controller.draft()); });
    m_send = send;
    row->addWidget(send, 0, Qt::AlignVCenter);
    return bar;
}

bool AskInboxPanel::canSend() const
{
    // Judged by the controller's draft, not the field; the two agree because each edit is written
    // back at once. A draft of spaces and line breaks trims to nothing and cannot be sent.
    return !m_controller.isThinking() && !text::trimmedWhitespaceAndNewlines(m_controller.draft()).isEmpty();
}

void AskInboxPanel::refreshSendState()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool enabled = canSend();
    m_send->setEnabled(enabled);
    // The colour is part of the icon, so a change of state needs a new icon and not just
    // setEnabled.
    m_send->setIcon(symbolIcon(QStringLiteral("arrow.up.circle.fill"), enabled ? palette.accent : withOpacity(palette.muted, 0.5)));
}

// The send button, Return and the suggestions all end here. Return arrives even while the send
// button is disabled, so the checks of canSend are repeated, and on the text given, which for a
// suggestion is not the draft.
void AskInboxPanel::submit(const QString &text)
{
    const QString question = text::trimmedWhitespaceAndNewlines(text);
    if (question.isEmpty() || m_controller.isThinking())
        return;
    // The trimmed copy is taken before this, as the text passed in may be the draft itself.
    // Pressing a suggestion empties the draft too.
    m_controller.setDraft(QString());
    StoreTasks::askInbox(m_store, question, m_controller);
}

QList<QAbstractButton *> AskInboxPanel::suggestionButtons() const
{
    QList<QAbstractButton *> buttons;
    for (QPushButton *button : m_emptyState->findChildren<QPushButton *>(QStringLiteral("askSuggestion")))
        buttons.append(button);
    return buttons;
}

QList<QAbstractButton *> AskInboxPanel::sourceChips() const
{
    QList<QAbstractButton *> chips;
    // The list is empty while no turns are shown, as the scroll area then has no widget. The chips
    // belong to the current transcript and are deleted with it after the next change of turns, so
    // callers must not hold on to them.
    if (QWidget *inside = m_scroll->widget())
        for (QPushButton *chip : inside->findChildren<QPushButton *>(QStringLiteral("askSource")))
            chips.append(chip);
    return chips;
}

// Builds the whole transcript anew at each change, also when a single answer has come in. The old
// and new turns are not compared; just their number is, to decide about scrolling.
void AskInboxPanel::rebuildTranscript()
{
    const QList<AskTurn> &turns = m_controller.turns();
    m_clear->setVisible(!turns.isEmpty());
    if (turns.isEmpty()) {
        m_transcriptStack->setCurrentWidget(m_emptyState);
        // deleteLater keeps the old widgets until control is back in the event loop, so a rebuild
        // set off from one of their own click handlers does not destroy a button that is still
        // running.
        if (QWidget *old = m_scroll->takeWidget())
            old->deleteLater();
        m_shownTurns = 0;
        return;
    }
    // Read before the old content is taken out, since swapping the content can change the bar's
    // range and with it the value.
    const int scrolledTo = m_scroll->verticalScrollBar()->value();
    auto *inside = new QWidget;
    inside->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(inside);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);
    for (const AskTurn &turn : turns)
        column->addWidget(turnView(turn, inside));
    // With few turns the content is stretched to the height of the viewport; the spare room goes
    // below them instead of between them.
    column->addStretch(1);
    // setWidget would delete the old content on the spot, so it is taken out first.
    if (QWidget *old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(inside);
    m_transcriptStack->setCurrentWidget(m_scroll);
    // A new turn scrolls into view; a turn being filled in, or the first showing, keeps the place.
    const bool newTurn = m_shownTurns >= 0 && turns.size() != m_shownTurns;
    // Going from two turns to three counts as new; when the third gets its answer the number is
    // still three and the view stays put. A rebuild without turns stores 0, so the first question
    // after it counts as new.
    m_shownTurns = turns.size();
    QPointer<QScrollArea> scroll(m_scroll);
    // The bar has its new range only after the new content has been laid out, so the value is set
    // on a later pass of the event loop. Set at once, it would be held to an outdated maximum.
    QTimer::singleShot(0, this, [scroll, newTurn, scrolledTo] {
        if (!scroll)
            return;
        QScrollBar *bar = scroll->verticalScrollBar();
        bar->setValue(newTurn ? bar->maximum() : scrolledTo);
    });
}

QWidget *AskInboxPanel::turnView(const AskTurn &turn, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("askTurn"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *questionRow = new QHBoxLayout;
    questionRow->setSpacing(8);
    questionRow->addWidget(symbolLabel(QStringLiteral("person.crop.circle.fill"), 16, palette.muted, view), 0, Qt::AlignTop);
    QLabel *question = askText(turn.question, 14, QFont::DemiBold, palette.text, view);
    question->setWordWrap(true);
    questionRow->addWidget(question, 1);
    column->addLayout(questionRow);

    auto *below = new QVBoxLayout;
    below->setContentsMargins(26, 0, 0, 0);
    below->setSpacing(8);
    if (turn.isThinking) {
        auto *thinking = new QHBoxLayout;
        thinking->setSpacing(8);
        auto *spinner = new QProgressBar(view);
        // An empty range turns the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(16, 6);
        thinking->addWidget(spinner);
        thinking->addWidget(askText(QStringLiteral("Reading your mail\u2026"), 13, QFont::Normal, palette.muted, view));
        thinking->addStretch(1);
        below->addLayout(thinking);
    } else {
        QLabel *answer = askText(turn.answer, 14, QFont::Normal, turn.isError ? palette.danger : palette.text, view);
        answer->setObjectName(QStringLiteral("askAnswer"));
        answer->setWordWrap(true);
        answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        below->addWidget(answer);
        if (!turn.citations.isEmpty())
            below->addWidget(citationChips(turn, view));
    }
    column->addLayout(below);
    return view;
}

QWidget *AskInboxPanel::citationChips(const AskTurn &turn, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *chips = new QWidget(parent);
    auto *column = new QVBoxLayout(chips);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(askText(QStringLiteral("Sources"), 10, QFont::DemiBold, palette.muted, chips));
    for (const AskCitation &citation : turn.citations) {
        QPushButton *chip = askFaceButton(QStringLiteral("askSource"), withOpacity(palette.elevated, 0.4), 8, chips);
        chip->setMaximumWidth(420);
        // The button itself has no text, so a screen reader gets the title from here, in full even
        // when the label below is cut.
        chip->setAccessibleName(citation.title);
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(7);
        auto *number = askText(QString::number(citation.index), 10, QFont::Bold, Qt::white, chip);
        number->setAlignment(Qt::AlignCenter);
        number->setFixedSize(16, 16);
        number->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(palette.accentFill.name()));
        row->addWidget(number);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(1);
        QLabel *title = askText(citation.title, 12, QFont::Medium, palette.text, chip);
        QLabel *sender = askText(citation.sender, 10, QFont::Normal, palette.muted, chip);
        for (QLabel *line : {title, sender}) {
            // The text is cut at 360 pixels: margins, number and gaps add 20 + 16 + 14 = 50, which
            // leaves 10 of the chip's 420 for the arrow.
            line->setText(line->fontMetrics().elidedText(line->text(), Qt::ElideRight, 360));
            lines->addWidget(line);
        }
        row->addLayout(lines, 1);
        row->addWidget(symbolLabel(QStringLiteral("arrow.up.right"), 9, palette.muted, chip));
        // The labels cover most of the chip, and letting the mouse through them makes the whole
        // face act as one button. This comes after the last child is added, because a widget added
        // later would not be included.
        for (QWidget *inside : chip->findChildren<QWidget *>())
            inside->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A QPushButton takes its size hint from its own text and icon, here none, and not from a
        // layout inside it. Without this minimum the chip could be laid out too small for its
        // contents. A row that wants 500 pixels gets 420.
        chip->setMinimumSize(std::min(420, row->sizeHint().width()), row->sizeHint().height());
        // Copied, because the turn is the controller's and can be gone by the time of the click.
        const QString messageId = citation.messageId;
        connect(chip, &QPushButton::clicked, this, [this, messageId] {
            m_store.selectMessage(messageId);
            m_controller.close();
        });
        column->addWidget(chip, 0, Qt::AlignLeft);
    }
    return chips;
}

void AskInboxPanel::place()
{
    // The card is centred across the panel and kept inside its margins; in a panel smaller than
    // the margins a side becomes 0 instead of negative.
    const int width = std::max(0, std::min(cardMaxWidth, this->width() - 2 * cardSideMargin));
    const int height = std::max(0, this->height() - 2 * cardVerticalMargin);
    m_card->setGeometry((this->width() - width) / 2, cardVerticalMargin, width, height);
}

void AskInboxPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(QColor(Qt::black), 0.38));
}

void AskInboxPanel::mousePressEvent(QMouseEvent *event)
{
    // A press on the card that no child takes is passed up to this panel, so the position has to
    // be checked. The event stays accepted either way and does not go on to the widget the panel
    // covers.
    if (!m_card->geometry().contains(event->position().toPoint()))
        m_controller.close();
}

void AskInboxPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void AskInboxPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done at each showing, so that a question can be typed without clicking into the field first.
    m_field->setFocus(Qt::OtherFocusReason);
}

} // namespace tavix
