/*
 * Three tables and one plain test pin down how server mailboxes are matched to the app's folders.
 * Small helpers turn short literals into mailbox lists, each table row carries its inputs together
 * with the expected answer, and one parameterised test body per table makes the call and compares.
 * The pairing table maps a whole list at once, the name table asks about a single folder, and the
 * UID table reads the number at the end of a message id. Rows share no state, so they can run in
 * any order.
 */
#include "core/imap/MailboxRoles.h"

#include <gmock/gmock.h>

namespace mailbox_roles_test {

using namespace tavix;
using testing::ElementsAreArray;
using testing::Optional;

namespace {

// Each mailbox gets an empty attribute list, so in rows built with this helper the name alone can
// decide the pairing.
QList<ListedMailbox> listed(std::initializer_list<const char *> names)
{
    QList<ListedMailbox> mailboxes;
    for (const char *name : names)
        mailboxes.append({QString::fromUtf8(name), {}});
    return mailboxes;
}

ListedMailbox special(const char *name, const char *attribute)
{
    // The wanted attribute comes second, after one that says nothing about the role, so a lookup
    // reading just the first attribute would fail these rows.
    return {QString::fromUtf8(name), {QStringLiteral("\\HasNoChildren"), QString::fromUtf8(attribute)}};
}

struct PairingCase {
    const char *name;
    QList<ListedMailbox> mailboxes;
    MailProvider provider;
    // Order counts: rows give the pairings as inbox, sent, drafts, trash, archive, whatever order
    // the server listed them in.
    QList<MailboxPairing> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name when a
// test fails, instead of the struct's raw bytes. It has to stay in the same namespace as
// PairingCase to be found.
void PrintTo(const PairingCase &c, std::ostream *os)
{
    *os << c.name;
}

MailboxPairing pair(const char *mailbox, MailFolder folder)
{
    return {QString::fromUtf8(mailbox), folder};
}

class MailboxPairingTable : public testing::TestWithParam<PairingCase> {};

} // namespace

TEST_P(MailboxPairingTable, PairsFoldersInFolderOrder)
{
    const PairingCase &c = GetParam();
    // The matcher compares length as well as position, so a surplus pairing fails just as a
    // missing one does.
    EXPECT_THAT(MailboxRoles::mapMailboxes(c.mailboxes, c.provider), ElementsAreArray(c.expected));
}

// "Sent" wins although "Sent Items" is listed before it, so candidate names are tried in their own
// order. Of two names that differ only in case, the first listed wins. Names outrank attributes: a
// plain "Trash" beats "Deleted Messages" marked \Trash. Gmail gets no archive pairing, neither
// from "[Gmail]/All Mail" nor from an \Archive attribute, while "All Mail" at another provider is
// the archive. A mailbox marked \Junk is left unpaired.
INSTANTIATE_TEST_SUITE_P(
    Table, MailboxPairingTable,
    testing::Values(
        PairingCase{"candidateOrderBeatsListOrder", listed({"Sent Items", "Sent"}), MailProvider::custom,
                    {pair("Sent", MailFolder::sent)}},
        PairingCase{"withoutSent",
                    listed({"Archive", "Trash", "Drafts", "INBOX"}),
                    MailProvider::custom,
                    {pair("INBOX", MailFolder::inbox), pair("Drafts", MailFolder::drafts),
                     pair("Trash", MailFolder::trash), pair("Archive", MailFolder::archive)}},
        PairingCase{"gmailHasNoArchivePairing",
                    listed({"INBOX", "[Gmail]/Sent Mail", "[Gmail]/Drafts", "[Gmail]/Trash", "[Gmail]/All Mail"}),
                    MailProvider::gmail,
                    {pair("INBOX", MailFolder::inbox), pair("[Gmail]/Sent Mail", MailFolder::sent),
                     pair("[Gmail]/Drafts", MailFolder::drafts), pair("[Gmail]/Trash", MailFolder::trash)}},
        PairingCase{"gmailNameFirstEvenForOthers", listed({"Sent", "[Gmail]/Sent Mail"}), MailProvider::outlook,
                    {pair("[Gmail]/Sent Mail", MailFolder::sent)}},
        PairingCase{"allMailIsArchiveElsewhere", listed({"INBOX", "All Mail"}), MailProvider::icloud,
                    {pair("INBOX", MailFolder::inbox), pair("All Mail", MailFolder::archive)}},
        PairingCase{"serverSpellingKept", listed({"inbox", "sent items", "TRASH"}), MailProvider::custom,
                    {pair("inbox", MailFolder::inbox), pair("sent items", MailFolder::sent),
                     pair("TRASH", MailFolder::trash)}},
        PairingCase{"firstOfCaseTwinsWins", listed({"trash", "Trash"}), MailProvider::custom,
                    {pair("trash", MailFolder::trash)}},
        PairingCase{"otherDelimitersAndPrefixesNotRecognised",
                    listed({"INBOX/Sent", "[Google Mail]/Sent Mail", " Sent", "Sent "}), MailProvider::custom, {}},
        PairingCase{"dottedChildrenOfInbox", listed({"INBOX", "INBOX.Sent", "INBOX.Drafts", "INBOX.Trash"}),
                    MailProvider::custom,
                    {pair("INBOX", MailFolder::inbox), pair("INBOX.Sent", MailFolder::sent),
                     pair("INBOX.Drafts", MailFolder::drafts), pair("INBOX.Trash", MailFolder::trash)}},
        PairingCase{"emptyList", {}, MailProvider::custom, {}},
        // A localised server: no candidate name is listed, the special-use attributes decide.
        PairingCase{"specialUseWhenNoNameMatches",
                    {{QStringLiteral("INBOX"), {}}, special("Gesendet", "\\Sent"), special("Entw\u00fcrfe", "\\Drafts"),
                     special("Papierkorb", "\\Trash"), special("Archiv", "\\Archive"), special("Spam", "\\Junk")},
                    MailProvider::custom,
                    {pair("INBOX", MailFolder::inbox), pair("Gesendet", MailFolder::sent),
                     pair("Entw\u00fcrfe", MailFolder::drafts), pair("Papierkorb", MailFolder::trash),
                     pair("Archiv", MailFolder::archive)}},
        PairingCase{"nameTableBeatsSpecialUse",
                    {special("Deleted Messages", "\\Trash"), {QStringLiteral("Trash"), {}}}, MailProvider::icloud,
                    {pair("Trash", MailFolder::trash)}},
        PairingCase{"specialUseAttributeIgnoresCase", {special("Elementos enviados", "\\SENT")}, MailProvider::custom,
                    {pair("Elementos enviados", MailFolder::sent)}},
        PairingCase{"gmailArchiveNeverFromSpecialUse", {special("Alle", "\\Archive")}, MailProvider::gmail, {}}));

namespace {

struct NameCase {
    const char *name;
    QList<ListedMailbox> mailboxes;
    MailProvider provider;
    MailFolder folder;
    // Empty means that the folder has no mailbox on the server, which differs from a fallback name
    // given for a mailbox that was not listed.
    std::optional<QString> expected;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class MailboxNameTable : public testing::TestWithParam<NameCase> {};

} // namespace

TEST_P(MailboxNameTable, NamesTheFoldersMailbox)
{
    const NameCase &c = GetParam();
    // The folder comes first and the mailbox list last here, while mapMailboxes takes the list
    // first.
    EXPECT_EQ(MailboxRoles::mailboxName(c.folder, c.provider, c.mailboxes), c.expected);
}

// Two answers do not need a listing: the inbox falls back to "INBOX", and Gmail's archive to
// "[Gmail]/All Mail", although mapMailboxes never pairs that one. Trash has no such fallback and
// stays empty. A listed spelling such as "inbox" is returned as the server wrote it. Starred,
// mindful and people have no mailbox even when one of that very name is listed.
INSTANTIATE_TEST_SUITE_P(
    Table, MailboxNameTable,
    testing::Values(
        NameCase{"sentMissing", listed({"INBOX", "Drafts", "Trash", "Archive"}), MailProvider::custom, MailFolder::sent,
                 std::nullopt},
        NameCase{"gmailArchiveUnlisted", listed({"INBOX"}), MailProvider::gmail, MailFolder::archive,
                 QStringLiteral("[Gmail]/All Mail")},
        NameCase{"emptyListInbox", {}, MailProvider::custom, MailFolder::inbox, QStringLiteral("INBOX")},
        NameCase{"emptyListGmailArchive", {}, MailProvider::gmail, MailFolder::archive, QStringLiteral("[Gmail]/All Mail")},
        NameCase{"emptyListTrash", {}, MailProvider::custom, MailFolder::trash, std::nullopt},
        NameCase{"lowerCaseInbox", listed({"inbox"}), MailProvider::custom, MailFolder::inbox, QStringLiteral("inbox")},
        NameCase{"starred", listed({"Starred", "INBOX"}), MailProvider::custom, MailFolder::starred, std::nullopt},
        NameCase{"mindful", listed({"mindful"}), MailProvider::custom, MailFolder::mindful, std::nullopt},
        NameCase{"people", listed({"People"}), MailProvider::gmail, MailFolder::people, std::nullopt},
        NameCase{"specialUseTrash", {special("Deleted Messages", "\\Trash")}, MailProvider::icloud, MailFolder::trash,
                 QStringLiteral("Deleted Messages")}));

namespace {

struct UidCase {
    const char *id;
    std::optional<qint64> uid;
};

class UidFromMessageIdTable : public testing::TestWithParam<UidCase> {};

} // namespace

TEST_P(UidFromMessageIdTable, ReadsTheLastPiece)
{
    // UidCase has no PrintTo, so the id is added to the message to show which row failed.
    EXPECT_EQ(MailboxRoles::uidFromMessageId(QString::fromUtf8(GetParam().id)), GetParam().uid) << GetParam().id;
}

// Empty pieces are skipped before the last one is read: "a::-7::" gives -7, and an id ending in
// "inbox:" fails because "inbox" is not a number. The whole piece must be numeric, so "12a" gives
// nothing rather than 12. The twenty-digit row exceeds the qint64 maximum of 9223372036854775807
// and also gives nothing, not a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Table, UidFromMessageIdTable,
    testing::Values(UidCase{"6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:4711", 4711},
                    UidCase{"6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:", std::nullopt}, // last piece is the folder
                    UidCase{"42", 42}, UidCase{"a::-7::", -7}, UidCase{"", std::nullopt}, UidCase{":::", std::nullopt},
                    UidCase{"x:inbox:12a", std::nullopt}, UidCase{"mindful-6F1B2C3D", std::nullopt},
                    UidCase{"x:inbox:99999999999999999999", std::nullopt}));

// Case is the one difference allowed: a trailing space or a parent path makes it another mailbox.
TEST(MailboxRoles, MatchesWholeNamesIgnoringCaseOnly)
{
    EXPECT_TRUE(MailboxRoles::mailboxMatches(u"SENT ITEMS", u"Sent Items"));
    EXPECT_FALSE(MailboxRoles::mailboxMatches(u"Sent ", u"Sent"));
    EXPECT_FALSE(MailboxRoles::mailboxMatches(u"INBOX/Sent", u"Sent"));
}

} // namespace mailbox_roles_test
