#pragma once

// The assistant's chips under an open message's subject: translation, the one-sentence summary,
// quick replies and the bucket suggestion. Each chip belongs to one message: the panel makes new
// chips when it moves on to another, so nothing of one message shows under the next, and an
// answer that arrives for a message no longer shown changes nothing on screen.

#include "core/model/MailModels.h"
#include "core/text/CalendarDetector.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tavix {

class MailStore;

// A menu of languages; the chosen translation opens in a sheet over the window.
class TranslateChip : public QWidget {
    Q_OBJECT
public:
    TranslateChip(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    void setMessage(const MailMessage &message) { m_message = message; }

    void translate(const QString &language);
    bool translating() const { return m_translating; }
    QToolButton *button() const { return m_button; }
    // The sheet on show, if any.
    QDialog *sheet() const { return m_sheet; }

private:
    void redraw();
    void showSheet();

    MailStore &m_store;
    MailMessage m_message;
    bool m_translating = false;
    std::optional<QString> m_translated;
    QString m_languageName;
    QToolButton *m_button = nullptr;
    QPointer<QDialog> m_sheet;
};

// "Summarize with AI", then the summary in a tinted card.
class AISummaryChip : public QWidget {
    Q_OBJECT
public:
    AISummaryChip(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    // The store's copy of the message: new texts look the summary up again.
    void setMessage(const MailMessage &message);

    const std::optional<QString> &summary() const { return m_summary; }
    bool loading() const { return m_loading; }

private:
    void lookUp();
    void request();
    void redraw();

    MailStore &m_store;
    MailMessage m_message;
    std::optional<QString> m_summary;
    bool m_loading = false;
    // Raised whenever the texts change, so an answer for older texts is not shown.
    quint64 m_generation = 0;
    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// "Quick reply", the loading row, or the reply options; all of it follows the store.
class QuickReplyChips : public QWidget {
    Q_OBJECT
public:
    QuickReplyChips(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    void setMessage(const MailMessage &message) { m_message = message; }

private:
    enum class Shows { button, loading, intents };
    void redraw();

    MailStore &m_store;
    MailMessage m_message;
    std::optional<Shows> m_shows;
    QStringList m_shownIntents;
    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// "Suggested: Category › Sub" with File and dismiss, while the store holds a suggestion whose
// sub-bucket still exists.
class BucketSuggestionChip : public QWidget {
    Q_OBJECT
public:
    BucketSuggestionChip(MailStore &store, const QString &messageId, QWidget *parent = nullptr);

private:
    void redraw();

    MailStore &m_store;
    QString m_messageId;
    std::optional<QString> m_shownName;
    QBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// Offers the first date the message names as a one-hour event in the default calendar; hidden
// when it names none. Once added it stays added for this message.
class AddToCalendarChip : public QWidget {
    Q_OBJECT
public:
    AddToCalendarChip(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    // Looks again only when the message is another one.
    void setMessage(const MailMessage &message);

    const std::optional<DetectedEvent> &detected() const { return m_detected; }
    bool adding() const { return m_adding; }
    bool added() const { return m_added; }
    QPushButton *button() const { return m_button; }
    void add();

private:
    void detect();
    void redraw();

    MailStore &m_store;
    MailMessage m_message;
    std::optional<DetectedEvent> m_detected;
    bool m_adding = false;
    bool m_added = false;
    QPushButton *m_button = nullptr;
    QProgressBar *m_spinner = nullptr;
};

// The chips of one message, below its translation row: the summary (while summaries are on),
// the quick replies (while they are on) and the bucket suggestion. It also asks the store for a
// bucket suggestion when it is made and when the message's texts change.
class MessageChips : public QWidget {
    Q_OBJECT
public:
    MessageChips(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    // The store's newer copy of the same message.
    void setMessage(const MailMessage &message);
    const QString &messageId() const { return m_message.id; }

    TranslateChip *translateChip() const { return m_translate; }
    AISummaryChip *summaryChip() const { return m_summary; }
    QuickReplyChips *quickReplies() const { return m_quickReplies; }
    BucketSuggestionChip *bucketChip() const { return m_bucket; }
    AddToCalendarChip *calendarChip() const { return m_calendar; }

private:
    void placeOptionalChips();
    void suggestBucket();

    MailStore &m_store;
    MailMessage m_message;
    qint64 m_suggestedForHash = 0;
    bool m_suggested = false;
    QBoxLayout *m_column = nullptr;
    // The translation chip sits in the panel's first chip row, beside the unsubscribe offer.
    QPointer<TranslateChip> m_translate;
    QPointer<AISummaryChip> m_summary;
    QPointer<QuickReplyChips> m_quickReplies;
    BucketSuggestionChip *m_bucket = nullptr;
    AddToCalendarChip *m_calendar = nullptr;
};

} // namespace tavix
