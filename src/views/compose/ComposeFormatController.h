#pragma once

// The formatting engine of the compose editor, shared by the editor (which attaches its text edit)
// and the format bar (which calls the commands and shows the three flags). Every command writes
// only what the body's HTML fragment carries: font weight and italic, underline, the link address,
// list markers in the text and a paragraph's left margin.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>

class QTextBlock;
class QTextCharFormat;
class QTextEdit;

namespace tavix {

class ComposeFormatController : public QObject {
    Q_OBJECT
public:
    explicit ComposeFormatController(QObject *parent = nullptr);

    static constexpr double indentStep = 24;
    static constexpr double maxIndent = 120;

    QTextEdit *textEdit() const { return m_textEdit; }
    void setTextEdit(QTextEdit *textEdit);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double points) { m_fontSize = points; }

    bool boldActive() const { return m_boldActive; }
    bool italicActive() const { return m_italicActive; }
    bool underlineActive() const { return m_underlineActive; }

    // Off while the draft is plain text only: every formatting command then does nothing.
    bool formattingEnabled() const { return m_formattingEnabled; }
    void setFormattingEnabled(bool enabled);

    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    // Removes a link that covers the whole selection, else asks for an address.
    void toggleLink();
    void toggleBulletList();
    void toggleNumberedList();
    void increaseIndent();
    void decreaseIndent();
    // Pastes the clipboard's text in the base style.
    void pastePlain();
    // Replaces the selection by `text` in the base style, line breaks of any kind as new lines.
    void insertPlain(QString text);
    // Reads the three flags again from the caret or the selection's start.
    void refreshChrome();

    // Applies a link to the selection the dialog was opened for; an address that is blank or only
    // "https://" adds nothing, one without "://" gets "https://" in front.
    void applyLink(QTextCursor selection, const QString &typed);

Q_SIGNALS:
    void chromeChanged();
    void formattingEnabledChanged(bool enabled);

private:
    bool canFormat() const;
    void toggleCharacterStyle(bool (*isOn)(const QTextCharFormat &), void (*turn)(QTextCharFormat &, bool on));
    bool canEdit() const;
    void toggleList(bool ordered);
    void shiftIndent(int levels);
    void finishEdit();
    QTextCharFormat paragraphFormat(const QTextBlock &block) const;

    QPointer<QTextEdit> m_textEdit;
    double m_fontSize = 15;
    bool m_boldActive = false;
    bool m_italicActive = false;
    bool m_underlineActive = false;
    bool m_formattingEnabled = true;
};

} // namespace tavix
