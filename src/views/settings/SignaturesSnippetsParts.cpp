#include "views/settings/SignaturesSnippetsParts.h"

#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tavix::signatures_snippets_parts {

namespace {

constexpr QSize previewBox{220, 70};

void colourText(QWidget *editor, const ThemePalette &palette)
{
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::PlaceholderText, palette.muted);
    editor->setPalette(colours);
}

SettingsButton *plainButton(const QString &title, const QString &symbol, const QFont &font,
                            QColor ThemePalette::*role, QWidget *parent)
{
    auto *button = new SettingsButton(title, SettingsButton::Look::plain, parent);
    button->setSymbol(symbol);
    button->setLabelFont(font);
    button->setTextRole(role);
    return button;
}

// The drawing scaled to fit the preview box, at the screen's pixel ratio; null when it is no image.
QPixmap previewOf(const QByteArray &png, double pixelRatio)
{
    QImage image;
    if (!image.loadFromData(png) || image.isNull())
        return {};
    const QSize fitted = image.size().scaled(previewBox, Qt::KeepAspectRatio);
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(fitted * pixelRatio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

} // namespace

RoundedPanel::RoundedPanel(Look look, QWidget *parent) : QWidget(parent), m_look(look) {}

void RoundedPanel::setLook(Look look)
{
    m_look = look;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(m_look.fill ? QBrush(withOpacity(palette.*m_look.fill, m_look.fillOpacity)) : QBrush(Qt::NoBrush));
    painter.setPen(m_look.outline ? QPen(withOpacity(palette.*m_look.outline, m_look.outlineOpacity), 1)
                                  : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, m_look.radius, m_look.radius);
}

QLineEdit *roundedField(const QString &placeholder, const QString &text, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setPlaceholderText(placeholder);
    field->setFont(systemFont(13, QFont::Normal));
    colourText(field, ViewEnvironment::palette(parent));
    return field;
}

QPlainTextEdit *framedEditor(const QString &text, double points, int minimumHeight, QWidget *parent, QWidget **holder)
{
    auto *frame = new RoundedPanel({.fill = &ThemePalette::background,
                                    .outline = &ThemePalette::border,
                                    .outlineOpacity = 0.4,
                                    .radius = 8},
                                   parent);
    auto *inset = new QVBoxLayout(frame);
    inset->setContentsMargins(6, 6, 6, 6);
    auto *editor = new QPlainTextEdit(frame);
    editor->setPlainText(text);
    editor->setFont(systemFont(points, QFont::Normal));
    editor->setFrameShape(QFrame::NoFrame);
    editor->setTabChangesFocus(true);
    editor->viewport()->setAutoFillBackground(false);
    editor->setAutoFillBackground(false);
    editor->document()->setDocumentMargin(0);
    editor->setMinimumHeight(minimumHeight - 12);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    editor->setFixedHeight(minimumHeight - 12);
    colourText(editor, ViewEnvironment::palette(parent));
    inset->addWidget(editor);
    *holder = frame;
    return editor;
}

CountBadge::CountBadge(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("snippetCount"));
    setFont(systemFont(11, QFont::Medium));
    setContentsMargins(6, 1, 6, 1);
    setAlignment(Qt::AlignCenter);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, ViewEnvironment::palette(parent).muted);
    setPalette(colours);
}

void CountBadge::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(ViewEnvironment::palette(this).border, 0.35));
    const QRectF box = QRectF(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.end();
    QLabel::paintEvent(event);
}

// --- Signature card --------------------------------------------------------------------------------

SignatureCard::SignatureCard(const NamedSignature &signature, QWidget *parent)
    : RoundedPanel({.fill = &ThemePalette::elevated, .fillOpacity = 0.4, .radius = 10}, parent), m_id(signature.id)
{
    setObjectName(QStringLiteral("signatureCard"));
    const QFont small = systemFont(11, QFont::Medium);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    m_name = roundedField(QStringLiteral("Name"), signature.name, this);
    m_name->setObjectName(QStringLiteral("signatureName"));
    m_name->setMaximumWidth(180);
    m_default = plainButton(QString(), QString(), small, &ThemePalette::muted, this);
    m_default->setObjectName(QStringLiteral("signatureDefault"));
    m_delete = plainButton(QString(), QStringLiteral("trash"), systemFont(13, QFont::Normal), &ThemePalette::danger, this);
    m_delete->setObjectName(QStringLiteral("deleteSignature"));
    m_delete->setToolTip(QStringLiteral("Delete this signature"));
    m_delete->setAccessibleName(QStringLiteral("Delete this signature"));
    title->addWidget(m_name, 1, Qt::AlignVCenter);
    title->addWidget(m_default, 0, Qt::AlignVCenter);
    title->addStretch(1);
    title->addWidget(m_delete, 0, Qt::AlignVCenter);
    column->addLayout(title);

    QWidget *bodyFrame = nullptr;
    m_body = framedEditor(signature.body, 13, 70, this, &bodyFrame);
    m_body->setObjectName(QStringLiteral("signatureBody"));
    column->addWidget(bodyFrame);

    m_drawingRow = new QWidget(this);
    m_drawingRow->setObjectName(QStringLiteral("drawingRow"));
    auto *drawing = new QHBoxLayout(m_drawingRow);
    drawing->setContentsMargins(0, 0, 0, 0);
    drawing->setSpacing(8);
    // The drawing is black ink, so it always sits on white, whatever the appearance.
    auto *paper = new QWidget(m_drawingRow);
    paper->setObjectName(QStringLiteral("drawingPaper"));
    auto *paperInset = new QVBoxLayout(paper);
    paperInset->setContentsMargins(6, 6, 6, 6);
    m_preview = new QLabel(paper);
    m_preview->setObjectName(QStringLiteral("drawingPreview"));
    paperInset->addWidget(m_preview);
    paper->installEventFilter(this);
    m_removeDrawing = plainButton(QStringLiteral("Remove drawing"), QStringLiteral("xmark.circle"), small,
                                  &ThemePalette::muted, m_drawingRow);
    m_removeDrawing->setObjectName(QStringLiteral("removeDrawing"));
    drawing->addWidget(paper, 0, Qt::AlignTop);
    drawing->addWidget(m_removeDrawing, 0, Qt::AlignTop);
    drawing->addStretch(1);
    column->addWidget(m_drawingRow);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_draw = plainButton(QString(), QStringLiteral("pencil.and.scribble"), small, &ThemePalette::accent, this);
    m_draw->setObjectName(QStringLiteral("drawSignature"));
    m_done = new SettingsButton(QStringLiteral("Done"), SettingsButton::Look::prominent, this);
    m_done->setObjectName(QStringLiteral("signatureDone"));
    m_done->setLabelFont(systemFont(11, QFont::DemiBold));
    m_done->setVerticalPadding(3);
    actions->addWidget(m_draw, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    actions->addWidget(m_done, 0, Qt::AlignVCenter);
    column->addLayout(actions);

    const auto report = [this] { Q_EMIT edited(m_id, m_name->text(), m_body->toPlainText()); };
    connect(m_name, &QLineEdit::textEdited, this, report);
    connect(m_body, &QPlainTextEdit::textChanged, this, report);
    connect(m_default, &QAbstractButton::clicked, this, [this] { Q_EMIT defaultRequested(m_id); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { Q_EMIT deleteRequested(m_id); });
    connect(m_draw, &QAbstractButton::clicked, this, [this] { Q_EMIT drawRequested(m_id); });
    connect(m_removeDrawing, &QAbstractButton::clicked, this, [this] { Q_EMIT removeDrawingRequested(m_id); });
    connect(m_done, &QAbstractButton::clicked, this, [this] { Q_EMIT doneRequested(m_id); });
}

void SignatureCard::refresh(const NamedSignature &signature, bool isDefault, bool showsSaved)
{
    m_default->setText(isDefault ? QStringLiteral("Default") : QStringLiteral("Set default"));
    m_default->setAccessibleName(m_default->text());
    m_default->setSymbol(isDefault ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
    m_default->setTextRole(isDefault ? &ThemePalette::accent : &ThemePalette::muted);

    // Only data that reads as an image shows a row; any data at all makes drawing a "redraw".
    const QPixmap preview = signature.imageData ? previewOf(*signature.imageData, devicePixelRatioF()) : QPixmap();
    m_preview->setPixmap(preview);
    m_drawingRow->setVisible(!preview.isNull());
    m_draw->setText(signature.imageData ? QStringLiteral("Redraw signature") : QStringLiteral("Draw signature"));
    m_draw->setAccessibleName(m_draw->text());

    m_done->setText(showsSaved ? QStringLiteral("Saved") : QStringLiteral("Done"));
    m_done->setAccessibleName(m_done->text());
    m_done->setSymbol(showsSaved ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("checkmark"));
    m_done->setFillRole(showsSaved ? &ThemePalette::successFill : &ThemePalette::accentFill);
}

QAbstractButton *SignatureCard::defaultButton() const { return m_default; }
QAbstractButton *SignatureCard::deleteButton() const { return m_delete; }
QAbstractButton *SignatureCard::drawButton() const { return m_draw; }
QAbstractButton *SignatureCard::removeDrawingButton() const { return m_removeDrawing; }
QAbstractButton *SignatureCard::doneButton() const { return m_done; }

bool SignatureCard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("drawingPaper")) {
        auto *paper = static_cast<QWidget *>(watched);
        QPainter painter(paper);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(ViewEnvironment::palette(this).border, 0.4), 1));
        painter.setBrush(ThemePalette::paperColor());
        painter.drawRoundedRect(QRectF(paper->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        return true;
    }
    return RoundedPanel::eventFilter(watched, event);
}

// --- Snippet card ----------------------------------------------------------------------------------

SnippetCard::SnippetCard(const MailSnippet &snippet, QWidget *parent)
    : RoundedPanel({.fill = &ThemePalette::surface,
                    .fillOpacity = 0.5,
                    .outline = &ThemePalette::border,
                    .outlineOpacity = 0.3,
                    .radius = 10},
                   parent),
      m_id(snippet.id)
{
    setObjectName(QStringLiteral("snippetCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    m_title = roundedField(QStringLiteral("Title"), snippet.title, this);
    m_title->setObjectName(QStringLiteral("snippetTitle"));
    m_delete = plainButton(QString(), QStringLiteral("trash"), systemFont(13, QFont::Normal), &ThemePalette::danger, this);
    m_delete->setObjectName(QStringLiteral("deleteSnippet"));
    m_delete->setToolTip(QStringLiteral("Delete snippet"));
    m_delete->setAccessibleName(QStringLiteral("Delete snippet"));
    row->addWidget(m_title, 1);
    row->addWidget(m_delete);
    column->addLayout(row);
    QWidget *bodyFrame = nullptr;
    m_body = framedEditor(snippet.body, 12, 50, this, &bodyFrame);
    m_body->setObjectName(QStringLiteral("snippetBody"));
    column->addWidget(bodyFrame);

    const auto report = [this] { Q_EMIT edited(m_id, m_title->text(), m_body->toPlainText()); };
    connect(m_title, &QLineEdit::textEdited, this, report);
    connect(m_body, &QPlainTextEdit::textChanged, this, report);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { Q_EMIT deleteRequested(m_id); });
}

QAbstractButton *SnippetCard::deleteButton() const { return m_delete; }

} // namespace tavix::signatures_snippets_parts
