#include "views/reading/MessageHeaderCard.h"

#include "core/text/MomentText.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "theme/ThemePalette.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/reading/AddressLines.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tavix {

namespace {

QWidget *cardContent(MailStore &store, const MailMessage &message, const MessageHeaderCard::Metrics &metrics,
                     QWidget *trailing, const ThemePalette &palette)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(new AvatarView(initials(message), messageAccountColour(store, message.accountId, palette),
                                  metrics.avatarDiameter, content),
                   0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto *sender = textLabel(listTitle(message), systemFont(metrics.senderPoints, QFont::DemiBold), palette.text,
                             content);
    sender->setObjectName(QStringLiteral("senderLine"));
    lines->addWidget(sender);
    const QFont addressFont = systemFont(metrics.addressPoints, QFont::Normal);
    if (!message.fromEmail.isEmpty()) {
        auto *address = new EmailAddressText(store, message.fromEmail, message.fromName, message.accountId,
                                             addressFont, std::nullopt, content);
        address->setObjectName(QStringLiteral("senderAddress"));
        lines->addWidget(address, 0, Qt::AlignLeft);
    }
    if (!message.to.isEmpty()) {
        auto *to = new RecipientAddressLine(QStringLiteral("To"), message.to, addressFont, content);
        to->setObjectName(QStringLiteral("toLine"));
        lines->addWidget(to);
    }
    if (!message.cc.isEmpty()) {
        auto *cc = new RecipientAddressLine(QStringLiteral("Cc"), message.cc, addressFont, content);
        cc->setObjectName(QStringLiteral("ccLine"));
        lines->addWidget(cc);
    }
    auto *date = textLabel(messageHeaderDate(message.date), systemFont(12, QFont::Normal), palette.muted, content);
    date->setObjectName(QStringLiteral("dateLine"));
    lines->addWidget(date);
    row->addLayout(lines, 1);
    row->addSpacing(8);
    auto *copyAll = new CopyMessageAddressesButton(message.fromEmail, message.to, message.cc, content);
    copyAll->setObjectName(QStringLiteral("copyAddresses"));
    row->addWidget(copyAll, 0, Qt::AlignTop);
    if (trailing) {
        trailing->setParent(content);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    return content;
}

} // namespace

QString messageHeaderDate(Date date)
{
    return MomentText::completeDateShortTime(date);
}

QColor messageAccountColour(const MailStore &store, const QUuid &accountId, const ThemePalette &palette)
{
    const QList<MailAccount> &accounts = store.displayAccounts();
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == accountId; });
    return found == accounts.cend() ? palette.accent : ThemePalette::displayColor(found->color());
}

int MessageHeaderCard::estimatedHeight(const MailMessage &message, Metrics metrics)
{
    const int addressLine = QFontMetrics(systemFont(metrics.addressPoints, QFont::Normal)).height();
    int lines = QFontMetrics(systemFont(metrics.senderPoints, QFont::DemiBold)).height();
    for (const QString *shown : {&message.fromEmail, &message.to, &message.cc}) {
        if (!shown->isEmpty())
            lines += 4 + addressLine;
    }
    lines += 4 + QFontMetrics(systemFont(12, QFont::Normal)).height();
    return 2 * padding + std::max(lines, int(metrics.avatarDiameter));
}

MessageHeaderCard::MessageHeaderCard(MailStore &store, const MailMessage &message, Metrics metrics,
                                     QWidget *trailing, QWidget *parent)
    : TavixCard(cardContent(store, message, metrics, trailing, ViewEnvironment::palette(parent)), padding, parent)
{
    setObjectName(QStringLiteral("headerCard"));
}

void MessageHeaderCard::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void MessageHeaderCard::paintEvent(QPaintEvent *event)
{
    TavixCard::paintEvent(event);
    if (!m_highlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Inside the card's own shape, which leaves its lowest points to the shadow.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -3.75), 12, 12);
    painter.setPen(QPen(withOpacity(ViewEnvironment::palette(this).accent, 0.45), 1.5));
    painter.drawPath(outline);
}

} // namespace tavix
