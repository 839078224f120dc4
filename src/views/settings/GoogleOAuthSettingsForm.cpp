#include "views/settings/GoogleOAuthSettingsForm.h"

#include "core/base/TextSemantics.h"
#include "core/oauth/OAuthProviderSettings.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace tavix {

namespace {

QLabel *oauthWrapped(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    QLabel *label = textLabel(text, font, colour, parent);
    label->setWordWrap(true);
    return label;
}

// A one-point line across the card.
class SetupDivider : public QWidget {
public:
    explicit SetupDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), ViewEnvironment::palette(this).border); }
};

} // namespace

GoogleOAuthSettingsForm::GoogleOAuthSettingsForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("googleOAuthForm"));
    const ThemePalette &palette = ViewEnvironment::palette(parent ? parent : this);
    const QFont caption = systemFont(11, QFont::Normal);
    const QFont caption2 = systemFont(10, QFont::Normal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    m_statusSymbol = new QLabel(this);
    m_statusSymbol->setObjectName(QStringLiteral("googleOAuthStatusSymbol"));
    m_status = oauthWrapped(QString(), systemFont(12, QFont::Normal), palette.subtext, this);
    m_status->setObjectName(QStringLiteral("googleOAuthStatus"));
    statusRow->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);
    column->addWidget(oauthWrapped(QStringLiteral("Sign-in access is controlled in Google Cloud Console (OAuth consent "
                                             "screen \u2192 Publishing status). In Testing mode only added test "
                                             "users can connect Gmail; publishing to Production opens it to "
                                             "everyone with no app update."),
                              caption2, palette.muted, this));

    if (!GoogleOAuth::hasEmbeddedSecret()) {
        column->addSpacing(2);
        column->addWidget(new SetupDivider(this));
        column->addSpacing(2);
        QFont heading = caption;
        heading.setWeight(QFont::DemiBold);
        column->addWidget(textLabel(QStringLiteral("Developer setup"), heading, palette.subtext, this));
        column->addWidget(textLabel(QStringLiteral("Client ID"), caption, palette.muted, this));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        QLabel *clientID = oauthWrapped(GoogleOAuth::clientID(), mono, palette.subtext, this);
        clientID->setObjectName(QStringLiteral("googleClientID"));
        clientID->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(clientID);
        column->addWidget(textLabel(QStringLiteral("Client Secret"), caption, palette.muted, this));
        // Starts empty even when a secret is stored: a stored secret is never put back on screen.
        m_secret = new QLineEdit(this);
        m_secret->setObjectName(QStringLiteral("googleClientSecret"));
        m_secret->setEchoMode(QLineEdit::Password);
        m_secret->setPlaceholderText(QStringLiteral("Paste Client Secret from Google Cloud Console"));
        column->addWidget(m_secret);
        column->addWidget(oauthWrapped(QStringLiteral("This copy of Tavix Mail carries no Google client secret. To sign in "
                                                 "with Google, paste the Client Secret of your own Google Cloud OAuth "
                                                 "client; it is kept in the system keychain."),
                                  caption2, palette.muted, this));
        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        auto *saveButton = new SettingsButton(QStringLiteral("Save Secret"), SettingsButton::Look::prominent, this);
        saveButton->setObjectName(QStringLiteral("saveClientSecret"));
        connect(saveButton, &QAbstractButton::clicked, this, &GoogleOAuthSettingsForm::save);
        auto *clearButton = new SettingsButton(QStringLiteral("Clear"), SettingsButton::Look::bordered, this);
        clearButton->setObjectName(QStringLiteral("clearClientSecret"));
        clearButton->setTextRole(&ThemePalette::danger);
        connect(clearButton, &QAbstractButton::clicked, this, &GoogleOAuthSettingsForm::clear);
        buttons->addWidget(saveButton, 0, Qt::AlignVCenter);
        buttons->addWidget(clearButton, 0, Qt::AlignVCenter);
        buttons->addStretch(1);
        column->addLayout(buttons);
        m_save = saveButton;
        m_clear = clearButton;
        m_note = textLabel(QString(), caption, palette.accent, this);
        m_note->setObjectName(QStringLiteral("clientSecretNote"));
        m_note->hide();
        column->addWidget(m_note);
    }
    showStatus();
}

QString GoogleOAuthSettingsForm::statusText() const
{
    return m_status->text();
}

void GoogleOAuthSettingsForm::showStatus()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    const bool usable = GoogleOAuth::hasUsableSecret();
    setSymbolPixmap(m_statusSymbol,
                    usable ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill"), 14,
                    usable ? palette.success : palette.danger);
    m_statusSymbol->setProperty("symbol", usable ? QStringLiteral("checkmark.seal.fill")
                                                 : QStringLiteral("exclamationmark.triangle.fill"));
    if (GoogleOAuth::hasEmbeddedSecret())
        m_status->setText(QStringLiteral("Google sign-in is configured for release (built-in credentials)."));
    else if (usable)
        m_status->setText(QStringLiteral("Google sign-in is configured (developer secret saved on this computer)."));
    else
        m_status->setText(QStringLiteral("Google sign-in needs a Client Secret to work."));
    if (m_clear)
        m_clear->setVisible(usable);
}

void GoogleOAuthSettingsForm::save()
{
    const QString typed = m_secret->text();
    GoogleOAuth::setClientSecret(typed);
    m_note->setText(text::trimmedWhitespaceAndNewlines(typed).isEmpty() ? QStringLiteral("Client secret cleared.")
                                                                        : QStringLiteral("Client secret saved."));
    m_note->show();
    showStatus();
}

void GoogleOAuthSettingsForm::clear()
{
    m_secret->clear();
    GoogleOAuth::setClientSecret(std::nullopt);
    m_note->setText(QStringLiteral("Client secret cleared."));
    m_note->show();
    showStatus();
}

} // namespace tavix
