#pragma once

// The drawn pieces of the signatures and snippets card: rounded panels, the text editors in their
// frames, one card per signature and one per snippet. A card shows the values it is given and
// reports what the user does; the view decides and writes.

#include "services/workspace/SignatureStore.h"
#include "services/workspace/SnippetStore.h"
#include "theme/ThemePalette.h"

#include <QLabel>
#include <QWidget>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;

namespace tavix {

class SettingsButton;

namespace signatures_snippets_parts {

// A rounded rectangle filled and outlined with palette colours at opacities.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor ThemePalette::*fill = nullptr;
        double fillOpacity = 1;
        QColor ThemePalette::*outline = nullptr; // none: no outline
        double outlineOpacity = 1;
        double radius = 10;
    };
    RoundedPanel(Look look, QWidget *parent = nullptr);
    void setLook(Look look);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

// A one-line field in the rounded-border style.
QLineEdit *roundedField(const QString &placeholder, const QString &text, QWidget *parent);
// A multi-line editor inset 6 points on `background` in a radius-8 frame outlined in `border` at
// 0.4; `holder` receives the frame to lay out.
QPlainTextEdit *framedEditor(const QString &text, double points, int minimumHeight, QWidget *parent,
                             QWidget **holder);

// The number of saved snippets on a capsule of `border` at 0.35.
class CountBadge : public QLabel {
    Q_OBJECT
public:
    explicit CountBadge(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class SignatureCard : public RoundedPanel {
    Q_OBJECT
public:
    SignatureCard(const NamedSignature &signature, QWidget *parent = nullptr);

    const QUuid &signatureId() const { return m_id; }
    // Shows the image row, the draw button's title, the default toggle and the Done button anew.
    void refresh(const NamedSignature &signature, bool isDefault, bool showsSaved);

    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *bodyEditor() const { return m_body; }
    QAbstractButton *defaultButton() const;
    QAbstractButton *deleteButton() const;
    QAbstractButton *drawButton() const;
    QAbstractButton *removeDrawingButton() const;
    QAbstractButton *doneButton() const;
    QLabel *drawingPreview() const { return m_preview; }

Q_SIGNALS:
    void edited(const QUuid &id, const QString &name, const QString &body);
    void defaultRequested(const QUuid &id);
    void deleteRequested(const QUuid &id);
    void drawRequested(const QUuid &id);
    void removeDrawingRequested(const QUuid &id);
    void doneRequested(const QUuid &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QUuid m_id;
    QLineEdit *m_name;
    QPlainTextEdit *m_body;
    SettingsButton *m_default;
    SettingsButton *m_delete;
    QWidget *m_drawingRow;
    QLabel *m_preview;
    SettingsButton *m_removeDrawing;
    SettingsButton *m_draw;
    SettingsButton *m_done;
};

class SnippetCard : public RoundedPanel {
    Q_OBJECT
public:
    SnippetCard(const MailSnippet &snippet, QWidget *parent = nullptr);
    const QUuid &snippetId() const { return m_id; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *bodyEditor() const { return m_body; }
    QAbstractButton *deleteButton() const;

Q_SIGNALS:
    void edited(const QUuid &id, const QString &title, const QString &body);
    void deleteRequested(const QUuid &id);

private:
    QUuid m_id;
    QLineEdit *m_title;
    QPlainTextEdit *m_body;
    SettingsButton *m_delete;
};

} // namespace signatures_snippets_parts
} // namespace tavix
