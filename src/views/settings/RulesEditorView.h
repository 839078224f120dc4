#pragma once

// The Rules page's editor: one card per mail rule whose controls change the stored rule as they
// are used, "Add rule" with fixed defaults, and "Run now", which runs every rule over the whole
// inbox again. There is no Save: each keystroke, toggle or menu choice writes the list at once.

#include "core/store/RuleStore.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace tavix {

class MailStore;
struct BucketCategory;

class RulesEditorView : public QWidget {
    Q_OBJECT
public:
    struct BucketOption {
        QUuid id;
        QString name; // the category's name, " › " and the sub-bucket's name
    };
    // Every sub-bucket of every category in sidebar order; categories without any give nothing.
    static QList<BucketOption> bucketOptions(const QList<BucketCategory> &categories);
    // The rule a press of "Add rule" stores.
    static MailRule newRule();

    explicit RulesEditorView(MailStore &store, QWidget *parent = nullptr);

    QAbstractButton *runNowButton() const { return m_runNow; }
    QAbstractButton *addRuleButton() const { return m_addRule; }
    // The cards on show, in list order.
    QList<QWidget *> cards() const;

private:
    // Cards come and go only when rules do, or when the buckets they offer change: rebuilding on
    // every edit would take the keyboard from the field being typed in.
    void refreshCards(bool force);
    QWidget *makeCard(const MailRule &rule, const QList<BucketOption> &options);
    // Applies one edit to the store's current copy of the rule and stores the whole list.
    template <typename Edit>
    void edit(const QUuid &ruleId, Edit change);

    MailStore &m_store;
    QAbstractButton *m_runNow = nullptr;
    QAbstractButton *m_addRule = nullptr;
    QWidget *m_empty = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QList<QUuid> m_shownIds;
};

} // namespace tavix
