#pragma once

// The store's error text above the message list, in a box tinted with the danger colour. It hides
// itself 10 seconds after a text is first shown and can be dismissed at once; a different text
// shows it again with a fresh 10 seconds. Neither hiding touches the store's text.

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>

namespace tavix {

class InstantButton;

class SyncErrorBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds showFor{10};
    static constexpr int maximumBoxHeight = 96;
    static constexpr int maximumLines = 4;

    // `margins` surround the box and go with it when it hides.
    explicit SyncErrorBanner(QString message, QMargins margins = {}, QWidget *parent = nullptr);

    QString message() const { return m_message; }
    // A new text shows the box again and starts its 10 seconds over; the same text changes nothing.
    void setMessage(const QString &message);
    // Whether the box is drawn; a hidden banner takes no room.
    bool isShowing() const { return m_showing; }
    InstantButton *dismissButton() const { return m_dismiss; }
    // The lines of the text as drawn at the present width: at most four, the last cut short with
    // an ellipsis when the text goes on.
    QStringList shownLines() const;
    // The rounded box, in the banner's coordinates.
    QRect boxRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setShowing(bool showing);
    void startHiding();
    int textWidth(int bannerWidth) const;
    int boxHeight(int bannerWidth) const;
    static QCoro::Task<void> hideLater(QPointer<SyncErrorBanner> banner, std::uint64_t generation);

    QString m_message;
    bool m_showing = true;
    // Each text's hiding carries the number it started with; a newer text makes it stale.
    std::uint64_t m_generation = 0;
    InstantButton *m_dismiss;
};

} // namespace tavix
