#pragma once

// The user's mail rules, kept as JSON data under "tavixmail.rules", and the ids of the inbox
// messages the rules have already handled, under "tavixmail.rulesProcessed" (at most 6000).
// Unset or undecodable values read as empty and are replaced by the next save. Main thread only.

#include "core/base/RawValueEnum.h"
#include "core/model/MailModels.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

enum class RuleField { sender, subject, recipient };

template <>
struct RawValues<RuleField> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<RuleField, QStringView>, 3> cases{{
        {RuleField::sender, u"sender"},
        {RuleField::subject, u"subject"},
        {RuleField::recipient, u"recipient"},
    }};
};

QString label(RuleField field);

enum class RuleOp { contains, equals };

template <>
struct RawValues<RuleOp> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<RuleOp, QStringView>, 2> cases{{
        {RuleOp::contains, u"contains"},
        {RuleOp::equals, u"equals"},
    }};
};

QString label(RuleOp op);

// The lower-cased texts the rules test in one message, each made the first time a rule asks, so a
// pass of many rules folds each message's texts once. The rules' actions never change them.
class RuleTestTexts {
public:
    explicit RuleTestTexts(const MailMessage &message) : m_message(message) {}
    const QString &field(RuleField field);
    const QString &senderAddress();

private:
    const MailMessage &m_message;
    std::optional<QString> m_sender, m_subject, m_recipient, m_senderAddress;
};

struct MailRule {
    QUuid id{};
    QString name{};
    RuleField field = RuleField::sender;
    RuleOp op = RuleOp::contains;
    QString value{};
    bool markRead = false;
    bool star = false;
    bool archive = false;
    std::optional<QUuid> bucketSubId{}; // file into this sub-bucket
    bool enabled = true;

    bool hasAction() const { return markRead || star || archive || bucketSubId.has_value(); }
    // Tests the sender (name and address; "equals" takes the address alone), the subject or the
    // To text, ignoring case, against the trimmed value; an empty value matches nothing.
    bool matches(const MailMessage &message) const;
    // The same test with the rule's folded value (`needle()`) and the message's texts made once.
    bool matches(const QString &needle, RuleTestTexts &texts) const;
    // The trimmed, lower-cased value the rule looks for; empty matches nothing.
    QString needle() const;

    QJsonObject toJson() const;
    static MailRule fromJson(const QJsonValue &value); // throws StoredFormError; nothing is defaulted

    friend bool operator==(const MailRule &a, const MailRule &b);
};

size_t qHash(const MailRule &rule, size_t seed = 0);

namespace RuleStore {

QList<MailRule> load();
void save(const QList<MailRule> &rules);

QSet<QString> processedIds();
// Stores at most 6000 ids; when there are more, ids in `preferred` (the messages still in the
// inbox) are kept first, so the rules do not run again on mail the user can still see.
void saveProcessed(const QSet<QString> &ids, const QSet<QString> &preferred = {});

inline constexpr qsizetype maximumProcessedIds = 6000;

} // namespace RuleStore
} // namespace tavix
