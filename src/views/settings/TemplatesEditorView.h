#pragma once

// The Composing page's editors of the mail templates and of the booking link. Neither has a Save
// button. The booking fields store each change at once; template edits are stored a short moment
// after the last keystroke (and at once on add, delete, or when the editor goes away), so typing
// in a long list does not rewrite the whole file on every key.

#include "services/workspace/TemplateStore.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tavix {

class TemplatesEditorView : public QWidget {
    Q_OBJECT
public:
    // How long typing must pause before the list is stored.
    static constexpr std::chrono::milliseconds saveDelay{300};

    explicit TemplatesEditorView(QWidget *parent = nullptr);
    ~TemplatesEditorView() override;

    const QList<MailTemplate> &templates() const { return m_templates; }
    QAbstractButton *addButton() const { return m_add; }
    // The cards on show, in list order.
    QList<QWidget *> cards() const;
    // Whether an edit waits to be stored.
    bool hasPendingSave() const { return m_dirty; }
    // Stores the whole list now.
    void persist();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void reload();
    void rebuildCards();
    QWidget *makeCard(const MailTemplate &mailTemplate);
    void edited(const QUuid &id, QString MailTemplate::*field, const QString &text);
    void flush();
    static QCoro::Task<void> saveLater(QPointer<TemplatesEditorView> view);

    QList<MailTemplate> m_templates;
    QVBoxLayout *m_cards = nullptr;
    QLabel *m_problem = nullptr;
    QAbstractButton *m_add = nullptr;
    bool m_dirty = false;
    bool m_saveRunning = false;
    bool m_wasHidden = false;
    std::uint64_t m_editGeneration = 0;
};

class BookingLinkEditorView : public QWidget {
    Q_OBJECT
public:
    explicit BookingLinkEditorView(QWidget *parent = nullptr);

    QLineEdit *urlField() const { return m_url; }
    QLineEdit *blurbField() const { return m_blurb; }
    // "Preview: " and the text compose would insert; hidden while no link is set.
    QLabel *preview() const { return m_preview; }

private:
    void showPreview();

    QLineEdit *m_url;
    QLineEdit *m_blurb;
    QLabel *m_preview;
};

} // namespace tavix
