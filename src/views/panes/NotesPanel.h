#pragma once

// The notes pane: a card over the whole main window, dimming the mail behind it, with three
// columns: the folders, the notes of the selected folder and the editor of the selected note under
// its format toolbar. Every action is one call on the shared NotesController; the panel keeps only
// the rename field's text, the text colour picked last and the proxy the toolbar formats through.
//
// NotesPresenter shows the panel in a window's overlay host while the controller says so, swinging
// it down from its top edge as a picture of itself, and NotesHotButton is the toolbar button that
// opens it.

#include "views/kit/InstantButton.h"
#include "views/panes/NoteRichTextEditor.h"

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace tavix {

class MailStore;
class NotesController;
class OverlayHost;

class NotesPanel;

// One row of the folders column; no id is "All Notes".
class NotesFolderRow : public QWidget {
    Q_OBJECT
public:
    NotesFolderRow(NotesPanel &panel, std::optional<QUuid> id, const QString &name, const QString &icon, bool selected,
                   bool renaming, qsizetype count, QWidget *parent);
    std::optional<QUuid> folderId() const { return m_id; }
    QLineEdit *renameField() const { return m_field; }
    QString shownName() const;
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NotesPanel &m_panel;
    std::optional<QUuid> m_id;
    bool m_selected;
    QLabel *m_glyph = nullptr;
    QString m_icon;
    QLabel *m_name = nullptr;
    QLineEdit *m_field = nullptr;
};

class NotesNoteRow : public QWidget {
    Q_OBJECT
public:
    NotesNoteRow(NotesPanel &panel, const QUuid &id, const QString &title, const QString &dateText,
                 const QString &snippet, bool selected, QWidget *parent);
    QUuid noteId() const { return m_id; }
    QString titleText() const;
    QString snippetText() const;
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    NotesPanel &m_panel;
    QUuid m_id;
    bool m_selected;
    QLabel *m_title = nullptr;
    QLabel *m_snippet = nullptr;
};

class NotesPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardInset = 28;
    static inline const QList<double> fontSizes{10, 12, 14, 15, 17, 20, 24, 28, 32, 40, 48};

    NotesPanel(NotesController &controller, MailStore &store, QWidget *parent = nullptr);
    ~NotesPanel() override;

    NotesController &controller() const { return m_controller; }
    NoteEditorProxy *editorProxy() const { return m_proxy; }
    // The editor of the shown note, or null when none is selected.
    NoteRichTextEditor *editor() const { return m_editor; }
    QWidget *card() const { return m_card; }
    QList<NotesFolderRow *> folderRows() const;
    NotesFolderRow *folderRow(const std::optional<QUuid> &id) const;
    QList<NotesNoteRow *> noteRows() const;
    NotesNoteRow *noteRow(const QUuid &id) const;
    // The menu a row opened last, while it is open.
    QMenu *openMenu() const { return m_openMenu; }
    QColor textColor() const { return m_textColor; }

    // What the rows call.
    void selectFolder(const std::optional<QUuid> &id);
    void beginRenaming(const QUuid &id);
    void commitRename(const QUuid &id, const QString &text);
    void cancelRename();
    void selectNote(const QUuid &id);
    // Makes a note in the selected folder and puts the caret into it, ready for typing.
    void startNewNote();
    void showMenu(QMenu *menu, const QPoint &globalPos);

    // Picks the colour the text-colour control shows and recolours the selection (the colour
    // dialog's choice arrives here).
    void pickTextColor(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The backdrop, the card's shadow and its surface, drawn once per size and palette: every
    // change inside the card repaints what lies under it, and eight blended layers over the
    // list each time a note is saved would hold the window up.
    const QPixmap &backdrop();

    void build();
    QWidget *buildFoldersColumn();
    QWidget *buildNotesColumn();
    QWidget *buildEditorColumn();
    QWidget *buildToolbar(QWidget *parent);
    QToolButton *formatButton(QWidget *parent, const QString &symbol, const QString &help, const QString &name);
    void refresh();
    void refreshFolders();
    void refreshNotes();
    void refreshEditor();
    void updateColourWell();

    NotesController &m_controller;
    MailStore &m_store;
    NoteEditorProxy *m_proxy = nullptr;
    QColor m_textColor;
    QString m_editingFolderName;

    QFrame *m_card = nullptr;
    QPixmap m_backdrop;
    QRgb m_backdropSurface = 0;
    QLabel *m_banner = nullptr;
    QWidget *m_folderList = nullptr;
    QVBoxLayout *m_folderListLayout = nullptr;
    QLabel *m_notesHeading = nullptr;
    QScrollArea *m_notesScroll = nullptr;
    QWidget *m_noteList = nullptr;
    QVBoxLayout *m_noteListLayout = nullptr;
    QWidget *m_notesEmpty = nullptr;
    QToolButton *m_linkedButton = nullptr;
    QWidget *m_editorBody = nullptr;
    QVBoxLayout *m_editorBodyLayout = nullptr;
    QWidget *m_editorEmpty = nullptr;
    QToolButton *m_colourWell = nullptr;
    QPointer<NoteRichTextEditor> m_editor;
    QPointer<QMenu> m_openMenu;
    QString m_foldersShown;
    QString m_notesShown;
    std::optional<QUuid> m_editorNote;
    bool m_focusNextEditor = false;
    bool m_refreshing = false;
};

// Shows and hides the panel in the window's overlay host as the controller's flag changes. A
// new panel for every opening; it goes away, saving its note, when the pane closes.
class NotesPresenter : public QObject {
    Q_OBJECT
public:
    // How long the pane takes to swing in or out; zero shows and hides it at once.
    static int &flipMilliseconds();

    NotesPresenter(NotesController &controller, MailStore &store, OverlayHost &host, QObject *parent = nullptr);
    ~NotesPresenter() override;

    NotesPanel *panel() const { return m_panel; }
    // Whether the picture of the pane is still swinging.
    bool isFlipping() const { return m_flip != nullptr; }

private:
    void follow(bool presented);
    void flip(const QPixmap &picture, bool entering);

    NotesController &m_controller;
    MailStore &m_store;
    QPointer<OverlayHost> m_host;
    QPointer<NotesPanel> m_panel;
    QPointer<QWidget> m_flip;
};

// The window toolbar's notes button: a blue tile with the notes symbol; it only opens the pane.
class NotesHotButton : public InstantButton {
    Q_OBJECT
public:
    explicit NotesHotButton(NotesController &controller, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tavix
