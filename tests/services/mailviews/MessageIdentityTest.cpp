/*
 * Checks how several copies of one mail are merged into the single copy that is kept. A plain
 * merge written out here serves as the reference, and MessageIdentity::dedupe has to return the
 * same positions for a varied mailbox, for parts and reorderings of it, and for a list of 7,200
 * messages. Because the reference relies on MessageIdentity::text and copyRank itself, the last
 * test also states the kept positions by hand. Positions index the message array throughout, so
 * each comparison must use the array the positions were made for.
 */
#include "services/mailviews/MessageIdentity.h"

#include <gmock/gmock.h>

#include <QHash>

#include <algorithm>
#include <numeric>

namespace message_identity_test {

using namespace tavix;

namespace {

// The plain merge: identities told apart by their whole texts.
QList<qsizetype> plainDedupe(const QList<MailMessage> &messages, const QList<qsizetype> &positions)
{
    // Maps an identity to its slot in kept, not to a message position, so a better copy met later
    // can take over the slot of the earlier one.
    QHash<QString, qsizetype> slotOf;
    QList<qsizetype> kept;
    for (const qsizetype position : positions) {
        const QString identity = MessageIdentity::text(messages[position]);
        const auto slot = slotOf.constFind(identity);
        if (slot == slotOf.cend()) {
            slotOf.insert(identity, kept.size());
            kept.append(position);
        } else if (MessageIdentity::copyRank(messages[position].folder)
                   > MessageIdentity::copyRank(messages[kept[*slot]].folder)) {
            // Reached only for a strictly higher rank, so of two copies with equal rank the one
            // met first stays.
            kept[*slot] = position;
        }
    }
    // A replacement can leave a late position in an early slot: an archive copy at 0 replaced by
    // an inbox copy at 2, with another mail at 1, gives 2, 1. Sorting brings back array order,
    // whatever order the positions came in.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// The optional keeps a missing Message-ID apart from one that is present but empty, as the mailbox
// below needs both.
MailMessage mailCopy(const char *id, MailFolder folder, std::optional<QString> messageId, const QString &from,
                 const QString &subject, double seconds)
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.folder = folder;
    m.internetMessageId = std::move(messageId);
    m.fromEmail = from;
    m.subject = subject;
    m.date = Date::fromReferenceSeconds(seconds);
    return m;
}

// Copies that agree only once cased, trimmed or cut to whole seconds, ones that only look alike,
// Message-IDs outside ASCII (the Kelvin sign lower-cases to "k"), and texts holding the "|" that
// joins the parts.
QList<MailMessage> variedMailbox()
{
    using F = MailFolder;
    const QString carol = QStringLiteral("carol@example.org");
    return {
        mailCopy("1", F::archive, QStringLiteral("<A@x>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("2", F::inbox, QStringLiteral("  <a@X> "), carol, QStringLiteral("Hi"), 100),
        mailCopy("3", F::trash, QStringLiteral("<a@x>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("4", F::sent, QStringLiteral("<\u212A@x>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("5", F::drafts, QStringLiteral("<k@x>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("6", F::archive, QStringLiteral("<\u00C9t\u00E9@x>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("7", F::inbox, QStringLiteral("<\u00E9T\u00C9@X>"), carol, QStringLiteral("Hi"), 100),
        mailCopy("8", F::archive, std::nullopt, QStringLiteral("Carol@Example.org"), QStringLiteral(" Lunch "), 200.2),
        mailCopy("9", F::inbox, QStringLiteral("   "), carol, QStringLiteral("lunch"), 200.9),
        mailCopy("10", F::sent, std::nullopt, carol, QStringLiteral("lunch"), 201.0),
        mailCopy("11", F::archive, std::nullopt, QStringLiteral("a|b"), QStringLiteral("c"), 300),
        mailCopy("12", F::inbox, std::nullopt, QStringLiteral("a"), QStringLiteral("b|c"), 300),
        mailCopy("13", F::sent, std::nullopt, carol, QStringLiteral("Before 1970"), -978307205.5),
        mailCopy("14", F::inbox, std::nullopt, carol, QStringLiteral("before 1970"), -978307205.1),
        mailCopy("15", F::archive, std::nullopt, QStringLiteral("Zo\u00EB@Example.org"), QStringLiteral("\u00C9t\u00E9"), 400),
        mailCopy("16", F::inbox, std::nullopt, QStringLiteral("zo\u00CB@example.org"), QStringLiteral("\u00E9t\u00E9"), 400),
        mailCopy("17", F::inbox, QString(), carol, QString(), 0),
        mailCopy("18", F::archive, std::nullopt, carol, QString(), 0.5),
    };
}

struct DedupeCase {
    const char *name;
    QList<qsizetype> positions;
};

class MessageIdentityDedupe : public testing::TestWithParam<DedupeCase> {};

TEST_P(MessageIdentityDedupe, KeepsWhatThePlainMergeKeeps)
{
    const QList<MailMessage> messages = variedMailbox();
    const auto rank = [](const MailMessage &m) { return MessageIdentity::copyRank(m.folder); };
    EXPECT_EQ(MessageIdentity::dedupe(messages, GetParam().positions, rank),
              plainDedupe(messages, GetParam().positions));
}

QList<qsizetype> allPositions()
{
    // Round brackets make a list of that length for iota to fill. Braces would make a list of one
    // element holding the size.
    QList<qsizetype> all(variedMailbox().size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    return all;
}

// Takes its own copy, so the caller's list keeps its order.
QList<qsizetype> reversed(QList<qsizetype> positions)
{
    std::reverse(positions.begin(), positions.end());
    return positions;
}

// The reversed list shows that the answer does not follow the input order. The partial list leaves
// out the inbox copy at position 1, so the archive and trash copies at 0 and 2 have to settle that
// mail between them.
INSTANTIATE_TEST_SUITE_P(Mailboxes, MessageIdentityDedupe,
                         testing::Values(DedupeCase{"all", allPositions()},
                                         DedupeCase{"reversed", reversed(allPositions())},
                                         DedupeCase{"some", {0, 2, 3, 7, 11, 12, 13, 17}},
                                         DedupeCase{"none", {}}),
                         [](const testing::TestParamInfo<DedupeCase> &info) { return std::string(info.param.name); });

// Long enough for the identities to be worked out on several threads: the varied mailbox again
// and again, each round a day apart, so rounds never merge with one another.
TEST(MessageIdentityDedupe, ALongListKeepsWhatThePlainMergeKeeps)
{
    QList<MailMessage> messages;
    for (int round = 0; round < 400; ++round) {
        for (MailMessage m : variedMailbox()) {
            m.id += QStringLiteral("/%1").arg(round);
            // In round 7 "<a@x>" becomes "<a7@x>", which keeps the rounds apart for mail with a
            // Message-ID. Blank ones must stay blank, as they test the fallback to sender, subject
            // and date.
            if (m.internetMessageId && !m.internetMessageId->trimmed().isEmpty())
                m.internetMessageId = m.internetMessageId->replace(u'@', QStringLiteral("%1@").arg(round));
            // Mail without a usable Message-ID is kept apart by this shift alone.
            m.date = m.date.addingSeconds(86400.0 * round);
            messages.append(m);
        }
    }
    QList<qsizetype> positions(messages.size());
    std::iota(positions.begin(), positions.end(), qsizetype(0));
    const auto rank = [](const MailMessage &m) { return MessageIdentity::copyRank(m.folder); };
    const QList<qsizetype> kept = MessageIdentity::dedupe(messages, positions, rank);
    EXPECT_EQ(kept, plainDedupe(messages, positions));
    // Each round of 18 messages comes down to 9 mails, so 3,600 remain. This also catches an error
    // that both merges might share.
    EXPECT_EQ(kept.size(), 400 * 9);
}

TEST(MessageIdentityDedupe, MergesWhatTheTextsCallOneMail)
{
    const QList<MailMessage> messages = variedMailbox();
    const auto rank = [](const MailMessage &m) { return MessageIdentity::copyRank(m.folder); };
    // "1"-"3" are one mail (Inbox wins), "4"-"5" one (Sent wins), "6"-"7" one, "8"-"9" one with
    // "10" a second later apart; "11" and "12" share a text; "13" and "14" share a second cut
    // towards zero; "15"-"16" and "17"-"18" are one each.
    EXPECT_EQ(MessageIdentity::dedupe(messages, allPositions(), rank),
              (QList<qsizetype>{1, 3, 6, 8, 9, 11, 13, 15, 16}));
}

} // namespace

} // namespace message_identity_test
