#pragma once

// A layout that places its widgets left to right at their ideal sizes and wraps them onto further
// rows when the width runs out; rows are left-aligned and each widget is centred in its row. The last
// widget of a row that grows sideways fills the rest of that row.

#include <QLayout>
#include <QList>
#include <QSize>

#include <optional>

namespace tavix {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    struct Row {
        QList<int> indices;
        int width = 0;
        int height = 0;

        friend bool operator==(const Row &, const Row &) = default;
    };

    FlowLayout(int spacing, int lineSpacing, QWidget *parent = nullptr);
    ~FlowLayout() override;

    // Rows of the given ideal sizes; no width means no limit. A child fits when the row comes out
    // exactly as wide as the limit, and a child wider than the limit takes a row of its own.
    static QList<Row> computeRows(const QList<QSize> &sizes, int spacing, std::optional<int> maxWidth);
    // Rows' heights plus the line spacing between them; 0 without rows.
    static int totalHeight(const QList<Row> &rows, int lineSpacing);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    // The shown items and their ideal sizes, in child order.
    QList<QLayoutItem *> shownItems() const;
    static QList<QSize> idealSizes(const QList<QLayoutItem *> &items);

    QList<QLayoutItem *> m_items;
    int m_spacing;
    int m_lineSpacing;
};

} // namespace tavix
