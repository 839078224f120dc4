#pragma once

// Paints one row of the message list: the selection toggle, the selected/unread background, the
// row's content (avatar, party, markers, date, subject and preview in the comfortable, compact or
// title-only layout) and, on the row under the pointer, the strip of quick actions. It also answers
// which part of a row a point falls on, so the list can route a press without widgets per row.

#include "core/model/MailModels.h"
#include "core/model/MessageListDensity.h"
#include "services/base/FeatureSettings.h"
#include "theme/ThemePalette.h"

#include <QList>
#include <QRectF>
#include <QStyledItemDelegate>

#include <optional>

class QPainter;

namespace tavix {

class MailStore;
class MessageListModel;

// Where the parts of one row lie, from the row's rectangle and what it shows.
struct MessageRowGeometry {
    QRectF background;
    QRectF toggle;
    QRectF content;
    QList<QRectF> actionButtons; // one per quick action, while the strip shows
    double actionStripWidth = 0;

    // The row's layout sizes; the list's padding is outside the rectangle.
    static MessageRowGeometry of(const QRectF &row, bool titleOnly, qsizetype actionCount);
    // The height of a row, vertical spacing between rows included.
    static int rowHeight(MessageListDensity density, bool titleOnly);
    static double cornerRadius(bool titleOnly) { return titleOnly ? 8 : 10; }
};

// The part of a row under a point.
struct MessageRowHit {
    enum class Part { none, toggle, body, action, footer };
    Part part = Part::none;
    std::optional<QuickAction> action;
};

class MessageRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MessageRowDelegate(MailStore &store, MessageListModel &model, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Draws a read and an unread row of made-up mail out of sight, at the size of an item of the
    // list, so that the glyphs, row faces and symbols the first real rows need are ready.
    void prepareDrawing(const QRect &itemRect, const ThemePalette &palette, double devicePixelRatio) const;
    // The row the pointer is over, or -1; only that row draws its quick actions.
    void setHoveredRow(int row) { m_hoveredRow = row; }
    int hoveredRow() const { return m_hoveredRow; }
    // The quick actions a hovered row shows: none while they are switched off.
    static QList<QuickAction> shownActions();
    MessageRowHit hit(int row, const QRect &rowRect, const QPoint &point) const;
    // The tooltip of the row part under a point: the toggle's, a quick action's label, the
    // attachment clip's, or the whole recipient list of mail the user sent; empty elsewhere. `area`,
    // when given, is set to the part's rectangle.
    QString toolTip(int row, const QRect &itemRect, const QPoint &point, QRect *area = nullptr) const;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The rectangle a row draws in, inside its item rectangle (list padding and spacing removed).
    static QRectF rowRect(const QRect &itemRect, bool titleOnly);
    static QString actionSymbol(QuickAction action, const MailMessage &message);
    // The row's preview line, or a search excerpt when a search term matches outside the subject
    // and the preview.
    static QString rowPreview(MailStore &store, const MailMessage &message);

private:
    // Where the top line of a row's content puts its parts.
    struct RowTopLine {
        QPointF avatar;
        double left = 0;
        double right = 0;
        QRectF line;
        QRectF date;
        std::optional<QRectF> star; // title-only rows
        std::optional<QRectF> clip; // full rows
        std::optional<QRectF> vip;
        std::optional<QString> draftLabel;
        QRectF name;          // as wide as the name is drawn
        double nameRoom = 0;  // what the name may take before it is cut
    };
    RowTopLine layoutTopLine(const QRectF &content, const MailMessage &message, bool isSelected) const;
    void paintRow(QPainter &painter, const QRectF &row, const MailMessage &message, const ThemePalette &palette,
                  bool hovered) const;
    void paintContent(QPainter &painter, const QRectF &content, const MailMessage &message, const ThemePalette &palette,
                      bool isSelected) const;
    void paintFooter(QPainter &painter, const QRect &rect, const ThemePalette &palette) const;

    MailStore &m_store;
    MessageListModel &m_model;
    int m_hoveredRow = -1;
};

} // namespace tavix
