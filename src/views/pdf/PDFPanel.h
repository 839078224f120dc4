#pragma once

// The PDF viewer and markup pane over the main window: the controller's document on a card above a
// dimmed backdrop, with a header (name, "Edited", print, markup toggle, close), the markup toolbar
// while markup mode is on, and a footer that opens the document in another application, saves a
// copy or attaches the marked-up document to a reply. Made anew for every presented document, so
// its tool, colour and undo start afresh.

#include "views/pdf/MarkupPDFView.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;

namespace tavix {

class MailStore;
class PDFController;

class PDFPanel : public QWidget {
    Q_OBJECT
public:
    enum class ToolKind { select, draw, text };

    PDFPanel(MailStore &store, PDFController &controller, QWidget *parent = nullptr);

    PDFMarkupProxy &markup() { return m_markup; }
    MarkupPDFView *markupView() const { return m_view; }
    ToolKind tool() const { return m_tool; }
    QColor markupColor() const { return m_markupColor; }
    QWidget *card() const { return m_card; }
    QWidget *toolbar() const { return m_toolbar; }

    // How the pane asks for files and hands them on; the desktop's own unless tests put theirs in.
    // An empty function goes back to the default.
    using SaveLocationChooser = std::function<std::optional<QString>(QWidget *parent, const QString &suggestedName)>;
    using ImageChooser = std::function<std::optional<QString>(QWidget *parent)>;
    using FileOpener = std::function<bool(const QUrl &file)>;
    static void setSaveLocationChooser(SaveLocationChooser chooser);
    static void setImageChooser(ImageChooser chooser);
    static void setFileOpener(FileOpener opener);

    // The folder "Open in default app" writes into: private to the user, like every export.
    static QString externalCopyFolder();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeToolbar();
    QWidget *makeFooter();
    void refresh();
    void toggleMarkup();
    void chooseTool(ToolKind tool);
    void ensureSelectMode();
    void addSignature();
    void openExternally();
    void saveCopy();
    void attachToReply();
    void closeFromBackdrop();

    MailStore &m_store;
    PDFController &m_controller;
    PDFMarkupProxy m_markup;
    ToolKind m_tool = ToolKind::select;
    QColor m_markupColor;
    // Markup made since the last saved copy: the backdrop asks before throwing it away.
    bool m_unsavedMarkup = false;

    QWidget *m_card = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_edited = nullptr;
    QPushButton *m_markupButton = nullptr;
    QWidget *m_toolbar = nullptr;
    QWidget *m_toolbarDivider = nullptr;
    QList<std::pair<ToolKind, QToolButton *>> m_toolButtons;
    QToolButton *m_undoButton = nullptr;
    QToolButton *m_colorWell = nullptr;
    QPointer<MarkupPDFView> m_view;
    QWidget *m_placeholder = nullptr;
};

} // namespace tavix
