/*
 * Declares the find strip, a widget constructed against one OpenMessageFind object.
 */
#pragma once
#include <QWidget>
namespace tavix {
class OpenMessageFind;
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(OpenMessageFind &find, QWidget *parent = nullptr);
    ~FindBar() override;
};
} // namespace tavix
