#include "views/settings/TemplatesEditorView.h"

#include "platform/Clock.h"
#include "services/workspace/BookingSettings.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cmath>

namespace tavix {

namespace {

// The system's caption text styles.
QFont captionFont(int weight = QFont::Normal)
{
    return systemFont(11, weight);
}

QFont caption2Font()
{
    return systemFont(10, QFont::Normal);
}

// A template's card: `elevated` at 40 % in a 10-point rounded rectangle.
class TemplateCard : public QWidget {
public:
    TemplateCard(const QUuid &id, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("templateCard"));
        setProperty("templateId", id);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ViewEnvironment::palette(this).elevated, 0.4));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The body: two lines when short, growing to six before it scrolls.
class TemplateBodyField : public QPlainTextEdit {
public:
    TemplateBodyField(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
    {
        setObjectName(QStringLiteral("templateBody"));
        setPlaceholderText(QStringLiteral("Body"));
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setPlainText(text);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitLines(); });
        fitLines();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitLines();
    }

private:
    void fitLines()
    {
        // Past six lines the count no longer matters, so a long body is not walked to the end.
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid() && lines < 6; block = block.next())
            lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
        lines = qBound(2, lines, 6);
        const int wanted = lines * fontMetrics().lineSpacing() + int(std::ceil(2 * document()->documentMargin()))
                           + 2 * frameWidth() + 2;
        if (height() != wanted)
            setFixedHeight(wanted);
    }
};

QLineEdit *lineField(const QString &text, const QString &placeholder, const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

// --- Templates -----------------------------------------------------------------------------------

TemplatesEditorView::TemplatesEditorView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("templatesEditor"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel *caption = textLabel(
        QStringLiteral("Reusable messages you can drop into the composer from the \u201CTemplates\u201D button."),
        captionFont(), palette.muted, this);
    caption->setWordWrap(true);
    column->addWidget(caption);
    // Whatever is typed while the file is unreadable cannot be stored over it, and says so.
    m_problem = textLabel(QString(), captionFont(), palette.danger, this);
    m_problem->setObjectName(QStringLiteral("templatesProblem"));
    m_problem->setWordWrap(true);
    column->addWidget(m_problem);
    m_cards = new QVBoxLayout;
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(10);
    column->addLayout(m_cards);
    auto *add = new SettingsButton(QStringLiteral("Add template"), SettingsButton::Look::plain, this);
    add->setObjectName(QStringLiteral("addTemplate"));
    add->setSymbol(QStringLiteral("plus.circle"));
    add->setTextRole(&ThemePalette::accent);
    connect(add, &QAbstractButton::clicked, this, [this] {
        m_templates.append(MailTemplate{QUuid::createUuid(), QStringLiteral("New template"), QString(), QString()});
        QWidget *card = makeCard(m_templates.last());
        m_cards->addWidget(card);
        persist();
    });
    m_add = add;
    column->addWidget(add, 0, Qt::AlignLeft);
    QLabel *variables = textLabel(QStringLiteral("Variables: ") +
                                      QStringLiteral("{{firstName}} \u00B7 {{name}} \u00B7 {{myName}} \u00B7 {{date}} "
                                                     "\u00B7 {{time}} \u00B7 {{day}} \u00B7 {{greeting}}"),
                                  caption2Font(), palette.muted, this);
    // Wrapped, so a narrow window never has to scroll sideways to show it.
    variables->setWordWrap(true);
    column->addWidget(variables);
    reload();
}

TemplatesEditorView::~TemplatesEditorView()
{
    // Closing the settings within the pause after typing still keeps what was typed.
    flush();
}

QList<QWidget *> TemplatesEditorView::cards() const
{
    QList<QWidget *> shown;
    for (int i = 0; i < m_cards->count(); ++i)
        if (QWidget *card = m_cards->itemAt(i)->widget())
            shown.append(card);
    return shown;
}

void TemplatesEditorView::reload()
{
    m_templates = TemplateStore::load();
    m_dirty = false;
    const std::optional<QString> problem = TemplateStore::loadProblem();
    m_problem->setText(problem.value_or(QString()));
    m_problem->setVisible(problem.has_value());
    rebuildCards();
}

void TemplatesEditorView::rebuildCards()
{
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    for (const MailTemplate &mailTemplate : m_templates)
        m_cards->addWidget(makeCard(mailTemplate));
}

QWidget *TemplatesEditorView::makeCard(const MailTemplate &mailTemplate)
{
    const QUuid id = mailTemplate.id;
    auto *card = new TemplateCard(id, this);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    QLineEdit *name = lineField(mailTemplate.name, QStringLiteral("Template name"), "templateName", card);
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString &text) { edited(id, &MailTemplate::name, text); });
    auto *trash = new SettingsDeleteButton(QStringLiteral("deleteTemplate"), card);
    connect(trash, &QAbstractButton::clicked, this, [this, id] {
        m_templates.removeIf([&id](const MailTemplate &t) { return t.id == id; });
        for (QWidget *shown : cards()) {
            if (shown->property("templateId").toUuid() == id) {
                m_cards->removeWidget(shown);
                shown->hide();
                shown->deleteLater();
            }
        }
        persist();
    });
    top->addWidget(name, 1, Qt::AlignVCenter);
    top->addWidget(trash, 0, Qt::AlignVCenter);
    rows->addLayout(top);
    QLineEdit *subject = lineField(mailTemplate.subject, QStringLiteral("Subject (optional)"), "templateSubject", card);
    connect(subject, &QLineEdit::textEdited, this,
            [this, id](const QString &text) { edited(id, &MailTemplate::subject, text); });
    rows->addWidget(subject);
    auto *body = new TemplateBodyField(mailTemplate.body, card);
    connect(body, &QPlainTextEdit::textChanged, this,
            [this, id, body] { edited(id, &MailTemplate::body, body->toPlainText()); });
    rows->addWidget(body);
    return card;
}

void TemplatesEditorView::edited(const QUuid &id, QString MailTemplate::*field, const QString &text)
{
    for (MailTemplate &t : m_templates) {
        if (t.id == id)
            t.*field = text;
    }
    m_dirty = true;
    ++m_editGeneration;
    if (!m_saveRunning) {
        m_saveRunning = true;
        saveLater(this);
    }
}

QCoro::Task<void> TemplatesEditorView::saveLater(QPointer<TemplatesEditorView> view)
{
    // Waits until a whole pause passes without a keystroke.
    for (;;) {
        const std::uint64_t generation = view->m_editGeneration;
        co_await Clock::shared().sleep(saveDelay);
        if (!view)
            co_return;
        if (view->m_editGeneration == generation)
            break;
    }
    view->m_saveRunning = false;
    view->flush();
}

void TemplatesEditorView::flush()
{
    if (m_dirty)
        persist();
}

void TemplatesEditorView::persist()
{
    m_dirty = false;
    TemplateStore::save(m_templates);
}

void TemplatesEditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each return to the screen starts from the stored list, which compose may have read meanwhile.
    if (m_wasHidden) {
        m_wasHidden = false;
        flush();
        reload();
    }
}

void TemplatesEditorView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_wasHidden = true;
        flush();
    }
}

// --- Booking link --------------------------------------------------------------------------------

BookingLinkEditorView::BookingLinkEditorView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bookingLinkEditor"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *caption = textLabel(QStringLiteral("Add your scheduling page link (for example Cal.com or Calendly). "
                                               "The composer's calendar button inserts it into your message."),
                                captionFont(), palette.muted, this);
    caption->setWordWrap(true);
    column->addWidget(caption);
    m_url = lineField(BookingSettings::url(), QStringLiteral("https://cal.com/your-name"), "bookingUrl", this);
    m_blurb = lineField(BookingSettings::blurb(), QStringLiteral("Intro line"), "bookingBlurb", this);
    m_preview = textLabel(QString(), caption2Font(), palette.muted, this);
    m_preview->setObjectName(QStringLiteral("bookingPreview"));
    m_preview->setWordWrap(true);
    m_preview->setMaximumHeight(2 * QFontMetrics(caption2Font()).lineSpacing() + 2);
    column->addWidget(m_url);
    column->addWidget(m_blurb);
    column->addWidget(m_preview);
    // Stored exactly as typed; only the preview and compose trim.
    connect(m_url, &QLineEdit::textEdited, this, [this](const QString &text) {
        BookingSettings::setUrl(text);
        showPreview();
    });
    connect(m_blurb, &QLineEdit::textEdited, this, [this](const QString &text) {
        BookingSettings::setBlurb(text);
        showPreview();
    });
    showPreview();
}

void BookingLinkEditorView::showPreview()
{
    m_preview->setText(QStringLiteral("Preview: ") + BookingSettings::insertionText());
    m_preview->setVisible(BookingSettings::isConfigured());
}

} // namespace tavix
