#pragma once

// The find-in-message controller.

#include <QObject>
#include <QPointer>
#include <optional>
#include <QTimer>
namespace tavix {
class MailWebView;
class OpenMessageFind : public QObject {
    Q_OBJECT
public:
    explicit OpenMessageFind(QObject *parent = nullptr);
    ~OpenMessageFind() override;
    bool presented() const;
    QString query() const;
    std::optional<bool> matchFound() const;
    int matchCount() const;
    int focusTick() const;
    QString statusText() const;
    void setQuery(const QString &query); // then queryChanged()
    void queryChanged();
    void present();
    void close();
    void next();
    void previous();
    void attach(MailWebView *webView);
    void notePageLoaded();

    // The position of the selected match among the engine's own matches (1-based; 0 for none).
    int activeMatch() const;
    MailWebView *attachedWebView() const;
    // The text for a script: `s` as a JSON string, which is a valid JavaScript string literal.
    static QString jsStringLiteral(const QString &s);
    // A script's numeric answer as a whole number; anything else (or out of range) gives 0.
    static int intFromJS(const QVariant &value);
Q_SIGNALS:
    void changed(); // any observable field changed

private:
    void search(bool restart, bool backwards);
    void findStep(int token, bool backwards, const QString &q);
    void countMatches(const QString &q, int token);
    void clearSelection();
    void setResult(std::optional<bool> found, int count);

    bool m_presented = false;
    QString m_query;
    std::optional<bool> m_matchFound;
    int m_matchCount = 0;
    int m_focusTick = 0;
    int m_activeMatch = 0;
    int m_generation = 0;
    QPointer<MailWebView> m_webView;
    QTimer m_debounce;
    QString m_debouncedQuery;
};
} // namespace tavix
