#include "views/settings/RulesEditorView.h"

#include "core/model/BucketModels.h"
#include "services/features/FeatureEngine.h"
#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

// A rule's card: `background` in a 10-point rounded rectangle with a faint outline.
class RuleCard : public QWidget {
public:
    RuleCard(const QUuid &ruleId, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("ruleCard"));
        setProperty("ruleId", ruleId);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(palette.border, 0.35), 1));
        painter.setBrush(palette.background);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QHBoxLayout *cardRow(int spacing)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        layout->setSpacing(spacing);
    return layout;
}

} // namespace

QList<RulesEditorView::BucketOption> RulesEditorView::bucketOptions(const QList<BucketCategory> &categories)
{
    QList<BucketOption> options;
    for (const BucketCategory &category : categories)
        for (const BucketSubItem &sub : category.subBuckets)
            options.append({sub.id, category.name + QStringLiteral(" \u203A ") + sub.name});
    return options;
}

MailRule RulesEditorView::newRule()
{
    return MailRule{.id = QUuid::createUuid(),
                    .name = QStringLiteral("New rule"),
                    .field = RuleField::sender,
                    .op = RuleOp::contains,
                    .value = QString(),
                    .markRead = false,
                    .star = false,
                    .archive = false,
                    .bucketSubId = std::nullopt,
                    .enabled = true};
}

RulesEditorView::RulesEditorView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("rulesEditor"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto *header = cardRow(-1);
    QLabel *caption = textLabel(QStringLiteral("Automatically act on new inbox mail that matches a condition."),
                                systemFont(12, QFont::Normal), palette.muted, this);
    caption->setWordWrap(true);
    header->addWidget(caption, 1);
    auto *runNow = new SettingsButton(QStringLiteral("Run now"), SettingsButton::Look::bordered, this);
    runNow->setObjectName(QStringLiteral("runRulesNow"));
    runNow->setSymbol(QStringLiteral("play.circle"));
    runNow->setLabelFont(systemFont(11, QFont::Normal));
    runNow->setVerticalPadding(3);
    // The store's pass and its toast are the whole answer; the editor shows nothing further.
    connect(runNow, &QAbstractButton::clicked, this, [this] { m_store.featureEngine().runRulesNow(); });
    auto *addRule = new SettingsButton(QStringLiteral("Add rule"), SettingsButton::Look::bordered, this);
    addRule->setObjectName(QStringLiteral("addRule"));
    addRule->setSymbol(QStringLiteral("plus"));
    addRule->setLabelFont(systemFont(11, QFont::Normal));
    addRule->setVerticalPadding(3);
    connect(addRule, &QAbstractButton::clicked, this, [this] { m_store.featureEngine().addRule(newRule()); });
    header->addWidget(runNow, 0, Qt::AlignVCenter);
    header->addWidget(addRule, 0, Qt::AlignVCenter);
    m_runNow = runNow;
    m_addRule = addRule;
    column->addLayout(header);

    m_empty = textLabel(QStringLiteral("No rules yet."), systemFont(12, QFont::Normal), palette.muted, this);
    m_empty->setObjectName(QStringLiteral("noRules"));
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(14);
    column->addLayout(m_cards);

    refreshCards(true);
    connect(&m_store, &MailState::featureDataChanged, this, [this] { refreshCards(false); });
    connect(&m_store, &MailState::bucketCategoriesChanged, this, [this] { refreshCards(true); });
}

QList<QWidget *> RulesEditorView::cards() const
{
    QList<QWidget *> shown;
    for (int i = 0; i < m_cards->count(); ++i)
        if (QWidget *card = m_cards->itemAt(i)->widget())
            shown.append(card);
    return shown;
}

void RulesEditorView::refreshCards(bool force)
{
    const QList<MailRule> &rules = m_store.mailRules();
    QList<QUuid> ids;
    ids.reserve(rules.size());
    for (const MailRule &rule : rules)
        ids.append(rule.id);
    m_runNow->setEnabled(!rules.isEmpty());
    m_empty->setVisible(rules.isEmpty());
    if (!force && ids == m_shownIds)
        return;
    m_shownIds = ids;
    // The click that removed a rule may still be running inside its card.
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (QWidget *card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        delete item;
    }
    const QList<BucketOption> options = bucketOptions(m_store.bucketCategories());
    for (const MailRule &rule : rules)
        m_cards->addWidget(makeCard(rule, options));
}

template <typename Edit>
void RulesEditorView::edit(const QUuid &ruleId, Edit change)
{
    for (const MailRule &current : m_store.mailRules()) {
        if (current.id != ruleId)
            continue;
        MailRule edited = current;
        change(edited);
        m_store.featureEngine().updateRule(edited);
        return;
    }
}

QWidget *RulesEditorView::makeCard(const MailRule &rule, const QList<BucketOption> &options)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const QUuid id = rule.id;
    auto *card = new RuleCard(id, this);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(10);

    auto *first = cardRow(-1);
    auto *enabled = new QCheckBox(card);
    enabled->setObjectName(QStringLiteral("ruleEnabled"));
    enabled->setAccessibleName(QStringLiteral("Enabled"));
    enabled->setChecked(rule.enabled);
    connect(enabled, &QCheckBox::toggled, this, [this, id](bool on) { edit(id, [on](MailRule &r) { r.enabled = on; }); });
    auto *name = new QLineEdit(rule.name, card);
    name->setObjectName(QStringLiteral("ruleName"));
    name->setPlaceholderText(QStringLiteral("Rule name"));
    connect(name, &QLineEdit::textEdited, this,
            [this, id](const QString &text) { edit(id, [&text](MailRule &r) { r.name = text; }); });
    auto *trash = new SettingsDeleteButton(QStringLiteral("deleteRule"), card);
    connect(trash, &QAbstractButton::clicked, this, [this, id] { m_store.featureEngine().removeRule(id); });
    first->addWidget(enabled);
    first->addWidget(name, 1);
    first->addWidget(trash);
    rows->addLayout(first);

    auto *second = cardRow(8);
    auto *field = new QComboBox(card);
    field->setObjectName(QStringLiteral("ruleField"));
    field->setAccessibleName(QStringLiteral("Field"));
    for (const RuleField choice : allCases<RuleField>())
        field->addItem(label(choice), QVariant::fromValue(static_cast<int>(choice)));
    field->setCurrentIndex(static_cast<int>(rule.field));
    field->setFixedWidth(90);
    connect(field, &QComboBox::activated, this, [this, id, field](int index) {
        const auto chosen = static_cast<RuleField>(field->itemData(index).toInt());
        edit(id, [chosen](MailRule &r) { r.field = chosen; });
    });
    auto *op = new QComboBox(card);
    op->setObjectName(QStringLiteral("ruleOp"));
    op->setAccessibleName(QStringLiteral("Operator"));
    for (const RuleOp choice : allCases<RuleOp>())
        op->addItem(label(choice), QVariant::fromValue(static_cast<int>(choice)));
    op->setCurrentIndex(static_cast<int>(rule.op));
    op->setFixedWidth(100);
    connect(op, &QComboBox::activated, this, [this, id, op](int index) {
        const auto chosen = static_cast<RuleOp>(op->itemData(index).toInt());
        edit(id, [chosen](MailRule &r) { r.op = chosen; });
    });
    auto *value = new QLineEdit(rule.value, card);
    value->setObjectName(QStringLiteral("ruleValue"));
    value->setPlaceholderText(QStringLiteral("value"));
    connect(value, &QLineEdit::textEdited, this,
            [this, id](const QString &text) { edit(id, [&text](MailRule &r) { r.value = text; }); });
    second->addWidget(field);
    second->addWidget(op);
    second->addWidget(value, 1);
    rows->addLayout(second);

    auto *third = cardRow(14);
    const auto toggle = [&](const QString &title, const char *objectName, bool on, bool MailRule::*flag) {
        auto *box = new QCheckBox(title, card);
        box->setObjectName(QString::fromLatin1(objectName));
        box->setFont(systemFont(12, QFont::Normal));
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this, [this, id, flag](bool checked) {
            edit(id, [flag, checked](MailRule &r) { r.*flag = checked; });
        });
        third->addWidget(box);
    };
    toggle(QStringLiteral("Mark read"), "ruleMarkRead", rule.markRead, &MailRule::markRead);
    toggle(QStringLiteral("Star"), "ruleStar", rule.star, &MailRule::star);
    toggle(QStringLiteral("Archive"), "ruleArchive", rule.archive, &MailRule::archive);
    third->addStretch(1);
    rows->addLayout(third);

    if (!options.isEmpty()) {
        auto *fourth = cardRow(8);
        fourth->addWidget(textLabel(QStringLiteral("Move to bucket"), systemFont(12, QFont::Normal), palette.text, card));
        auto *bucket = new QComboBox(card);
        bucket->setObjectName(QStringLiteral("ruleBucket"));
        bucket->setAccessibleName(QStringLiteral("Move to bucket"));
        bucket->addItem(QStringLiteral("None"), QVariant());
        for (const BucketOption &option : options)
            bucket->addItem(option.name, option.id);
        // A sub-bucket that is gone keeps its id in the rule, and the menu names no entry for it.
        int current = 0;
        if (rule.bucketSubId)
            current = bucket->findData(*rule.bucketSubId);
        bucket->setCurrentIndex(current);
        connect(bucket, &QComboBox::activated, this, [this, id, bucket](int index) {
            const QVariant data = bucket->itemData(index);
            const std::optional<QUuid> chosen = data.isValid() ? std::optional(data.toUuid()) : std::nullopt;
            edit(id, [&chosen](MailRule &r) { r.bucketSubId = chosen; });
        });
        fourth->addWidget(bucket);
        fourth->addStretch(1);
        rows->addLayout(fourth);
    }
    return card;
}

} // namespace tavix
