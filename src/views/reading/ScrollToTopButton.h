#pragma once

// The floating "Top" capsule that takes a scrolled message back to its start.

#include "views/kit/InstantButton.h"

#include <functional>

namespace tavix {

class ScrollToTopButton : public InstantButton {
    Q_OBJECT
public:
    explicit ScrollToTopButton(std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tavix
