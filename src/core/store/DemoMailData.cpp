/*
 * Supplies the fixed content of demo mode: two accounts, six messages dated backwards from a given
 * moment, and one small PNG that serves both attachments. Ids hold it together: messages point to
 * their accounts by fixed UUIDs, and the image files are stored under the same message and
 * attachment ids that the message records carry. withoutDemoMail() uses the account ids to take
 * demo messages back out of a list. Only seedAttachmentsIfNeeded() writes to disk, through
 * AttachmentStore.
 */
#include "core/store/DemoMailData.h"

#include "core/store/AttachmentStore.h"
#include "platform/FileError.h"

#include <algorithm>

namespace tavix::DemoMailData {
namespace {

// These ids are constants, not generated, so demo messages built in one run are still recognised
// by withoutDemoMail() in another. Changing one would make messages kept under the old id look
// like real mail.
const QUuid workAccountId = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
const QUuid personalAccountId = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));
// Reserved example domains, so no made-up address can belong to a real person.
const QString workAddress = QStringLiteral("jordan.reyes@example.com");
const QString personalAddress = QStringLiteral("jordan.reyes@example.net");

// A plain 10 × 10 RGBA square, 78 bytes.
constexpr char imageBase64[] = "iVBORw0KGgoAAAANSUhEUgAAAAoAAAAKCAYAAACNMs+9AAAAFUlEQVR4nGOY0PTtPzGYYVQhfRUCACSiLsyysd2a"
                               "AAAAAElFTkSuQmCC";

// Both messages() and seedAttachmentsIfNeeded() build the attachment here, so the id that names
// the stored file is the same on both sides. Only the size differs: 95 in the message record, the
// decoded image's byte count when seeding.
MailAttachment roadmapAttachment(qint64 size)
{
    return MailAttachment{.id = QStringLiteral("demo-attach-1"),
                          .filename = QStringLiteral("Q2-roadmap-preview.png"),
                          .mimeType = QStringLiteral("image/png"),
                          .size = size,
                          .isInline = false,
                          .contentId = std::nullopt};
}

// The contentId must equal the name after "cid:" in the HTML body of demo-1b, otherwise the inline
// image has no part to refer to.
MailAttachment iconAttachment(qint64 size)
{
    return MailAttachment{.id = QStringLiteral("demo-inline-1"),
                          .filename = QStringLiteral("icon-preview.png"),
                          .mimeType = QStringLiteral("image/png"),
                          .size = size,
                          .isInline = true,
                          .contentId = QStringLiteral("demo-inline-icon")};
}

// The size the message records give; the stored files hold the image itself.
constexpr qint64 listedAttachmentSize = 95;

MailAccount demoAccount(const QUuid &id, const QString &email, const QString &name, qint64 colorIndex)
{
    return MailAccount::make({.id = id,
                              .email = email,
                              .displayName = name,
                              .provider = MailProvider::gmail,
                              .colorIndex = colorIndex,
                              .authMethod = MailAuthMethod::appPassword,
                              .incomingProtocol = MailIncomingProtocol::imap});
}

} // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. withoutDemoMail() relies on each call giving the same object, since it takes the
// begin and the end iterator from separate calls.
const QList<MailAccount> &accounts()
{
    static const QList<MailAccount> demoAccounts{
        demoAccount(workAccountId, workAddress, QStringLiteral("Work"), 0),
        demoAccount(personalAccountId, personalAddress, QStringLiteral("Personal"), 1),
    };
    return demoAccounts;
}

// A message counts as demo mail by its account id alone, so one with an unfamiliar message id is
// removed too when it belongs to a demo account. The list comes in by value, so the caller's own
// list keeps its messages.
QList<MailMessage> withoutDemoMail(QList<MailMessage> messages)
{
    const auto isDemo = [](const MailMessage &message) {
        return std::any_of(accounts().cbegin(), accounts().cend(),
                           [&](const MailAccount &account) { return account.id == message.accountId; });
    };
    // Asked first, so a list without demo mail is never detached and copied.
    if (std::any_of(messages.cbegin(), messages.cend(), isDemo))
        messages.removeIf(isDemo);
    return messages;
}

QList<MailMessage> messages()
{
    return messages(Date::now());
}

// Passing a fixed moment gives the same dates every time. The offsets are seconds before it: 1080
// is 18 minutes, 7200 is 2 hours and 108000 is 30 hours. They grow down the list, which therefore
// runs from newest to oldest.
QList<MailMessage> messages(Date now)
{
    const auto ago = [now](double seconds) { return now.addingSeconds(-seconds); };
    // Used twice in demo-3, as the whole preview and as the start of the body, so the two cannot
    // drift apart.
    const QString flightSentence = QStringLiteral(
        "Flight SA 418 on May 14 now departs at 7:55 AM from San Francisco International (SFO).");
    const QString ciPreview = QStringLiteral("All checks have passed for commit 8f3a2b on main.");
    QList<MailMessage> demo{
        MailMessage{
            .id = QStringLiteral("demo-1"),
            .accountId = workAccountId,
            .fromName = QStringLiteral("Priya Raman"),
            .fromEmail = QStringLiteral("priya.raman@example.com"),
            .to = workAddress,
            .subject = QStringLiteral("Q2 roadmap review — slides attached"),
            .preview = QStringLiteral(
                "Hi — I've attached the updated deck for Thursday's review. Can you skim sections 3–5?"),
            .bodyHTML = QStringLiteral("<p>Hi,</p><p>I've attached the updated deck for Thursday's review. Can you "
                                       "skim sections 3–5 before standup?</p><p>Thanks,<br>Priya</p>"),
            .bodyText = QStringLiteral("Hi,\n\nI've attached the updated deck for Thursday's review. Can you skim "
                                       "sections 3–5 before standup?\n\nThanks,\nPriya"),
            .date = ago(1080),
            .unread = true,
            .starred = true,
            .hasAttachments = true,
            .attachments = {roadmapAttachment(listedAttachmentSize)},
        },
        MailMessage{
            .id = QStringLiteral("demo-1b"),
            .accountId = personalAccountId,
            .fromName = QStringLiteral("Design Team"),
            .fromEmail = QStringLiteral("design@example.com"),
            .to = personalAddress,
            .subject = QStringLiteral("New app icon preview"),
            .preview = QStringLiteral("Here's the updated icon — let us know what you think."),
            .bodyHTML = QStringLiteral("<p>Here's the updated icon embedded below:</p>"
                                       "<p><img src=\"cid:demo-inline-icon\" alt=\"App icon preview\"></p>"),
            .bodyText = QStringLiteral("Here's the updated icon embedded below."),
            .date = ago(7200),
            .unread = true,
            .attachments = {iconAttachment(listedAttachmentSize)},
        },
        MailMessage{
            .id = QStringLiteral("demo-2"),
            .accountId = workAccountId,
            .fromName = QStringLiteral("Accounts Payable"),
            .fromEmail = QStringLiteral("payables@brightline.example.org"),
            .to = workAddress,
            .subject = QStringLiteral("Invoice #4821 — action needed by Friday"),
            .preview = QStringLiteral(
                "Your payment for March services is pending approval. Please confirm the PO number."),
            .bodyText = QStringLiteral("Your payment for March services is pending approval. Please confirm the PO "
                                       "number to avoid delays."),
            .date = ago(10800),
            .unread = true,
            .isUrgent = true,
        },
        MailMessage{
            .id = QStringLiteral("demo-3"),
            .accountId = personalAccountId,
            .fromName = QStringLiteral("Skyarc Airlines"),
            .fromEmail = QStringLiteral("no-reply@skyarc.example.org"),
            .to = personalAddress,
            .subject = QStringLiteral("Your flight itinerary has changed"),
            .preview = flightSentence,
            .bodyText = flightSentence + QStringLiteral(" Your seat assignment is unchanged."),
            .date = ago(28800),
        },
        MailMessage{
            .id = QStringLiteral("demo-4"),
            .accountId = personalAccountId,
            .fromName = QStringLiteral("Mom"),
            .fromEmail = QStringLiteral("linda.reyes@example.net"),
            .to = personalAddress,
            .subject = QStringLiteral("Dinner Sunday?"),
            .preview = QStringLiteral("Are you free this Sunday? Dad is making lasagna!"),
            .bodyText = QStringLiteral("Are you free this Sunday? Dad is making lasagna and we'd love to see you!"),
            .date = ago(93600),
            .unread = true,
        },
        MailMessage{
            .id = QStringLiteral("demo-5"),
            .accountId = workAccountId,
            .fromName = QStringLiteral("CodeHarbor"),
            .fromEmail = QStringLiteral("notifications@codeharbor.example.org"),
            .to = workAddress,
            .subject = QStringLiteral("[hollow-fen] CI passed on main"),
            .preview = ciPreview,
            .bodyText = ciPreview + QStringLiteral(" View the workflow run on CodeHarbor."),
            .date = ago(108000),
        },
    };
    // The bodies are all here: no server holds more of them, and a body counted as not loaded is
    // shown as one that failed to load.
    for (MailMessage &message : demo)
        message.bodyLoaded = true;
    return demo;
}

// With the abort option a damaged literal gives an empty array, not a partly decoded image;
// seedAttachmentsIfNeeded() tests for exactly that before it stores anything.
QByteArray imageData()
{
    return QByteArray::fromBase64(QByteArray(imageBase64), QByteArray::AbortOnBase64DecodingErrors);
}

// Can be called repeatedly: files that can be read are left alone, and one that was deleted is
// written again on the next call.
void seedAttachmentsIfNeeded()
{
    const QByteArray image = imageData();
    if (image.isEmpty())
        return;
    // The message ids repeat those in messages() and have to change together with them, because a
    // stored file is found by message id and attachment id.
    const QList<std::pair<QString, MailAttachment>> files{
        {QStringLiteral("demo-1"), roadmapAttachment(image.size())},
        {QStringLiteral("demo-1b"), iconAttachment(image.size())},
    };
    for (const auto &[messageId, attachment] : files) {
        // This reads the file instead of asking fileExists(), so a file that is present but
        // unreadable is written again.
        if (AttachmentStore::load(messageId, attachment.id))
            continue;
        // The try block sits inside the loop, so a failure with the first file still leaves the
        // second its turn.
        try {
            AttachmentStore::save(messageId, attachment, image);
        } catch (const FileError &) {
            // The reading pane then finds no bytes for this attachment; demo mode goes on.
        }
    }
}

} // namespace tavix::DemoMailData
