#include "views/settings/MCPPage.h"

#include "platform/FileError.h"
#include "platform/KeychainHelper.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/store/MailStore.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/InstantButton.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SettingsCardControls.h"
#include "views/settings/SettingsSection.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tavix {

std::chrono::milliseconds &MCPClipboard::lifetime()
{
    static std::chrono::milliseconds shown{60000};
    return shown;
}

namespace {

QString withPeriod(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

// Puts the text on the clipboard marked as a secret, and takes it off again after the lifetime
// when it is still what the clipboard holds.
void copySecret(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(MCPClipboard::secretHintType), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data);
    QTimer::singleShot(MCPClipboard::lifetime(), qApp, [text] {
        QClipboard *now = QApplication::clipboard();
        if (now->text() == text)
            now->clear();
    });
}

QFont monospaced(int points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    return font;
}

class MCPCard : public QWidget {
public:
    MCPCard(MailStore &store, QWidget *parent) : QWidget(parent), m_store(&store)
    {
        setObjectName(QStringLiteral("mcpCard"));
        const ThemePalette &palette = ViewEnvironment::palette(parent);
        auto *items = new QVBoxLayout(this);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(14);

        items->addWidget(settingsCaption(
            QStringLiteral("Lets Grok, Cursor, and other MCP clients read and draft mail in this running copy of Tavix "
                           "Mail. The server listens only on this computer (127.0.0.1) and requires a token."),
            11, this));
        m_enabled = settingsToggle(QStringLiteral("mcpEnabledToggle"), QStringLiteral("Enable MCP server"),
                                   FeatureSettings::mcpEnabled(), this);
        m_allowSend = settingsToggle(QStringLiteral("mcpAllowSendToggle"), QStringLiteral("Allow sending mail through MCP"),
                                     FeatureSettings::mcpAllowSend(), this);
        m_allowSend->setEnabled(m_enabled->isChecked());
        items->addWidget(m_enabled);
        items->addWidget(m_allowSend);

        QWidget *details = settingsColumn(this, 6);
        QVBoxLayout *detailItems = columnLayout(details);
        detailItems->addWidget(settingsText(QStringLiteral("Endpoint"), systemFont(12, QFont::DemiBold), palette.text, details));
        m_endpoint = settingsText(QString(), monospaced(12), palette.text, details);
        m_endpoint->setObjectName(QStringLiteral("mcpEndpoint"));
        m_endpoint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        detailItems->addWidget(m_endpoint);
        detailItems->addSpacing(4);
        detailItems->addWidget(settingsText(QStringLiteral("Token"), systemFont(12, QFont::DemiBold), palette.text, details));
        m_token = settingsText(QString(), monospaced(11), palette.text, details);
        m_token->setObjectName(QStringLiteral("mcpToken"));
        m_reveal = new SettingsButton(QStringLiteral("Show"), SettingsButton::Look::plain, details);
        m_reveal->setObjectName(QStringLiteral("mcpRevealToken"));
        m_reveal->setTextRole(&ThemePalette::accent);
        // The token cannot wrap, so its button goes under it: side by side they are wider than the
        // narrowest sheet's card.
        detailItems->addWidget(m_token);
        detailItems->addWidget(m_reveal, 0, Qt::AlignLeft);
        items->addWidget(details);

        // Each pair of buttons goes onto a second row where the card is too narrow for both.
        auto *copyRow = new FlowLayout(10, 8);
        auto *copyCursor = new SettingsButton(QStringLiteral("Copy Cursor config"), SettingsButton::Look::bordered, this);
        copyCursor->setObjectName(QStringLiteral("copyCursorConfig"));
        auto *copyHttp = new SettingsButton(QStringLiteral("Copy HTTP config"), SettingsButton::Look::bordered, this);
        copyHttp->setObjectName(QStringLiteral("copyHttpConfig"));
        copyRow->addWidget(copyCursor);
        copyRow->addWidget(copyHttp);
        items->addLayout(copyRow);
        auto *installRow = new FlowLayout(10, 8);
        auto *install = new SettingsButton(QStringLiteral("Install for Cursor / Grok"), SettingsButton::Look::bordered, this);
        install->setObjectName(QStringLiteral("installCursor"));
        auto *regenerate = new SettingsButton(QStringLiteral("Regenerate token"), SettingsButton::Look::bordered, this);
        regenerate->setObjectName(QStringLiteral("regenerateToken"));
        installRow->addWidget(install);
        installRow->addWidget(regenerate);
        items->addLayout(installRow);

        m_status = settingsText(QString(), systemFont(11, QFont::Normal), palette.accent, this);
        m_status->setObjectName(QStringLiteral("mcpStatus"));
        m_status->hide();
        items->addWidget(m_status);
        items->addWidget(settingsCaption(QStringLiteral("Tavix Mail must stay running. After installing, ask Grok something "
                                                        "like “what’s unread in Tavix Mail?”"),
                                         10, this));

        showDetails();

        connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { switchServer(on); });
        connect(m_allowSend, &QCheckBox::toggled, this, [](bool on) { FeatureSettings::setMcpAllowSend(on); });
        connect(m_reveal, &QAbstractButton::clicked, this, [this] {
            m_revealed = !m_revealed;
            showDetails();
        });
        connect(copyCursor, &QAbstractButton::clicked, this, [this] {
            copySecret(TavixMailMCP::cursorConfigJSON());
            setStatus(QStringLiteral("Copied stdio MCP config. Paste it into ~/.cursor/mcp.json (or use Install below)."));
            showDetails();
        });
        connect(copyHttp, &QAbstractButton::clicked, this, [this] {
            copySecret(TavixMailMCP::httpConfigJSON());
            setStatus(QStringLiteral("Copied HTTP MCP config."));
            showDetails();
        });
        connect(install, &QAbstractButton::clicked, this, [this] { installForCursor(); });
        connect(regenerate, &QAbstractButton::clicked, this, [this] { regenerateToken(); });
        // A server started or stopped elsewhere, or given its token once a keyring opened.
        connect(&server(), &TavixMailMCPHTTPServer::stateChanged, this, [this] { showDetails(); });
    }

private:
    static TavixMailMCPHTTPServer &server() { return TavixMailMCPHTTPServer::shared(); }

    void setStatus(const QString &text)
    {
        m_status->setText(text);
        m_status->show();
    }

    // Reading the token makes one when none was made yet.
    void showDetails()
    {
        const quint16 port = server().listeningPort();
        m_endpoint->setText(TavixMailMCP::httpURL(port != 0 ? port : TavixMailMCP::port));
        const std::optional<QString> token = FeatureSettings::mcpToken();
        m_reveal->setEnabled(token.has_value());
        if (!token) {
            m_token->setText(withPeriod(FeatureSettings::mcpTokenProblem().value_or(
                QStringLiteral("The MCP access token can't be read from the system keychain"))));
            m_token->setTextInteractionFlags(Qt::NoTextInteraction);
            return;
        }
        m_reveal->setText(m_revealed ? QStringLiteral("Hide") : QStringLiteral("Show"));
        m_reveal->setSymbol(m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
        m_token->setText(m_revealed ? *token : QString(token->size(), QChar(0x2022)));
        m_token->setTextInteractionFlags(m_revealed ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                    : Qt::NoTextInteraction);
    }

    void switchServer(bool on)
    {
        FeatureSettings::setMcpEnabled(on);
        m_allowSend->setEnabled(on);
        if (!m_store)
            return;
        TavixMailMCPHTTPServer &mcp = server();
        mcp.setBridge(&m_store->mcpBridge());
        if (!FeatureSettings::mcpEnabled()) {
            mcp.stop();
            setStatus(QStringLiteral("MCP server stopped."));
            showDetails();
            return;
        }
        mcp.start();
        showDetails();
        if (!mcp.isStarted()) {
            setStatus(QStringLiteral("The MCP server couldn't listen on ") + TavixMailMCP::httpURL()
                      + QStringLiteral(": ") + withPeriod(mcp.startProblem().value_or(QStringLiteral("the port is not free"))));
            return;
        }
        if (const std::optional<QString> problem = mcp.tokenProblem()) {
            setStatus(withPeriod(*problem));
            return;
        }
        setStatus(QStringLiteral("Listening on ") + TavixMailMCP::httpURL(mcp.listeningPort())
                  + QStringLiteral(". Keep Tavix Mail open while Grok is connected."));
    }

    void installForCursor()
    {
        try {
            const QString path = TavixMailMCP::installCursorMCP();
            setStatus(QStringLiteral("Wrote Tavix Mail into ") + path + QStringLiteral(". Restart Cursor (or Grok) to pick it up."));
        } catch (const FileError &error) {
            setStatus(QStringLiteral("Could not write ~/.cursor/mcp.json: ") + withPeriod(error.reason()));
        } catch (const KeychainError &error) {
            setStatus(QStringLiteral("Could not write ~/.cursor/mcp.json: ") + withPeriod(error.sentence()));
        }
        showDetails();
    }

    void regenerateToken()
    {
        try {
            FeatureSettings::setMcpToken(FeatureSettings::makeMcpToken());
        } catch (const KeychainError &error) {
            setStatus(QStringLiteral("The token was not replaced. ") + withPeriod(error.sentence()));
            return;
        }
        TavixMailMCP::writeDiscoveryFile();
        setStatus(QStringLiteral("New token saved. Re-install the Cursor config if Grok was already connected."));
        showDetails();
    }

    QPointer<MailStore> m_store;
    QCheckBox *m_enabled;
    QCheckBox *m_allowSend;
    QLabel *m_endpoint;
    QLabel *m_token;
    SettingsButton *m_reveal;
    QLabel *m_status;
    bool m_revealed = false;
};

} // namespace

void fillMCPSection(SettingsSection *section, MailStore &store)
{
    section->content()->addWidget(new MCPCard(store, section->card()));
}

} // namespace tavix
