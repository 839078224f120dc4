#pragma once

// A message body as the message array keeps it: UTF-8, which holds mail's mostly ASCII text in half
// the memory of a QString, and the bodies are most of the cached mail. It is used like the record's
// other optional texts (absent or a text) and reads as a QString where one is needed. A lone
// surrogate becomes U+FFFD, as it would on its way to the cache file anyway.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringBuilder>
#include <QStringView>

#include <optional>

namespace tavix {

class MailBody {
public:
    MailBody() = default;
    MailBody(std::nullopt_t) {}
    MailBody(const QString &text) { assign(text); }
    MailBody(const std::optional<QString> &text)
    {
        if (text)
            assign(*text);
    }
    MailBody(const char *text) : MailBody(QString::fromUtf8(text)) {}
    template <typename A, typename B>
    MailBody(const QStringBuilder<A, B> &text) : MailBody(QString(text))
    {
    }

    bool has_value() const { return m_present; }
    explicit operator bool() const { return m_present; }
    // The text; an absent body reads as empty, so test presence first where it matters.
    QString operator*() const { return toString(); }
    QString toString() const { return QString::fromUtf8(m_utf8); }
    QString value_or(const QString &fallback) const { return m_present ? toString() : fallback; }
    std::optional<QString> toOptional() const;
    operator std::optional<QString>() const { return toOptional(); }

    // The bytes, empty when absent.
    const QByteArray &utf8() const { return m_utf8; }
    // Absent or empty.
    bool isEmpty() const { return m_utf8.isEmpty(); }
    // The length in UTF-16 units, as the QString would have it, counted without converting.
    qsizetype size() const;
    bool isAscii() const { return m_ascii; }
    void reset();
    // Equal as texts, an absent body as an empty one.
    bool sameTextAs(const MailBody &other) const;

    // Canonical equivalents are equal, as the record's QString fields compare.
    friend bool operator==(const MailBody &a, const MailBody &b);
    // Agrees with operator==: the canonical hash of the text, after a presence marker. A friend, so
    // that only a MailBody argument finds it, never a text that converts to one.
    friend size_t qHash(const MailBody &body, size_t seed = 0) { return body.hash(seed); }

private:
    size_t hash(size_t seed) const;
    void assign(const QString &text);

    QByteArray m_utf8{};
    bool m_present = false;
    bool m_ascii = true;
};

} // namespace tavix
