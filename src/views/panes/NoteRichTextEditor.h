#pragma once

// The editor of one note in the notes pane: a white page of rich text that loads the note's
// content file and hands the text back half a second after the last change, and at once when it
// goes away (the pane makes a new editor for every note it shows, so switching notes saves the one
// left). A note only looked at is never handed back: nothing of it is rewritten or re-dated.
//
// A content file that cannot be read or shown leaves the page read-only with a sentence and a way
// to start over, which first moves the damaged file aside. While the notes are locked the page is
// read-only and says why.
//
// NoteEditorProxy is how the format toolbar and the keys reach the page of the shown note.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTextCharFormat;
class QTextDocument;

namespace tavix {

class NotesController;

// The page itself: takes pasted or dropped PNG and TIFF images and image files as pictures.
class NoteTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit NoteTextView(QWidget *parent = nullptr);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void insertPicture(const QImage &image, const QByteArray &encoded);
};

class NoteEditorProxy : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QTextEdit *textView() const { return m_textView; }
    void setTextView(QTextEdit *textView) { m_textView = textView; }

    static constexpr double minimumSize = 6;
    static constexpr double maximumSize = 96;
    // What a run without a size of its own is shown at.
    static constexpr double baseSize = 15;

    // Each run of the selection flips its own trait; with only the caret placed, the text typed next.
    void toggleBold();
    void toggleItalic();
    // The whole selection gets the style unless all of it has it already; then none of it has.
    void toggleUnderline();
    void toggleStrikethrough();
    void setFontSize(double points);
    // Each run's size moves by the step, kept between 6 and 96 points.
    void bumpFontSize(double step);
    void applyStyle(double points, bool bold);
    void setTextColor(const QColor &colour);
    // "• " in place of the selection, or at the caret.
    void insertBullet();

private:
    bool usable() const;
    // Changes every run of the selection by `change`, or the caret's format when nothing is selected.
    void modifyRuns(const std::function<void(const QTextCharFormat &run, QTextCharFormat &change)> &change);
    void toggleLine(bool (*isOn)(const QTextCharFormat &), void (*set)(QTextCharFormat &, bool on));

    QPointer<QTextEdit> m_textView;
};

class NoteRichTextEditor : public QWidget {
    Q_OBJECT
public:
    // The note's text and its plain form; the document is a copy the receiver may keep and read on
    // any one thread.
    using Commit = std::function<void(std::shared_ptr<QTextDocument> document, const QString &plainText)>;

    static constexpr std::chrono::milliseconds saveDelay{500};
    static inline const QString failureSentence = QStringLiteral("Couldn't read this note. It was left unchanged.");
    static inline const QString lockedSentence =
        QStringLiteral("Notes can't be changed while the notes file can't be read.");

    NoteRichTextEditor(NotesController &controller, const QUuid &noteID, NoteEditorProxy *proxy, Commit onCommit,
                       QWidget *parent = nullptr);
    // Saves what is still waiting.
    ~NoteRichTextEditor() override;

    QUuid noteID() const { return m_noteID; }
    NoteTextView *textView() const { return m_textView; }
    bool loadFailed() const { return m_loadFailed; }
    QPushButton *startOverButton() const { return m_startOver; }

    // Hands the text back now if it changed since the last time.
    void flush();

private:
    void load();
    void edited();
    void startOver();
    void showNotice(const QString &sentence, bool offerStartOver);
    static QCoro::Task<void> saveLater(QPointer<NoteRichTextEditor> editor);

    NotesController &m_controller;
    const QUuid m_noteID;
    Commit m_onCommit;
    NoteTextView *m_textView = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QPushButton *m_startOver = nullptr;
    bool m_loading = false;
    bool m_loadFailed = false;
    bool m_dirty = false;
    bool m_saveRunning = false;
    std::chrono::nanoseconds m_lastEdit{0};
};

} // namespace tavix
