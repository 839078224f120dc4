#pragma once

// A message body as the message array keeps it: UTF-8, which holds mail's mostly ASCII text in half
// the memory of a QString, and the bodies are most of the cached mail. It is used like the record's
// other optional texts (absent or a text) and reads as a QString where one is needed. A text UTF-8
// cannot hold (a lone surrogate, which the cache file keeps as an escape) is kept as UTF-16.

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
    QString toString() const;
    QString value_or(const QString &fallback) const { return m_present ? toString() : fallback; }
    std::optional<QString> toOptional() const;
    operator std::optional<QString>() const { return toOptional(); }

    // The text in UTF-8, empty when absent; shared, not converted, unless the text is kept as UTF-16.
    QByteArray utf8() const;
    // Absent or empty.
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // The length in UTF-16 units, as the QString would have it, counted without converting.
    qsizetype size() const;
    bool isAscii() const { return m_form == Form::ascii; }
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

    enum class Form : quint8 { ascii, utf8, utf16 };

    QByteArray m_bytes{};
    bool m_present = false;
    Form m_form = Form::ascii;
};

} // namespace tavix
