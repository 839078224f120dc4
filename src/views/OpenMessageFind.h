/*
 * Declares the state object behind find in an open message. Changes go in through setQuery,
 * present and close; the argument-free changed signal then tells listeners to read the getters
 * again.
 */
#pragma once
#include <QObject>
#include <QPointer>
#include <optional>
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
Q_SIGNALS:
    void changed(); // any observable field changed
};
} // namespace tavix
