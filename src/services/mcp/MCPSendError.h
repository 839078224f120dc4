#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace tavix {

// A send for the local MCP server that could not start; the sentence goes to the client as the
// tool's error text.
class MCPSendError : public QException {
public:
    enum class Code { accountGone = 1, sendingNotAllowed = 2 };

    MCPSendError(Code code, QString sentence) : m_code(code), m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8()) {}

    static QString domain() { return QStringLiteral("TavixMailMCP"); }
    Code code() const { return m_code; }
    const QString &sentence() const { return m_sentence; }

    const char *what() const noexcept override { return m_what.constData(); }
    MCPSendError *clone() const override { return new MCPSendError(*this); }
    void raise() const override { throw *this; }

private:
    Code m_code;
    QString m_sentence;
    QByteArray m_what;
};

} // namespace tavix
