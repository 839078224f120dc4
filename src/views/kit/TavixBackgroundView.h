#pragma once

// The backdrop of the main window, behind both shells and the first-run flow.

#include "core/model/AppAppearance.h"

#include <QWidget>

namespace tavix {

// The gradient behind the main window's content; two soft circles on top when light.
class TavixBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit TavixBackgroundView(QWidget *parent = nullptr);
    void setAppearance(AppAppearance appearance);
    AppAppearance appearance() const { return m_appearance; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppAppearance m_appearance = AppAppearance::dark;
};

} // namespace tavix
