#include "views/pdf/PDFPanel.h"

#include "core/model/AttachmentLimits.h"
#include "services/base/AttachmentExport.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"
#include "services/store/MailStore.h"
#include "services/workspace/SignatureStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/pdf/PDFController.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tavix {

namespace {

constexpr int cardInset = 28;

PDFPanel::SaveLocationChooser &saveLocationChooser()
{
    static PDFPanel::SaveLocationChooser chooser;
    return chooser;
}

PDFPanel::ImageChooser &imageChooser()
{
    static PDFPanel::ImageChooser chooser;
    return chooser;
}

PDFPanel::FileOpener &fileOpener()
{
    static PDFPanel::FileOpener opener;
    return opener;
}

void paneToast(const QString &message, const QString &symbol, bool isError = false)
{
    ToastCenter::shared().show(message, symbol, std::nullopt, ToastCenter::ordinarySeconds, isError);
}

// Written whole or not at all, owner-only: a failed write keeps the file that was there.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, withOpacity(ViewEnvironment::palette(parent).border, 0.4));
    line->setPalette(colours);
    return line;
}

QPushButton *labelledButton(const QString &symbol, const QString &title, int weight, bool prominent, QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    auto *button = new QPushButton(title, parent);
    button->setFont(systemFont(12, weight));
    button->setCursor(Qt::PointingHandCursor);
    if (prominent) {
        button->setIcon(symbolIcon(symbol, palette.background));
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                             " padding: 4px 10px; }")
                                  .arg(palette.accent.name(QColor::HexArgb), palette.background.name(QColor::HexArgb)));
    } else {
        button->setIcon(symbolIcon(symbol, palette.text));
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                             " padding: 4px 10px; }")
                                  .arg(palette.elevated.name(QColor::HexArgb), palette.text.name(QColor::HexArgb),
                                       withOpacity(palette.border, 0.8).name(QColor::HexArgb)));
    }
    return button;
}

// The card behind the pane's rows: surface colour, rounded and outlined.
class PanelCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), 16, palette.surface, withOpacity(palette.border, 0.6));
    }
};

} // namespace

void PDFPanel::setSaveLocationChooser(SaveLocationChooser chooser)
{
    saveLocationChooser() = std::move(chooser);
}

void PDFPanel::setImageChooser(ImageChooser chooser)
{
    imageChooser() = std::move(chooser);
}

void PDFPanel::setFileOpener(FileOpener opener)
{
    fileOpener() = std::move(opener);
}

QString PDFPanel::externalCopyFolder()
{
    return AttachmentExport::exportRoot() + QStringLiteral("/TavixMailPDF");
}

PDFPanel::PDFPanel(MailStore &store, PDFController &controller, QWidget *parent)
    : QWidget(parent), m_store(store), m_controller(controller), m_markupColor(QColor::fromRgbF(1.0, 0.85, 0.2))
{
    setObjectName(QStringLiteral("pdfPanel"));
    setAttribute(Qt::WA_StyledBackground, false);
    if (parent)
        setGeometry(parent->rect());

    m_card = new PanelCard(this);
    m_card->setObjectName(QStringLiteral("pdfCard"));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    m_toolbarDivider = divider(m_card);
    column->addWidget(m_toolbarDivider);
    m_toolbar = makeToolbar();
    column->addWidget(m_toolbar);
    column->addWidget(divider(m_card));

    if (m_controller.document()) {
        m_view = new MarkupPDFView(m_card);
        m_view->setDocument(m_controller.document());
        m_view->setInkColor(m_markupColor);
        m_view->onAnnotationsChanged = [this](int count) {
            m_markup.setCanUndo(count > 0);
            m_unsavedMarkup = true;
            m_controller.markDirty();
        };
        m_markup.setView(m_view);
        column->addWidget(m_view, 1);
    } else {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        m_placeholder = new QWidget(m_card);
        auto *empty = new QVBoxLayout(m_placeholder);
        empty->setSpacing(12);
        empty->addStretch(1);
        empty->addWidget(symbolLabel(QStringLiteral("doc.richtext"), 32, withOpacity(palette.muted, 0.6), m_placeholder), 0,
                         Qt::AlignHCenter);
        empty->addWidget(textLabel(QStringLiteral("No document"), systemFont(14, QFont::Normal), palette.muted, m_placeholder), 0,
                         Qt::AlignHCenter);
        empty->addStretch(1);
        column->addWidget(m_placeholder, 1);
    }
    column->addWidget(divider(m_card));
    column->addWidget(makeFooter());

    connect(&m_controller, &PDFController::changed, this, &PDFPanel::refresh);
    connect(&m_controller, &PDFController::documentReplaced, this, [this] {
        if (m_view) {
            m_view->setDocument(m_controller.document());
            m_markup.setCanUndo(false);
            m_unsavedMarkup = false;
        }
    });
    connect(&m_markup, &PDFMarkupProxy::canUndoChanged, this, &PDFPanel::refresh);
    refresh();
}

QWidget *PDFPanel::makeHeader()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *header = new QWidget(m_card);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("doc.richtext.fill"), 15, palette.accent, header));
    m_title = textLabel(QString(), systemFont(15, QFont::DemiBold), palette.text, header);
    m_title->setObjectName(QStringLiteral("pdfTitle"));
    row->addWidget(m_title);
    m_edited = textLabel(QStringLiteral("Edited"), systemFont(10, QFont::DemiBold), palette.accent, header);
    m_edited->setObjectName(QStringLiteral("pdfEdited"));
    m_edited->setContentsMargins(6, 2, 6, 2);
    m_edited->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }")
                                .arg(withOpacity(palette.accent, 0.15).name(QColor::HexArgb)));
    row->addWidget(m_edited);
    row->addStretch(1);

    QPushButton *print = labelledButton(QStringLiteral("printer"), QStringLiteral("Print"), QFont::DemiBold, false, header);
    print->setObjectName(QStringLiteral("pdfPrint"));
    print->setToolTip(QStringLiteral("Print this document"));
    connect(print, &QPushButton::clicked, this, [this] { m_controller.printDocument(this); });
    row->addWidget(print);

    m_markupButton = labelledButton(QStringLiteral("pencil.tip.crop.circle"), QStringLiteral("Markup"), QFont::DemiBold, true, header);
    m_markupButton->setObjectName(QStringLiteral("pdfMarkupToggle"));
    connect(m_markupButton, &QPushButton::clicked, this, &PDFPanel::toggleMarkup);
    row->addWidget(m_markupButton);

    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("pdfClose"));
    close->setAutoRaise(true);
    close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.muted));
    close->setIconSize(QSize(18, 18));
    close->setToolTip(QStringLiteral("Close (also click outside)"));
    connect(close, &QToolButton::clicked, this, [this] { m_controller.close(); });
    row->addWidget(close);
    return header;
}

QWidget *PDFPanel::makeToolbar()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *toolbar = new QWidget(m_card);
    toolbar->setObjectName(QStringLiteral("pdfToolbar"));
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(6);
    const auto button = [&](const QString &name, const QString &symbol, const QString &help) {
        auto *tool = new QToolButton(toolbar);
        tool->setObjectName(name);
        tool->setFixedSize(30, 26);
        tool->setIconSize(QSize(15, 15));
        tool->setAutoRaise(true);
        tool->setToolTip(help);
        tool->setProperty("symbol", symbol);
        tool->setIcon(symbolIcon(symbol, palette.subtext));
        row->addWidget(tool);
        return tool;
    };
    const auto toolbarDivider = [&] {
        auto *line = new QFrame(toolbar);
        line->setFixedSize(1, 18);
        line->setAutoFillBackground(true);
        QPalette colours = line->palette();
        colours.setColor(QPalette::Window, withOpacity(palette.border, 0.5));
        line->setPalette(colours);
        row->addSpacing(2);
        row->addWidget(line);
        row->addSpacing(2);
    };
    QToolButton *select = button(QStringLiteral("pdfToolSelect"), QStringLiteral("cursorarrow"), QStringLiteral("Select / read"));
    connect(select, &QToolButton::clicked, this, [this] { chooseTool(ToolKind::select); });
    m_toolButtons.append({ToolKind::select, select});
    toolbarDivider();
    connect(button(QStringLiteral("pdfHighlight"), QStringLiteral("highlighter"), QStringLiteral("Highlight selected text")),
            &QToolButton::clicked, this, [this] {
                ensureSelectMode();
                m_markup.highlight(m_markupColor);
            });
    connect(button(QStringLiteral("pdfUnderline"), QStringLiteral("underline"), QStringLiteral("Underline selected text")),
            &QToolButton::clicked, this, [this] {
                ensureSelectMode();
                m_markup.underline(m_markupColor);
            });
    connect(button(QStringLiteral("pdfStrikeout"), QStringLiteral("strikethrough"), QStringLiteral("Strike through selected text")),
            &QToolButton::clicked, this, [this] {
                ensureSelectMode();
                m_markup.strikeout(m_markupColor);
            });
    toolbarDivider();
    QToolButton *draw = button(QStringLiteral("pdfToolDraw"), QStringLiteral("scribble"), QStringLiteral("Freehand draw"));
    connect(draw, &QToolButton::clicked, this, [this] { chooseTool(ToolKind::draw); });
    m_toolButtons.append({ToolKind::draw, draw});
    QToolButton *text = button(QStringLiteral("pdfToolText"), QStringLiteral("textbox"), QStringLiteral("Add a text box"));
    connect(text, &QToolButton::clicked, this, [this] { chooseTool(ToolKind::text); });
    m_toolButtons.append({ToolKind::text, text});
    connect(button(QStringLiteral("pdfSignature"), QStringLiteral("signature"), QStringLiteral("Add signature")),
            &QToolButton::clicked, this, &PDFPanel::addSignature);
    toolbarDivider();

    m_colorWell = new QToolButton(toolbar);
    m_colorWell->setObjectName(QStringLiteral("pdfColorWell"));
    m_colorWell->setFixedSize(34, 26);
    m_colorWell->setToolTip(QStringLiteral("Markup color"));
    connect(m_colorWell, &QToolButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(m_markupColor, this, QStringLiteral("Markup color"));
        if (!chosen.isValid())
            return;
        m_markupColor = chosen;
        m_markup.setInkColor(chosen);
        refresh();
    });
    row->addWidget(m_colorWell);
    m_undoButton = button(QStringLiteral("pdfUndo"), QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo last markup"));
    connect(m_undoButton, &QToolButton::clicked, this, [this] { m_markup.undo(); });
    row->addStretch(1);
    auto *hint = textLabel(QStringLiteral("Select text, then Highlight/Underline. Draw or add text anywhere."),
                           systemFont(11, QFont::Normal), palette.muted, toolbar);
    row->addWidget(hint);
    return toolbar;
}

QWidget *PDFPanel::makeFooter()
{
    auto *footer = new QWidget(m_card);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    QPushButton *open = labelledButton(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open in default app"),
                                       QFont::Medium, false, footer);
    open->setObjectName(QStringLiteral("pdfOpenExternally"));
    connect(open, &QPushButton::clicked, this, &PDFPanel::openExternally);
    row->addWidget(open);
    QPushButton *save = labelledButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("Save a copy\u2026"), QFont::Medium,
                                       false, footer);
    save->setObjectName(QStringLiteral("pdfSaveCopy"));
    connect(save, &QPushButton::clicked, this, &PDFPanel::saveCopy);
    row->addWidget(save);
    row->addStretch(1);
    QPushButton *attach = labelledButton(QStringLiteral("arrowshape.turn.up.left"), QStringLiteral("Attach to reply"),
                                         QFont::DemiBold, true, footer);
    attach->setObjectName(QStringLiteral("pdfAttachToReply"));
    connect(attach, &QPushButton::clicked, this, &PDFPanel::attachToReply);
    row->addWidget(attach);
    return footer;
}

void PDFPanel::refresh()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_title->setText(m_controller.filename());
    m_edited->setVisible(m_controller.isDirty());
    const bool editing = m_controller.isEditing();
    m_markupButton->setText(editing ? QStringLiteral("Done") : QStringLiteral("Markup"));
    m_markupButton->setIcon(symbolIcon(editing ? QStringLiteral("checkmark") : QStringLiteral("pencil.tip.crop.circle"),
                                       palette.background));
    m_toolbar->setVisible(editing);
    m_toolbarDivider->setVisible(editing);
    if (!editing && m_view)
        m_view->setMode(MarkupPDFView::Mode::select);
    for (const auto &[kind, button] : std::as_const(m_toolButtons)) {
        const bool active = kind == m_tool;
        button->setProperty("active", active);
        button->setIcon(symbolIcon(button->property("symbol").toString(), active ? palette.background : palette.subtext));
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 6px; }")
                                  .arg((active ? palette.accent : withOpacity(palette.elevated, 0.6)).name(QColor::HexArgb)));
    }
    m_undoButton->setEnabled(m_markup.canUndo());
    m_colorWell->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                   .arg(m_markupColor.name(), withOpacity(palette.border, 0.8).name(QColor::HexArgb)));
}

void PDFPanel::toggleMarkup()
{
    const bool editing = !m_controller.isEditing();
    if (editing)
        m_markup.setInkColor(m_markupColor);
    else {
        m_tool = ToolKind::select;
        m_markup.setMode(MarkupPDFView::Mode::select);
    }
    m_controller.setEditing(editing);
    refresh();
}

void PDFPanel::chooseTool(ToolKind tool)
{
    m_tool = tool;
    m_markup.setMode(tool == ToolKind::select ? MarkupPDFView::Mode::select
                     : tool == ToolKind::draw ? MarkupPDFView::Mode::ink
                                              : MarkupPDFView::Mode::text);
    refresh();
}

void PDFPanel::ensureSelectMode()
{
    if (m_tool != ToolKind::select)
        chooseTool(ToolKind::select);
}

void PDFPanel::addSignature()
{
    if (const std::optional<QString> &messageId = m_controller.sourceMessageId()) {
        for (const MailMessage &message : m_store.messages()) {
            if (message.id != *messageId)
                continue;
            const std::optional<NamedSignature> signature = SignatureStore::defaultSignature(message.accountId);
            if (signature && signature->imageData) {
                const QImage image = QImage::fromData(*signature->imageData);
                if (!image.isNull()) {
                    m_markup.stamp(image);
                    paneToast(QStringLiteral("Signature added \u2014 drag to position"), QStringLiteral("signature"));
                    return;
                }
            }
            break;
        }
    }
    std::optional<QString> path;
    if (const auto &chooser = imageChooser()) {
        path = chooser(this);
    } else {
        const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Choose a signature or stamp image"), QString(),
                                                            QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.svg)"));
        if (!chosen.isEmpty())
            path = chosen;
    }
    if (!path)
        return;
    QImageReader reader(*path);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    QPointer<PDFPanel> alive(this);
    m_markup.stamp(image);
    if (alive)
        paneToast(QStringLiteral("Image added \u2014 drag to position"), QStringLiteral("signature"));
}

void PDFPanel::openExternally()
{
    const std::optional<QByteArray> bytes = m_controller.exportedData();
    if (!bytes)
        return;
    const QString folder = externalCopyFolder();
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target = folder + QLatin1Char('/') + AttachmentExport::sanitize(m_controller.filename());
    // Only a whole file is handed on: a failed write would open the old copy or half a new one.
    if (!writeAtomically(target, *bytes)) {
        paneToast(QStringLiteral("Couldn't open this PDF"), QStringLiteral("exclamationmark.triangle"), true);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(target);
    if (const auto &opener = fileOpener())
        opener(url);
    else
        QDesktopServices::openUrl(url);
}

void PDFPanel::saveCopy()
{
    const std::optional<QByteArray> bytes = m_controller.exportedData();
    if (!bytes)
        return;
    const QString suggested = AttachmentExport::sanitize(m_controller.filename());
    std::optional<QString> path;
    if (const auto &chooser = saveLocationChooser()) {
        path = chooser(this, suggested);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(this, QString(), suggested, QStringLiteral("PDF (*.pdf)"));
        if (!chosen.isEmpty())
            path = chosen;
    }
    if (!path || path->isEmpty())
        return;
    if (writeAtomically(*path, *bytes)) {
        m_unsavedMarkup = false;
        paneToast(QStringLiteral("Saved PDF"), QStringLiteral("square.and.arrow.down"));
    } else {
        paneToast(QStringLiteral("Couldn't save PDF"), QStringLiteral("exclamationmark.triangle"));
    }
}

void PDFPanel::attachToReply()
{
    const std::optional<QByteArray> bytes = m_controller.exportedData();
    if (!bytes)
        return;
    const QString filename = m_controller.filename();
    // The reply could never be sent with a file over the limits: say so here, with the pane open.
    std::optional<QString> refused = AttachmentLimits::validateFile(*bytes, filename);
    if (!refused)
        refused = AttachmentLimits::validateTotal(0, bytes->size());
    if (refused) {
        paneToast(*refused, QStringLiteral("exclamationmark.triangle"), true);
        return;
    }
    std::optional<MailMessage> replyTo;
    if (const std::optional<QString> &messageId = m_controller.sourceMessageId()) {
        for (const MailMessage &message : m_store.messages()) {
            if (message.id == *messageId) {
                replyTo = message;
                break;
            }
        }
    }
    m_store.sendEngine().openCompose(replyTo);
    ComposeDraft draft = m_store.composeDraft();
    draft.attachments.append(ComposeAttachment{QUuid::createUuid(), filename, QStringLiteral("application/pdf"), *bytes});
    m_store.setComposeDraft(std::move(draft));
    m_controller.close();
    paneToast(QStringLiteral("Attached to reply"), QStringLiteral("paperclip"));
}

void PDFPanel::closeFromBackdrop()
{
    if (!m_unsavedMarkup) {
        m_controller.close();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Discard Markup?"),
                                QStringLiteral("Your markup on \u201c") + m_controller.filename()
                                    + QStringLiteral("\u201d has not been saved."),
                                QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("pdfDiscardConfirmation"));
    box->setInformativeText(QStringLiteral("Save a copy or attach it to a reply to keep it."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QAbstractButton *keep = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(qobject_cast<QPushButton *>(keep));
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::WindowModal);
    QPointer<PDFPanel> self(this);
    QPointer<QAbstractButton> discardButton(discard);
    connect(box, &QMessageBox::buttonClicked, this, [self, discardButton](QAbstractButton *clicked) {
        if (self && clicked && clicked == discardButton)
            self->m_controller.close();
    });
    box->open();
}

void PDFPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ThemePalette::shadowColor(), 0.4));
    // The card's shadow, drawn softly below it.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_card->geometry()).translated(0, 14);
    for (int step = 0; step < 6; ++step) {
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-step * 4, -step * 4, step * 4, step * 4), 16 + step * 4, 16 + step * 4);
        painter.fillPath(path, withOpacity(ThemePalette::shadowColor(), 0.35 / 8));
    }
}

void PDFPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->setGeometry(rect().adjusted(cardInset, cardInset, -cardInset, -cardInset));
}

void PDFPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_card->geometry().contains(event->position().toPoint())) {
        closeFromBackdrop();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace tavix
