#pragma once

// The card at the head of an open message: the avatar in the account's colour, the sender, the
// addresses, the date and the button that copies every address. The single-message layout and
// each message of a conversation draw it, at their own sizes; a conversation adds a trailing
// column (a draft's own buttons) and an outline for the open message.

#include "core/model/MailModels.h"
#include "views/kit/DisplayControls.h"

#include <QWidget>

namespace tavix {

class MailStore;
struct ThemePalette;

class MessageHeaderCard : public TavixCard {
    Q_OBJECT
public:
    static constexpr int padding = 16;

    struct Metrics {
        double avatarDiameter = 52;
        double senderPoints = 16;
        double addressPoints = 13;
    };

    // `trailing`, when given, goes after the copy button and becomes the card's.
    MessageHeaderCard(MailStore &store, const MailMessage &message, Metrics metrics, QWidget *trailing,
                      QWidget *parent = nullptr);

    // About the height the card takes for the message at full width, from the fonts' line heights
    // alone and with each address line on one line: what a conversation sets aside for a card it
    // has not built yet.
    static int estimatedHeight(const MailMessage &message, Metrics metrics);

    // The accent outline that marks the open message of a conversation.
    void setHighlighted(bool highlighted);
    bool highlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
};

// The message's date in the reader's locale: the full date and the short time.
QString messageHeaderDate(Date date);
// The colour of the message's account among the accounts on show, else the accent.
QColor messageAccountColour(const MailStore &store, const QUuid &accountId, const ThemePalette &palette);

} // namespace tavix
