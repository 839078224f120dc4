#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace tavix {

// A refusal of an MCP tool or of the store's MCP operations; its sentence becomes the text of an
// error result, never a JSON-RPC error.
class MCPToolError : public QException {
public:
    explicit MCPToolError(QString sentence) : m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8()) {}

    const QString &errorDescription() const { return m_sentence; }

    const char *what() const noexcept override { return m_what.constData(); }
    MCPToolError *clone() const override { return new MCPToolError(*this); }
    void raise() const override { throw *this; }

private:
    QString m_sentence;
    QByteArray m_what;
};

} // namespace tavix
