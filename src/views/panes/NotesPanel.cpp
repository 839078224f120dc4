#include "views/panes/NotesPanel.h"

#include "services/store/MailStore.h"
#include "services/workspace/NotesController.h"
#include "views/kit/OverlayHost.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/panes/NoteRichTextEditor.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace tavix {

namespace {

QLabel *notesLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

void colourNotesLabel(QLabel *label, const QColor &colour)
{
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

QWidget *notesDivider(QWidget *parent, const QColor &colour, Qt::Orientation orientation)
{
    auto *line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, colour);
    line->setPalette(colours);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

void notesFill(QWidget *widget, const QColor &colour)
{
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, colour);
    widget->setPalette(colours);
}

QToolButton *notesIconButton(const QString &symbol, double points, const QColor &colour, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, colour));
    button->setIconSize(QSize(int(points + 4), int(points + 4)));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// Keys typed into a field belong to the field: Escape then goes to it instead of closing the pane.
bool notesEditingText(const QWidget *focused)
{
    return qobject_cast<const QLineEdit *>(focused) || qobject_cast<const QTextEdit *>(focused)
        || qobject_cast<const QPlainTextEdit *>(focused) || qobject_cast<const QAbstractSpinBox *>(focused);
}

QString noteRowDate(const Date &date)
{
    const QDateTime at = date.toDateTime().toLocalTime();
    const QLocale locale;
    return locale.toString(at.date(), QStringLiteral("MMM d")) + u' ' + locale.toString(at.time(), locale.timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss")));
}

} // namespace

// ---- Folder row ----

NotesFolderRow::NotesFolderRow(NotesPanel &panel, std::optional<QUuid> id, const QString &name, const QString &icon,
                               bool selected, bool renaming, qsizetype count, QWidget *parent)
    : QWidget(parent)
    , m_panel(panel)
    , m_id(id)
    , m_selected(selected)
{
    const ThemePalette &palette = ViewEnvironment::palette(&panel);
    setObjectName(id ? QStringLiteral("notesFolderRow") : QStringLiteral("notesAllNotesRow"));
    // A click on a list takes the keyboard from the page, so that Escape then closes the pane.
    setFocusPolicy(Qt::ClickFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    m_icon = icon;
    m_glyph = symbolLabel(icon, 12, selected ? palette.accent : palette.muted, this);
    m_glyph->setFixedWidth(16);
    row->addWidget(m_glyph);
    if (renaming && id) {
        m_field = new QLineEdit(this);
        m_field->setObjectName(QStringLiteral("folderNameField"));
        m_field->setPlaceholderText(QStringLiteral("Folder name"));
        m_field->setFrame(false);
        m_field->setFont(systemFont(13, QFont::Medium));
        QPalette colours = m_field->palette();
        colours.setColor(QPalette::Text, palette.text);
        colours.setColor(QPalette::Base, Qt::transparent);
        m_field->setPalette(colours);
        m_field->installEventFilter(this);
        row->addWidget(m_field, 1);
        connect(m_field, &QLineEdit::returnPressed, this, [this] { m_panel.commitRename(*m_id, m_field->text()); });
    } else {
        m_name = notesLabel(name, systemFont(13, selected ? QFont::DemiBold : QFont::Normal),
                           selected ? palette.text : palette.subtext, this);
        m_name->setTextFormat(Qt::PlainText);
        row->addWidget(m_name, 1);
        row->addSpacing(4);
    }
    row->addWidget(notesLabel(QString::number(count), systemFont(11, QFont::Normal), palette.muted, this));
}

QString NotesFolderRow::shownName() const
{
    return m_name ? m_name->text() : QString();
}

void NotesFolderRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    const ThemePalette &palette = ViewEnvironment::palette(this);
    setSymbolPixmap(m_glyph, m_icon, 12, selected ? palette.accent : palette.muted);
    if (m_name) {
        m_name->setFont(systemFont(13, selected ? QFont::DemiBold : QFont::Normal));
        colourNotesLabel(m_name, selected ? palette.text : palette.subtext);
    }
    update();
}

namespace {

// The rounded band behind the chosen folder or note.
void paintNotesSelection(QWidget *row)
{
    QPainter painter(row);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ViewEnvironment::palette(row).rowSelectedBackground);
    painter.drawRoundedRect(QRectF(row->rect()), 8, 8);
}

} // namespace

void NotesFolderRow::paintEvent(QPaintEvent *)
{
    if (m_selected)
        paintNotesSelection(this);
}

void NotesFolderRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_field)
        m_panel.selectFolder(m_id);
}

void NotesFolderRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_id && !m_field)
        m_panel.beginRenaming(*m_id);
}

void NotesFolderRow::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    const std::optional<QUuid> id = m_id;
    NotesPanel *panel = &m_panel;
    menu->addAction(QStringLiteral("New Note"), panel, [panel, id] {
        panel->controller().setSelectedFolderID(id);
        panel->startNewNote();
    });
    if (id) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Rename"), panel, [panel, id] { panel->beginRenaming(*id); });
        menu->addAction(QStringLiteral("Delete Folder"), panel, [panel, id] { panel->controller().deleteFolder(*id); });
    }
    m_panel.showMenu(menu, event->globalPos());
}

bool NotesFolderRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field)
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        m_panel.cancelRename();
        return true;
    }
    if (event->type() == QEvent::FocusOut && m_id && m_field->property("armed").toBool())
        // Leaving the field names the folder as it reads, as Return does.
        QTimer::singleShot(0, &m_panel, [panel = &m_panel, id = *m_id, text = m_field->text()] {
            if (panel->controller().renamingFolderID() == id)
                panel->commitRename(id, text);
        });
    if (event->type() == QEvent::FocusIn)
        m_field->setProperty("armed", true);
    return false;
}

// ---- Note row ----

NotesNoteRow::NotesNoteRow(NotesPanel &panel, const QUuid &id, const QString &title, const QString &dateText,
                           const QString &snippet, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_panel(panel)
    , m_id(id)
    , m_selected(selected)
{
    const ThemePalette &palette = ViewEnvironment::palette(&panel);
    setObjectName(QStringLiteral("notesNoteRow"));
    setFocusPolicy(Qt::ClickFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(3);
    m_title = notesLabel(title, systemFont(13, QFont::DemiBold), palette.text, this);
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(notesLabel(dateText, systemFont(11, QFont::Normal), palette.muted, this));
    m_snippet = notesLabel(snippet.isEmpty() ? QStringLiteral("No additional text") : snippet,
                          systemFont(11, QFont::Normal), palette.muted, this);
    m_snippet->setTextFormat(Qt::PlainText);
    m_snippet->setMinimumWidth(10);
    line->addWidget(m_snippet, 1);
    column->addLayout(line);
}

QString NotesNoteRow::titleText() const
{
    return m_title->text();
}

QString NotesNoteRow::snippetText() const
{
    return m_snippet->text();
}

void NotesNoteRow::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void NotesNoteRow::paintEvent(QPaintEvent *)
{
    if (m_selected)
        paintNotesSelection(this);
}

void NotesNoteRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_panel.selectNote(m_id);
}

void NotesNoteRow::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    NotesPanel *panel = &m_panel;
    const QUuid id = m_id;
    QMenu *moveTo = menu->addMenu(QStringLiteral("Move to"));
    moveTo->addAction(QStringLiteral("All Notes"), panel, [panel, id] { panel->controller().moveNote(id, std::nullopt); });
    for (const NoteFolder &folder : panel->controller().folders())
        moveTo->addAction(folder.name, panel, [panel, id, to = folder.id] { panel->controller().moveNote(id, to); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete Note"), panel, [panel, id] { panel->controller().deleteNote(id); });
    m_panel.showMenu(menu, event->globalPos());
}

// ---- Panel ----

NotesPanel::NotesPanel(NotesController &controller, MailStore &store, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_store(store)
    , m_proxy(new NoteEditorProxy(this))
    , m_textColor(Qt::black)
{
    setObjectName(QStringLiteral("notesPanel"));
    build();
    connect(&m_controller, &NotesController::changed, this, &NotesPanel::refresh);
    qApp->installEventFilter(this);
    refresh();
}

NotesPanel::~NotesPanel()
{
    qApp->removeEventFilter(this);
    // The editor saves its note while the controller and this panel are still whole. The panel
    // no longer follows the controller: that save would rebuild its rows, inside a window that
    // may itself be going (the application quitting with a note just typed).
    disconnect(&m_controller, nullptr, this, nullptr);
    delete m_editor;
}

void NotesPanel::build()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("notesCard"));
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(1, 1, 1, 1);
    cardLayout->setSpacing(0);

    m_banner = notesLabel(QString(), systemFont(13, QFont::Medium), palette.surface, m_card);
    m_banner->setObjectName(QStringLiteral("notesLoadProblem"));
    m_banner->setContentsMargins(16, 10, 16, 10);
    m_banner->setWordWrap(true);
    notesFill(m_banner, withOpacity(palette.dangerFill, 0.88));
    QPalette bannerText = m_banner->palette();
    bannerText.setColor(QPalette::WindowText, ThemePalette::forAppearance(AppAppearance::dark).text);
    m_banner->setPalette(bannerText);
    cardLayout->addWidget(m_banner);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(0);
    columns->addWidget(buildFoldersColumn());
    columns->addWidget(notesDivider(m_card, withOpacity(palette.border, 0.5), Qt::Vertical));
    columns->addWidget(buildNotesColumn());
    columns->addWidget(notesDivider(m_card, withOpacity(palette.border, 0.5), Qt::Vertical));
    columns->addWidget(buildEditorColumn(), 1);
    cardLayout->addLayout(columns, 1);
}

QWidget *NotesPanel::buildFoldersColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *column = new QWidget(m_card);
    column->setFixedWidth(180);
    notesFill(column, withOpacity(palette.elevated, 0.35));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(14, 16, 14, 12);
    heading->setSpacing(8);
    heading->addWidget(symbolLabel(QStringLiteral("note.text"), 15, palette.accent, column));
    heading->addWidget(notesLabel(QStringLiteral("Notes"), systemFont(16, QFont::Bold), palette.text, column), 1);
    layout->addLayout(heading);

    auto *scroll = new QScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_folderList = new QWidget(scroll);
    m_folderList->setAutoFillBackground(false);
    m_folderListLayout = new QVBoxLayout(m_folderList);
    m_folderListLayout->setContentsMargins(8, 0, 8, 8);
    m_folderListLayout->setSpacing(2);
    scroll->setWidget(m_folderList);
    layout->addWidget(scroll, 1);

    layout->addWidget(notesDivider(column, withOpacity(palette.border, 0.4), Qt::Horizontal));
    auto *newFolder = new QPushButton(symbolIcon(QStringLiteral("plus.circle"), palette.subtext),
                                      QStringLiteral("New Folder"), column);
    newFolder->setObjectName(QStringLiteral("newFolderButton"));
    newFolder->setFlat(true);
    newFolder->setFont(systemFont(13, QFont::Medium));
    newFolder->setCursor(Qt::PointingHandCursor);
    newFolder->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px 14px; border: none; color: %1; }")
                                 .arg(palette.subtext.name(QColor::HexArgb)));
    connect(newFolder, &QPushButton::clicked, &m_controller, &NotesController::addFolder);
    layout->addWidget(newFolder);
    return column;
}

QWidget *NotesPanel::buildNotesColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *column = new QWidget(m_card);
    column->setFixedWidth(250);
    notesFill(column, withOpacity(palette.elevated, 0.18));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(14, 16, 14, 10);
    m_notesHeading = notesLabel(QString(), systemFont(13, QFont::DemiBold), palette.subtext, column);
    m_notesHeading->setObjectName(QStringLiteral("notesHeading"));
    m_notesHeading->setTextFormat(Qt::PlainText);
    heading->addWidget(m_notesHeading, 1);
    QToolButton *newNote = notesIconButton(QStringLiteral("square.and.pencil"), 14, palette.accent, column);
    newNote->setObjectName(QStringLiteral("newNoteButton"));
    newNote->setToolTip(QStringLiteral("New note"));
    connect(newNote, &QToolButton::clicked, this, &NotesPanel::startNewNote);
    heading->addWidget(newNote);
    layout->addLayout(heading);

    m_notesScroll = new QScrollArea(column);
    m_notesScroll->setFrameShape(QFrame::NoFrame);
    m_notesScroll->setWidgetResizable(true);
    m_notesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notesScroll->viewport()->setAutoFillBackground(false);
    m_noteList = new QWidget(m_notesScroll);
    m_noteList->setAutoFillBackground(false);
    m_noteListLayout = new QVBoxLayout(m_noteList);
    m_noteListLayout->setContentsMargins(8, 0, 8, 8);
    m_noteListLayout->setSpacing(2);
    m_notesScroll->setWidget(m_noteList);
    layout->addWidget(m_notesScroll, 1);

    m_notesEmpty = new QWidget(column);
    auto *empty = new QVBoxLayout(m_notesEmpty);
    empty->setSpacing(10);
    empty->addStretch(1);
    QLabel *icon = symbolLabel(QStringLiteral("note.text"), 26, withOpacity(palette.muted, 0.6), m_notesEmpty);
    empty->addWidget(icon, 0, Qt::AlignHCenter);
    empty->addWidget(notesLabel(QStringLiteral("No notes yet"), systemFont(13, QFont::Normal), palette.muted, m_notesEmpty),
                     0, Qt::AlignHCenter);
    auto *emptyNew = new QPushButton(QStringLiteral("New Note"), m_notesEmpty);
    emptyNew->setObjectName(QStringLiteral("emptyNewNoteButton"));
    emptyNew->setCursor(Qt::PointingHandCursor);
    emptyNew->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 12px; }")
                                .arg(palette.accent.name(QColor::HexArgb), palette.surface.name(QColor::HexArgb)));
    connect(emptyNew, &QPushButton::clicked, this, &NotesPanel::startNewNote);
    empty->addWidget(emptyNew, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(m_notesEmpty, 1);
    return column;
}

QToolButton *NotesPanel::formatButton(QWidget *parent, const QString &symbol, const QString &help, const QString &name)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(symbolIcon(symbol, palette.subtext));
    button->setIconSize(QSize(15, 15));
    button->setFixedSize(28, 26);
    button->setToolTip(help);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }")
                              .arg(withOpacity(palette.elevated, 0.6).name(QColor::HexArgb)));
    return button;
}

QWidget *NotesPanel::buildToolbar(QWidget *parent)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("notesFormatToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(6);
    const auto separator = [&] {
        row->addSpacing(2);
        auto *line = notesDivider(bar, withOpacity(palette.border, 0.5), Qt::Vertical);
        line->setFixedHeight(18);
        row->addWidget(line, 0, Qt::AlignVCenter);
        row->addSpacing(2);
    };
    const auto button = [&](const QString &symbol, const QString &help, const QString &name, auto action) {
        QToolButton *made = formatButton(bar, symbol, help, name);
        connect(made, &QToolButton::clicked, this, action);
        row->addWidget(made);
    };
    button(QStringLiteral("bold"), QStringLiteral("Bold (Ctrl+B)"), QStringLiteral("formatBold"), [this] { m_proxy->toggleBold(); });
    button(QStringLiteral("italic"), QStringLiteral("Italic (Ctrl+I)"), QStringLiteral("formatItalic"),
           [this] { m_proxy->toggleItalic(); });
    button(QStringLiteral("underline"), QStringLiteral("Underline (Ctrl+U)"), QStringLiteral("formatUnderline"),
           [this] { m_proxy->toggleUnderline(); });
    button(QStringLiteral("strikethrough"), QStringLiteral("Strikethrough"), QStringLiteral("formatStrikethrough"),
           [this] { m_proxy->toggleStrikethrough(); });
    separator();
    button(QStringLiteral("textformat.size.smaller"), QStringLiteral("Decrease font size"), QStringLiteral("formatSmaller"),
           [this] { m_proxy->bumpFontSize(-1); });
    QToolButton *sizes = formatButton(bar, QStringLiteral("textformat.size"), QStringLiteral("Font size"),
                                      QStringLiteral("formatSizeMenu"));
    auto *sizeMenu = new QMenu(sizes);
    for (const double size : fontSizes)
        sizeMenu->addAction(QStringLiteral("%1 pt").arg(int(size)), this, [this, size] { m_proxy->setFontSize(size); });
    sizes->setMenu(sizeMenu);
    sizes->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(sizes);
    button(QStringLiteral("textformat.size.larger"), QStringLiteral("Increase font size"), QStringLiteral("formatLarger"),
           [this] { m_proxy->bumpFontSize(1); });
    separator();
    m_colourWell = new QToolButton(bar);
    m_colourWell->setObjectName(QStringLiteral("formatColour"));
    m_colourWell->setFixedSize(32, 26);
    m_colourWell->setToolTip(QStringLiteral("Text color"));
    m_colourWell->setFocusPolicy(Qt::NoFocus);
    m_colourWell->setCursor(Qt::PointingHandCursor);
    connect(m_colourWell, &QToolButton::clicked, this, [this] {
        auto *dialog = new QColorDialog(m_textColor, this);
        dialog->setObjectName(QStringLiteral("notesColourDialog"));
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QColorDialog::colorSelected, this, &NotesPanel::pickTextColor);
        dialog->open();
    });
    updateColourWell();
    row->addWidget(m_colourWell);
    button(QStringLiteral("list.bullet"), QStringLiteral("Bullet list"), QStringLiteral("formatBullet"),
           [this] { m_proxy->insertBullet(); });
    separator();
    QToolButton *styles = formatButton(bar, QStringLiteral("textformat"), QStringLiteral("Paragraph style"),
                                       QStringLiteral("formatStyleMenu"));
    auto *styleMenu = new QMenu(styles);
    styleMenu->addAction(QStringLiteral("Title"), this, [this] { m_proxy->applyStyle(22, true); });
    styleMenu->addAction(QStringLiteral("Heading"), this, [this] { m_proxy->applyStyle(17, true); });
    styleMenu->addAction(QStringLiteral("Body"), this, [this] { m_proxy->applyStyle(15, false); });
    styles->setMenu(styleMenu);
    styles->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(styles);
    row->addStretch(1);
    return bar;
}

void NotesPanel::updateColourWell()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    m_colourWell->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                    .arg(m_textColor.name(QColor::HexRgb), withOpacity(palette.border, 0.8).name(QColor::HexArgb)));
}

void NotesPanel::pickTextColor(const QColor &colour)
{
    if (!colour.isValid() || colour == m_textColor)
        return;
    m_textColor = colour;
    updateColourWell();
    m_proxy->setTextColor(colour);
}

QWidget *NotesPanel::buildEditorColumn()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    auto *column = new QWidget(m_card);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(14, 12, 14, 0);
    heading->setSpacing(10);
    m_linkedButton = new QToolButton(column);
    m_linkedButton->setObjectName(QStringLiteral("linkedEmailButton"));
    m_linkedButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_linkedButton->setIcon(symbolIcon(QStringLiteral("envelope"), palette.accent));
    m_linkedButton->setFont(systemFont(12, QFont::Medium));
    m_linkedButton->setCursor(Qt::PointingHandCursor);
    m_linkedButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                                      .arg(palette.accent.name(QColor::HexArgb)));
    connect(m_linkedButton, &QToolButton::clicked, this, [this] {
        const std::optional<TavixNote> note = m_controller.selectedNote();
        if (!note || !note->linkedMessageId)
            return;
        m_store.selectMessage(*note->linkedMessageId);
        m_controller.close();
    });
    heading->addWidget(m_linkedButton);
    heading->addStretch(1);
    QToolButton *close = notesIconButton(QStringLiteral("xmark.circle.fill"), 18, palette.muted, column);
    close->setObjectName(QStringLiteral("closeNotesButton"));
    close->setToolTip(QStringLiteral("Close Notes"));
    connect(close, &QToolButton::clicked, &m_controller, &NotesController::close);
    heading->addWidget(close);
    layout->addLayout(heading);

    m_editorBody = new QWidget(column);
    m_editorBodyLayout = new QVBoxLayout(m_editorBody);
    m_editorBodyLayout->setContentsMargins(0, 0, 0, 0);
    m_editorBodyLayout->setSpacing(0);
    m_editorBodyLayout->addWidget(buildToolbar(m_editorBody));
    m_editorBodyLayout->addWidget(notesDivider(m_editorBody, withOpacity(palette.border, 0.4), Qt::Horizontal));
    layout->addWidget(m_editorBody, 1);

    m_editorEmpty = new QWidget(column);
    m_editorEmpty->setObjectName(QStringLiteral("notesEditorEmpty"));
    auto *empty = new QVBoxLayout(m_editorEmpty);
    empty->setSpacing(12);
    empty->addStretch(1);
    empty->addWidget(symbolLabel(QStringLiteral("square.and.pencil"), 32, withOpacity(palette.muted, 0.6), m_editorEmpty), 0,
                     Qt::AlignHCenter);
    empty->addWidget(notesLabel(QStringLiteral("Select or create a note"), systemFont(14, QFont::Normal), palette.muted,
                               m_editorEmpty),
                     0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(m_editorEmpty, 1);
    return column;
}

void NotesPanel::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const std::optional<QString> problem = m_controller.loadProblem();
    m_banner->setVisible(problem.has_value());
    m_banner->setText(problem.value_or(QString()));
    refreshFolders();
    refreshNotes();
    refreshEditor();
    m_refreshing = false;
}

void NotesPanel::refreshFolders()
{
    // Rebuilt only when something shown changed, so an open rename field keeps its text and focus.
    QString shown = QStringLiteral("%1|%2|")
                        .arg(m_controller.renamingFolderID().value_or(QUuid()).toString())
                        .arg(m_controller.noteCount(std::nullopt));
    for (const NoteFolder &folder : m_controller.folders())
        shown += folder.id.toString() + folder.name + QString::number(m_controller.noteCount(folder.id)) + u'|';
    if (shown == m_foldersShown) {
        for (NotesFolderRow *row : folderRows())
            row->setSelected(row->folderId() == m_controller.selectedFolderID());
        return;
    }
    m_foldersShown = shown;
    while (QLayoutItem *item = m_folderListLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // A field going away with the old rows must not name its folder on the way out.
            if (auto *row = qobject_cast<NotesFolderRow *>(old); row && row->renameField()) {
                row->renameField()->removeEventFilter(row);
                row->renameField()->disconnect();
            }
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    const std::optional<QUuid> selected = m_controller.selectedFolderID();
    const std::optional<QUuid> renaming = m_controller.renamingFolderID();
    m_folderListLayout->addWidget(new NotesFolderRow(*this, std::nullopt, QStringLiteral("All Notes"),
                                                     QStringLiteral("tray.full"), !selected, false,
                                                     m_controller.noteCount(std::nullopt), m_folderList));
    for (const NoteFolder &folder : m_controller.folders()) {
        auto *row = new NotesFolderRow(*this, folder.id, folder.name, QStringLiteral("folder"), selected == folder.id,
                                       renaming == folder.id, m_controller.noteCount(folder.id), m_folderList);
        m_folderListLayout->addWidget(row);
        if (QLineEdit *field = row->renameField()) {
            // A field opens empty, its placeholder showing, and takes the keyboard on the next turn.
            field->setText(QString());
            connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { m_editingFolderName = text; });
            QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        }
    }
    m_folderListLayout->addStretch(1);
}

void NotesPanel::refreshNotes()
{
    const QList<TavixNote> visible = m_controller.visibleNotes();
    m_notesHeading->setText(m_controller.folderName(m_controller.selectedFolderID()));
    QString shown;
    for (const TavixNote &note : visible)
        shown += note.id.toString() + note.displayTitle() + u'\x1f' + note.snippet
            + QString::number(note.updatedAt.referenceSeconds(), 'g', 17) + u'|';
    if (shown == m_notesShown) {
        for (NotesNoteRow *row : noteRows())
            row->setSelected(row->noteId() == m_controller.selectedNoteID());
        return;
    }
    m_notesShown = shown;
    m_notesScroll->setVisible(!visible.isEmpty());
    m_notesEmpty->setVisible(visible.isEmpty());
    while (QLayoutItem *item = m_noteListLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    for (const TavixNote &note : visible)
        m_noteListLayout->addWidget(new NotesNoteRow(*this, note.id, note.displayTitle(), noteRowDate(note.updatedAt),
                                                     note.snippet, note.id == m_controller.selectedNoteID(), m_noteList));
    m_noteListLayout->addStretch(1);
}

void NotesPanel::refreshEditor()
{
    const std::optional<TavixNote> note = m_controller.selectedNote();
    m_linkedButton->setVisible(note && note->linkedMessageId);
    if (note && note->linkedMessageId)
        m_linkedButton->setText(note->linkedSubject.value_or(QStringLiteral("Open linked email")));
    const std::optional<QUuid> wanted = note ? std::optional<QUuid>(note->id) : std::nullopt;
    // Set on every pass: the column starts with neither hidden, and with no note the format bar
    // would stand over the prompt.
    m_editorBody->setVisible(wanted.has_value());
    m_editorEmpty->setVisible(!wanted);
    if (wanted == m_editorNote && (m_editor || !wanted))
        return;
    m_editorNote = wanted;
    // The editor left behind saves its note before the next one loads.
    delete m_editor;
    if (!wanted)
        return;
    NotesController *controller = &m_controller;
    m_editor = new NoteRichTextEditor(m_controller, *wanted, m_proxy,
                                      [controller, id = *wanted](std::shared_ptr<QTextDocument> document,
                                                                 const QString &plainText) {
                                          controller->updateContent(id, std::move(document), plainText);
                                      },
                                      m_editorBody);
    m_editorBodyLayout->addWidget(m_editor, 1);
    if (std::exchange(m_focusNextEditor, false) && m_editor->textView())
        m_editor->textView()->setFocus(Qt::OtherFocusReason);
}

void NotesPanel::startNewNote()
{
    // The buttons that make a note take no focus; without this, keys typed next would go to the
    // mail window behind the pane.
    m_focusNextEditor = true;
    m_controller.newNote();
    // No new editor (a locked store makes no note): the next one made for a click keeps its focus.
    m_focusNextEditor = false;
}

QList<NotesFolderRow *> NotesPanel::folderRows() const
{
    QList<NotesFolderRow *> rows;
    for (int i = 0; i < m_folderListLayout->count(); ++i) {
        if (auto *row = qobject_cast<NotesFolderRow *>(m_folderListLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

NotesFolderRow *NotesPanel::folderRow(const std::optional<QUuid> &id) const
{
    for (NotesFolderRow *row : folderRows()) {
        if (row->folderId() == id)
            return row;
    }
    return nullptr;
}

QList<NotesNoteRow *> NotesPanel::noteRows() const
{
    QList<NotesNoteRow *> rows;
    for (int i = 0; i < m_noteListLayout->count(); ++i) {
        if (auto *row = qobject_cast<NotesNoteRow *>(m_noteListLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

NotesNoteRow *NotesPanel::noteRow(const QUuid &id) const
{
    for (NotesNoteRow *row : noteRows()) {
        if (row->noteId() == id)
            return row;
    }
    return nullptr;
}

void NotesPanel::selectFolder(const std::optional<QUuid> &id)
{
    m_controller.setSelectedFolderID(id);
    const QList<TavixNote> visible = m_controller.visibleNotes();
    m_controller.setSelectedNoteID(visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id));
}

void NotesPanel::beginRenaming(const QUuid &id)
{
    QString name;
    for (const NoteFolder &folder : m_controller.folders()) {
        if (folder.id == id)
            name = folder.name;
    }
    m_editingFolderName = name;
    if (m_controller.renamingFolderID() == id) {
        // The field is already open: it takes the folder's name.
        if (NotesFolderRow *row = folderRow(id); row && row->renameField())
            row->renameField()->setText(name);
        return;
    }
    m_controller.beginRenaming(id);
}

void NotesPanel::commitRename(const QUuid &id, const QString &text)
{
    if (m_controller.renamingFolderID() != id)
        return;
    m_controller.renameFolder(id, text);
}

void NotesPanel::cancelRename()
{
    m_controller.setRenamingFolderID(std::nullopt);
}

void NotesPanel::selectNote(const QUuid &id)
{
    m_controller.setSelectedNoteID(id);
}

void NotesPanel::showMenu(QMenu *menu, const QPoint &globalPos)
{
    if (m_openMenu)
        m_openMenu->close();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu;
    menu->popup(globalPos);
}

void NotesPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.drawPixmap(exposed, backdrop(), QRectF(QPointF(exposed.topLeft()) * backdrop().devicePixelRatio(),
                                                   QSizeF(exposed.size()) * backdrop().devicePixelRatio()).toRect());
}

const QPixmap &NotesPanel::backdrop()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const qreal ratio = devicePixelRatioF();
    if (!m_backdrop.isNull() && m_backdrop.size() == size() * ratio && m_backdropSurface == palette.surface.rgba())
        return m_backdrop;
    m_backdrop = QPixmap(size() * ratio);
    m_backdrop.setDevicePixelRatio(ratio);
    m_backdrop.fill(Qt::transparent);
    m_backdropSurface = palette.surface.rgba();
    QPainter painter(&m_backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dimmed window behind the card: the dark appearance's backdrop is the darkest colour the
    // palettes hold.
    QColor dim = ThemePalette::forAppearance(AppAppearance::dark).background;
    dim = dim.darker(300);
    painter.fillRect(rect(), withOpacity(dim, 0.38));
    const QRectF card = QRectF(m_card->geometry());
    // A soft shadow under the card.
    for (int step = 0; step < 6; ++step) {
        const double grow = 34.0 * (step + 1) / 6;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(dim, 0.35 / 6 * (6 - step) / 6));
        painter.drawRoundedRect(card.adjusted(-grow / 2, -grow / 2 + 14, grow / 2, grow / 2 + 14), 16 + grow / 2,
                                16 + grow / 2);
    }
    QPainterPath shape;
    shape.addRoundedRect(card, 16, 16);
    painter.fillPath(shape, palette.surface);
    return m_backdrop;
}

void NotesPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->setGeometry(rect().adjusted(cardInset, cardInset, -cardInset, -cardInset));
    m_backdrop = QPixmap();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(m_card->rect()), 16, 16);
    m_card->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void NotesPanel::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        m_controller.close();
}

bool NotesPanel::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_controller.isPresented()
        || !watched->isWidgetType())
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (!(key->modifiers() & Qt::ControlModifier))
        return false;
    if (key->key() != Qt::Key_B && key->key() != Qt::Key_I && key->key() != Qt::Key_U)
        return false;
    const QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->window() != window() || !notesEditingText(focused) || watched != focused)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // The note's formatting keys come before any shortcut of the window.
        event->accept();
        return true;
    }
    if (key->key() == Qt::Key_B)
        m_proxy->toggleBold();
    else if (key->key() == Qt::Key_I)
        m_proxy->toggleItalic();
    else
        m_proxy->toggleUnderline();
    return true;
}

// ---- Presenter ----

namespace {

// The picture of the pane as it swings: hinged at its top edge, tilted back by up to 22 degrees in
// perspective, grown from 93 % and faded in, all on a picture, never on the live widgets.
class NotesFlipPicture : public QWidget {
public:
    NotesFlipPicture(const QPixmap &picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(picture)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(std::clamp(m_progress, 0.0, 1.0));
        const double cx = width() / 2.0;
        QTransform tilt;
        tilt.rotate((1 - m_progress) * -22, Qt::XAxis);
        const double scale = 0.93 + 0.07 * m_progress;
        QTransform transform;
        transform.translate(-cx, 0);
        transform *= QTransform().scale(scale, scale);
        transform *= tilt;
        transform *= QTransform::fromTranslate(cx, 0);
        painter.setTransform(transform);
        painter.drawPixmap(QPointF(0, 0), m_picture);
    }

private:
    QPixmap m_picture;
    double m_progress = 0;
};

} // namespace

int &NotesPresenter::flipMilliseconds()
{
    static int milliseconds = 420;
    return milliseconds;
}

NotesPresenter::NotesPresenter(NotesController &controller, MailStore &store, OverlayHost &host, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_store(store)
    , m_host(&host)
{
    connect(&m_controller, &NotesController::presentedChanged, this, &NotesPresenter::follow);
    if (m_controller.isPresented())
        follow(true);
}

NotesPresenter::~NotesPresenter()
{
    delete m_panel;
    delete m_flip;
}

void NotesPresenter::follow(bool presented)
{
    if (!m_host || !m_host->area())
        return;
    if (presented && !m_panel) {
        m_panel = new NotesPanel(m_controller, m_store, m_host->area());
        m_host->present(m_panel, {.layer = OverlayLayer::notes, .escape = [controller = &m_controller] {
                                      if (notesEditingText(QApplication::focusWidget()))
                                          return false;
                                      controller->close();
                                      return true;
                                  }});
        if (flipMilliseconds() > 0) {
            m_panel->ensurePolished();
            if (QLayout *layout = m_panel->layout())
                layout->activate();
            const QPixmap picture = m_panel->grab();
            m_panel->hide();
            flip(picture, true);
        }
    } else if (!presented && m_panel) {
        NotesPanel *leaving = m_panel;
        m_panel = nullptr;
        QPixmap picture;
        if (flipMilliseconds() > 0 && leaving->isVisible())
            picture = leaving->grab();
        m_host->dismiss(leaving);
        // Deleting it saves the note that was open; later, since the click that closed the pane
        // may still be running inside it.
        leaving->deleteLater();
        if (!picture.isNull())
            flip(picture, false);
    }
}

void NotesPresenter::flip(const QPixmap &picture, bool entering)
{
    delete m_flip;
    auto *shown = new NotesFlipPicture(picture, m_host->area());
    shown->setGeometry(m_host->area()->rect());
    shown->setProgress(entering ? 0 : 1);
    shown->show();
    shown->raise();
    m_flip = shown;
    auto *animation = new QVariantAnimation(shown);
    animation->setDuration(flipMilliseconds());
    animation->setEasingCurve(QEasingCurve::OutBack);
    animation->setStartValue(entering ? 0.0 : 1.0);
    animation->setEndValue(entering ? 1.0 : 0.0);
    connect(animation, &QVariantAnimation::valueChanged, shown, [shown](const QVariant &v) { shown->setProgress(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this, shown, entering] {
        if (entering && m_panel && m_controller.isPresented())
            m_panel->show();
        shown->deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Toolbar button ----

NotesHotButton::NotesHotButton(NotesController &controller, QWidget *parent)
    : InstantButton(parent)
{
    setObjectName(QStringLiteral("notesHotButton"));
    setToolTip(QStringLiteral("Notes"));
    setAccessibleName(QStringLiteral("Notes"));
    setAction([&controller] { controller.present(); });
}

QSize NotesHotButton::sizeHint() const
{
    return {44, 44};
}

void NotesHotButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face(4, 2, 36, 36);
    for (int step = 1; step <= 4; ++step) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.accent, 0.35 / (step * 2)));
        painter.drawRoundedRect(face.adjusted(-step, -step + 3, step, step + 3), 10 + step, 10 + step);
    }
    QLinearGradient blue(face.topLeft(), face.bottomRight());
    blue.setColorAt(0, QColor::fromRgbF(0.22f, 0.58f, 0.98f));
    blue.setColorAt(1, QColor::fromRgbF(0.12f, 0.46f, 0.88f));
    painter.setBrush(blue);
    painter.setPen(QPen(withOpacity(QColor(Qt::white), 0.25), 1));
    painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    paintSymbol(painter, face, QStringLiteral("note.text"), systemFont(15, QFont::DemiBold), QColor(Qt::white));
}

} // namespace tavix
