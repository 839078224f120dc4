/*
 * Measures, paints and hit-tests the rows of the message list, and words their tooltips. Painting
 * and pointer handling share the same layout: rowRect trims the item, MessageRowGeometry::of
 * splits it into toggle, content and action buttons, and layoutTopLine places the parts of the
 * first text line, so a press or a tooltip finds what was drawn. Density, title-only mode and
 * selection are read from the store on each call and the mail from the model; the hovered row is
 * the delegate's own state and decides whether action buttons exist. Row height must stay in step
 * with the text heights the layout adds up.
 */
#include "views/list/MessageRowDelegate.h"

#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/EmojiText.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageRowBackground.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>

namespace tavix {

namespace {

// Sizes of the two full-row densities and the title-only row, in points.
struct RowSizes {
    double spacing;      // between avatar and text
    double hPadding;
    double vPadding;
    double avatar;
    double lineSpacing;  // between the lines of the text column
    double itemSpacing;  // between items of the top line
    double vipStar;
    double name;
    // Padding at each side of the URGENT text; layoutTopLine reserves it and paintContent draws
    // it, both as 2 * urgentH.
    double urgentH;
    double urgentV;
    double minGap;       // before the trailing items
    // Zero in title-only rows, where layoutTopLine never places a paperclip.
    double clip;
    double date;
    double subject;
    double preview;
};

constexpr RowSizes comfortableSizes{8, 10, 8, 38, 3, 6, 11, 14, 6, 2, 4, 11, 12, 14, 13};
constexpr RowSizes compactSizes{7, 8, 6, 32, 2, 6, 11, 13, 6, 2, 4, 10, 11, 12, 12};
// The zero subject, preview and clip sizes are not read: the title-only paths measure the name
// line alone and return before the lower lines are drawn.
constexpr RowSizes titleOnlySizes{8, 8, 3, 26, 0, 5, 10, 13, 5, 1, 0, 0, 11, 0, 0};

// Title-only wins over the density, so switching density leaves a title-only list as it is.
const RowSizes &sizesFor(MessageListDensity density, bool titleOnly)
{
    if (titleOnly)
        return titleOnlySizes;
    return density == MessageListDensity::compact ? compactSizes : comfortableSizes;
}

constexpr double listHPadding = 8;
// Width of the column left of the content as well as the side of the square that takes presses, so
// the target is much larger than the 16 point circle in it.
constexpr double toggleSize = 30;
constexpr double actionButton = 28;
constexpr double actionSpacing = 4;
constexpr double actionTrailing = 10;

// Used both for the row height and for placing the lines. Measuring in one place only with another
// font or weight would push the text out of the centre or out of the row.
double lineHeight(double size, int weight = QFont::Normal)
{
    return QFontMetricsF(systemFont(size, weight)).height();
}

double textWidth(const QFont &font, const QString &text)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

// The rows' vertical spacing: none between title-only rows, 2 points otherwise.
double rowSpacing(bool titleOnly)
{
    return titleOnly ? 0 : 2;
}

// Text wider than the rectangle ends in an ellipsis. Callers that measured the text first pass one
// point more than its width, so that rounding does not cost it its last letters.
void drawText(QPainter &painter, const QRectF &rect, const QFont &font, const QColor &colour, const QString &text,
              Qt::Alignment align = Qt::AlignLeft)
{
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, int(align | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

void drawSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, double size, int weight, const QColor &colour)
{
    paintSymbol(painter, rect, symbol, systemFont(size, weight), colour);
}

// The room kept for a symbol, not a measurement of its glyph: a paperclip of size 11 gets 13
// points. Layout and drawing both count with it.
double symbolWidth(double size)
{
    return size + 2;
}

// Returns a copy, or nothing when the message's account is not among the displayed ones. Callers
// then go on with an empty own address and the accent colour.
std::optional<MailAccount> accountOf(const MailStore &store, const MailMessage &message)
{
    for (const MailAccount &account : store.displayAccounts())
        if (account.id == message.accountId)
            return account;
    return std::nullopt;
}

} // namespace

// Works in whatever coordinates the row is given in. The background of a full row gives up a point
// at the top and bottom, while toggle and content keep the whole height, so presses at the very
// edge still count.
MessageRowGeometry MessageRowGeometry::of(const QRectF &row, bool titleOnly, qsizetype actionCount)
{
    MessageRowGeometry g;
    g.background = titleOnly ? row : row.adjusted(0, 1, 0, -1);
    g.toggle = QRectF(row.left(), row.center().y() - toggleSize / 2, toggleSize, toggleSize);
    g.content = QRectF(row.left() + toggleSize, row.top(), row.width() - toggleSize, row.height());
    if (actionCount > 0) {
        // The strip reaches 8 points further left than its first button. With two actions and a
        // right edge at 400 it is 2 * 32 + 14 = 78 wide and starts at 322, and the first button
        // starts at 330.
        g.actionStripWidth = double(actionCount) * (actionButton + actionSpacing) + 14;
        double right = row.right() - actionTrailing;
        // Goes from the right edge inwards and prepends, so that button i belongs to action i from
        // left to right. With the right edge at 400 the first pass makes the button at 362, the
        // second puts the one at 330 before it.
        for (qsizetype i = 0; i < actionCount; ++i) {
            g.actionButtons.prepend(QRectF(right - actionButton, row.center().y() - actionButton / 2, actionButton,
                                           actionButton));
            right -= actionButton + actionSpacing;
        }
    }
    return g;
}

// The taller of text and avatar counts, plus padding and the points that rowRect and the
// background take off again. A comfortable row with 50 points of text needs 50 + 16 + 2 + 2 = 70.
// Rounded up, so that fractions of a font height never cut the last line.
int MessageRowGeometry::rowHeight(MessageListDensity density, bool titleOnly)
{
    const RowSizes &s = sizesFor(density, titleOnly);
    double text = 0;
    if (titleOnly)
        text = lineHeight(s.name);
    else if (density == MessageListDensity::compact)
        text = lineHeight(s.name) + s.lineSpacing + lineHeight(s.subject);
    else
        text = lineHeight(s.name) + s.lineSpacing + lineHeight(s.subject) + s.lineSpacing + lineHeight(s.preview);
    const double inset = titleOnly ? 0 : 2;
    return int(std::ceil(std::max(text, s.avatar) + 2 * s.vPadding + inset + rowSpacing(titleOnly)));
}

MessageRowDelegate::MessageRowDelegate(MailStore &store, MessageListModel &model, QObject *parent)
    : QStyledItemDelegate(parent), m_store(store), m_model(model)
{
}

// An empty list when quick actions are switched off, which leaves the row without a strip and
// gives its whole right side back to the body.
QList<QuickAction> MessageRowDelegate::shownActions()
{
    return FeatureSettings::quickActionsEnabled() ? FeatureSettings::quickActions() : QList<QuickAction>{};
}

// The gap between rows comes off the bottom only. A full item 400 wide and 72 high at the origin
// gives a row from x 8 to 392, 70 high. Painting, hits and tooltips must all start from this
// rectangle.
QRectF MessageRowDelegate::rowRect(const QRect &itemRect, bool titleOnly)
{
    return QRectF(itemRect).adjusted(listHPadding, 0, -listHPadding, -rowSpacing(titleOnly));
}

// The two switching actions show what a press will do, not the present state: a starred message
// offers the slashed star, an unread one the open envelope.
QString MessageRowDelegate::actionSymbol(QuickAction action, const MailMessage &message)
{
    switch (action) {
    case QuickAction::star:
        return message.starred ? QStringLiteral("star.slash") : QStringLiteral("star");
    case QuickAction::toggleRead:
        return message.unread ? QStringLiteral("envelope.open") : QStringLiteral("envelope.badge");
    default:
        return icon(action);
    }
}

// During a text search the usual preview gives way to a snippet as soon as one term is found in
// neither title nor preview, so the row can show why it matched. For "invoice march" with only
// "invoice" in the title, the missing "march" leads to the snippet. Without a snippet the preview
// stays.
QString MessageRowDelegate::rowPreview(MailStore &store, const MailMessage &message)
{
    const QString preview = displayPreview(message);
    const MailSearchPredicate &predicate = store.activeSearchPredicate();
    if (predicate.freeText.isEmpty())
        return preview;
    const QString title = emailTitle(message);
    for (const QString &term : predicate.freeText) {
        if (term.isEmpty())
            continue;
        if (title.contains(term, Qt::CaseInsensitive) || preview.contains(term, Qt::CaseInsensitive))
            continue;
        return predicate.matchSnippet(message, 42).value_or(preview);
    }
    return preview;
}

// The height depends on the density and title-only switches alone, never on the message. After
// either changes the view has to lay its rows out again, which MessageRowList::followRowSwitches
// is for.
QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The footer takes a row's height too: the view measures one row for all (50,000 rows are never
    // measured one by one), so a taller footer would size every row.
    Q_UNUSED(index);
    return QSize(option.rect.width(), MessageRowGeometry::rowHeight(m_store.listDensity(), m_store.titleOnlyList()));
}

// The order of the tests matters: the footer has no message and must be told apart first, and the
// margins around a row belong to nothing. What is left after toggle and strip is the body.
MessageRowHit MessageRowDelegate::hit(int row, const QRect &itemRect, const QPoint &point) const
{
    if (m_model.isFooterRow(row))
        return {MessageRowHit::Part::footer, std::nullopt};
    if (!m_model.message(row))
        return {};
    const bool titleOnly = m_store.titleOnlyList();
    const QRectF rect = rowRect(itemRect, titleOnly);
    if (!rect.contains(point))
        return {};
    // The same condition as in painting: buttons exist on the hovered row only, so on other rows
    // that area is part of the body.
    const QList<QuickAction> actions = row == m_hoveredRow ? shownActions() : QList<QuickAction>{};
    const MessageRowGeometry g = MessageRowGeometry::of(rect, titleOnly, actions.size());
    if (g.toggle.contains(point))
        return {MessageRowHit::Part::toggle, std::nullopt};
    // Presses in the strip's width never select the row, even between its buttons.
    if (g.actionStripWidth > 0 && point.x() > rect.right() - g.actionStripWidth) {
        for (qsizetype i = 0; i < actions.size(); ++i)
            if (g.actionButtons[i].contains(point))
                return {MessageRowHit::Part::action, actions[i]};
        return {};
    }
    return {MessageRowHit::Part::body, std::nullopt};
}

// Gives the text for the part under the pointer and, if area is given, that part's rectangle. An
// empty text means no tooltip and leaves area untouched; the footer ends that way too, as it has
// no message.
QString MessageRowDelegate::toolTip(int row, const QRect &itemRect, const QPoint &point, QRect *area) const
{
    const MessageRowHit part = hit(row, itemRect, point);
    const MailMessage *message = m_model.message(row);
    if (!message)
        return {};
    const bool titleOnly = m_store.titleOnlyList();
    const QList<QuickAction> actions = row == m_hoveredRow ? shownActions() : QList<QuickAction>{};
    const MessageRowGeometry g = MessageRowGeometry::of(rowRect(itemRect, titleOnly), titleOnly, actions.size());
    const bool isMultiSelected = m_store.multiSelectedIds().contains(message->id);
    const auto found = [area](const QRectF &rect, const QString &text) {
        if (area)
            *area = rect.toAlignedRect();
        return text;
    };
    switch (part.part) {
    case MessageRowHit::Part::toggle:
        return found(g.toggle, isMultiSelected ? QStringLiteral("Deselect") : QStringLiteral("Select for bulk actions"));
    case MessageRowHit::Part::action:
        // The hit carries the action but not its place, so the button is looked up again in the
        // same list.
        for (qsizetype i = 0; i < actions.size(); ++i)
            if (actions[i] == part.action)
                return found(g.actionButtons[i], label(actions[i]));
        return {};
    case MessageRowHit::Part::body:
        break;
    default:
        return {};
    }
    // The layout needs the selection state because a selected row's date is set in a heavier font,
    // which moves the paperclip to its left.
    const bool isSelected = isMultiSelected || m_store.selectedMessageId() == message->id;
    const RowTopLine line = layoutTopLine(g.content, *message, isSelected);
    if (line.clip && line.clip->contains(point))
        return found(*line.clip, QStringLiteral("Has attachment"));
    // Only a list of recipients gets its title as a tooltip, since the row may have had to shorten
    // it. The name rectangle ends with the text, so the empty space after it shows nothing.
    if (line.name.contains(point)) {
        const std::optional<MailAccount> account = accountOf(m_store, *message);
        const MailListParty party = listParty(*message, account ? account->email : QString());
        if (party.isRecipientList)
            return found(line.name, party.title());
    }
    return {};
}

// Tooltip events are answered here even when there is no text: hiding the old tooltip and
// returning true keeps the one of the previous part from staying up. Other events go to the base
// class.
bool MessageRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QRect part;
    const QString text = index.isValid() ? toolTip(index.row(), option.rect, event->pos(), &part) : QString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Shown for the part under the pointer; moving off it takes the tooltip away.
    QToolTip::showText(event->globalPos(), text, view->viewport(), part);
    return true;
}

// The footer is painted before any message is looked up, because the model has none for it. A row
// without a message is left blank.
void MessageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemePalette &palette = ViewEnvironment::palette(qobject_cast<const QWidget *>(option.widget));
    if (m_model.isFooterRow(index.row())) {
        paintFooter(*painter, option.rect, palette);
        return;
    }
    const MailMessage *message = m_model.message(index.row());
    if (!message)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintRow(*painter, rowRect(option.rect, m_store.titleOnlyList()), *message, palette, index.row() == m_hoveredRow);
    painter->restore();
}

// Paints into a pixmap that is thrown away; what remains is what the drawing code keeps, such as
// glyphs and row backgrounds. The size has to be that of the real rows, since width and height are
// part of the background's key.
void MessageRowDelegate::prepareDrawing(const QRect &itemRect, const ThemePalette &palette, double devicePixelRatio) const
{
    if (itemRect.isEmpty())
        return;
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The canvas is in device pixels and the painter in points: a 400 by 72 item at ratio 2 takes
    // 800 by 144 pixels. With another ratio than the screen's, the glyphs would be prepared at the
    // wrong scale.
    QPixmap canvas(itemRect.size() * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Letters, figures and the usual punctuation in every line's font, read and unread.
    MailMessage sample;
    sample.fromName = QStringLiteral("ABCDEFGHIJKLM NOPQRSTUVWXYZ abcdefghijklm nopqrstuvwxyz");
    sample.fromEmail = QStringLiteral("sample@example.invalid");
    sample.subject = QStringLiteral("The quick brown fox, 0123456789 (jumps) over: the lazy dog?! ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    sample.preview = QStringLiteral("abcdefghijklmnopqrstuvwxyz 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ .,;:'\"-_/@&#%+=");
    sample.date = Date::now();
    const QRectF row = rowRect(QRect(QPoint(0, 0), itemRect.size()), m_store.titleOnlyList());
    // Read and unread rows differ in background, name weight and text colour, so both are drawn.
    // The sample is not hovered, which leaves the action symbols out.
    for (const bool unread : {true, false}) {
        sample.unread = unread;
        paintRow(painter, row, sample, palette, false);
    }
}

// Paints from back to front: background, toggle, content, then the buttons of a hovered row.
void MessageRowDelegate::paintRow(QPainter &painter, const QRectF &row, const MailMessage &message,
                                  const ThemePalette &palette, bool hovered) const
{
    const bool titleOnly = m_store.titleOnlyList();
    const bool isMultiSelected = m_store.multiSelectedIds().contains(message.id);
    // A row looks selected when it is open or ticked, but the toggle below shows a tick for ticked
    // rows only.
    const bool isSelected = isMultiSelected || m_store.selectedMessageId() == message.id;
    const QList<QuickAction> actions = hovered ? shownActions() : QList<QuickAction>{};
    const MessageRowGeometry g = MessageRowGeometry::of(row, titleOnly, actions.size());

    MessageRowBackground::paint(painter, g.background, isSelected, message.unread, palette, titleOnly);
    if (isMultiSelected)
        drawSymbol(painter, g.toggle, QStringLiteral("checkmark.circle.fill"), 16, QFont::Medium, palette.accent);
    else
        drawSymbol(painter, g.toggle, QStringLiteral("circle"), 16, QFont::Medium, withOpacity(palette.muted, 0.7));
    paintContent(painter, g.content, message, palette, isSelected);

    // Drawn last, over the date and whatever else lies there. The content is laid out without
    // regard to the buttons, so the text does not move when the pointer enters the row.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QRectF button = g.actionButtons[i];
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ThemePalette::shadowColor(), 0.15));
        // The same shape one point lower makes the shadow; the face drawn next covers all but its
        // lower rim.
        painter.drawRoundedRect(button.translated(0, 1), 7, 7);
        painter.setBrush(palette.elevated);
        painter.setPen(QPen(withOpacity(palette.border, 0.5), 1));
        painter.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        const QColor tint = actions[i] == QuickAction::deleteMessage ? palette.danger : palette.accent;
        drawSymbol(painter, button, actionSymbol(actions[i], message), 12, QFont::DemiBold, tint);
    }
}

// Works out where the top line's parts go without drawing, for paintContent and toolTip alike. The
// optional rectangles stay empty for parts the message does not have, and callers test them
// instead of the message.
MessageRowDelegate::RowTopLine MessageRowDelegate::layoutTopLine(const QRectF &content, const MailMessage &message,
                                                          bool isSelected) const
{
    const bool titleOnly = m_store.titleOnlyList();
    const MessageListDensity density = m_store.listDensity();
    const bool compact = density == MessageListDensity::compact;
    const RowSizes &s = sizesFor(density, titleOnly);
    const std::optional<MailAccount> account = accountOf(m_store, message);
    RowTopLine line;

    const QRectF inner = content.adjusted(s.hPadding, s.vPadding, -s.hPadding, -s.vPadding);
    line.avatar = QPointF(inner.left(), inner.center().y() - s.avatar / 2);
    // In a comfortable row the text starts 10 + 38 + 8 = 56 points right of the content's edge.
    line.left = inner.left() + s.avatar + s.spacing;
    line.right = inner.right();

    const double topHeight = lineHeight(s.name);
    // Adds up the same lines as rowHeight, so the text block can be centred as a whole beside the
    // avatar. paintContent steps down by the same heights and gaps; change all three together.
    double textHeight = topHeight;
    if (!titleOnly)
        textHeight += s.lineSpacing + lineHeight(s.subject) + (compact ? 0 : s.lineSpacing + lineHeight(s.preview));
    const double top = inner.center().y() - textHeight / 2;
    line.line = QRectF(line.left, top, line.right - line.left, topHeight);

    // Trailing items first: the date keeps its whole width and the name gives way.
    const QFont dateFont = systemFont(s.date, isSelected ? QFont::Medium : QFont::Normal);
    // Moves left with each item placed. In a comfortable row ending at 380, a date 40 wide starts
    // at 340, the paperclip at 340 - 6 - 13 = 321, and the leading items must end at 315.
    double trailing = line.right;
    const double dateWidth = textWidth(dateFont, messageListTimestamp(message.date));
    line.date = QRectF(trailing - dateWidth, top, dateWidth + 1, topHeight);
    trailing -= dateWidth;
    // Title-only rows have no preview line to carry the star, so it goes here, beside the date.
    if (titleOnly && message.starred) {
        trailing -= s.itemSpacing + symbolWidth(10);
        line.star = QRectF(trailing, top, symbolWidth(10), topHeight);
    }
    if (!titleOnly && message.hasAttachments) {
        trailing -= s.itemSpacing + symbolWidth(s.clip);
        line.clip = QRectF(trailing, top, symbolWidth(s.clip), topHeight);
    }
    const double leadingEnd = trailing - std::max(s.minGap, s.itemSpacing);

    // Leading items: the markers keep their width, the name takes what is left.
    if (!m_store.selectedAccountId() && message.folder == MailFolder::drafts && account)
        line.draftLabel = account->displayName;
    // Sums the widths of what paintContent draws after the name, with the same fonts and gaps. A
    // marker added or changed there has to be counted here, or it would run into the trailing
    // items.
    double markers = 0;
    if (line.draftLabel)
        markers += s.itemSpacing + textWidth(systemFont(10, QFont::DemiBold), *line.draftLabel);
    if (message.folder == MailFolder::mindful)
        markers += s.itemSpacing + symbolWidth(9);
    if (message.isUrgent)
        markers += s.itemSpacing + textWidth(systemFont(8, QFont::Bold), QStringLiteral("URGENT")) + 2 * s.urgentH;

    double x = line.left;
    // The address is lowered before the lookup, so the case in which a sender writes it makes no
    // difference.
    if (m_store.vipSenders().contains(message.fromEmail.toLower())) {
        line.vip = QRectF(x, top, symbolWidth(s.vipStar), topHeight);
        x += symbolWidth(s.vipStar) + s.itemSpacing;
    }
    // Never negative, even when a narrow list leaves no space for the name. With the leading end
    // at 315, 50 points of markers and a start at 119, the name has 146.
    line.nameRoom = std::max(0.0, leadingEnd - markers - x);
    const MailListParty party = listParty(message, account ? account->email : QString());
    const int emphasis = message.unread ? QFont::DemiBold : QFont::Normal;
    // The measured width, capped by the room, bounds the tooltip area. Colour does not affect it,
    // hence the empty one. The weight does, and must be the one paintContent uses.
    const double nameWidth =
        std::min(line.nameRoom, EmojiText::lineWidth(EmojiText::preserving(party.title(), s.name, emphasis, QColor())));
    line.name = QRectF(x, top, nameWidth, topHeight);
    return line;
}

// Takes the top line from layoutTopLine and adds the lines below it, which no hit or tooltip needs
// to know about.
void MessageRowDelegate::paintContent(QPainter &painter, const QRectF &content, const MailMessage &message,
                                      const ThemePalette &palette, bool isSelected) const
{
    const bool titleOnly = m_store.titleOnlyList();
    const MessageListDensity density = m_store.listDensity();
    const bool compact = density == MessageListDensity::compact;
    const RowSizes &s = sizesFor(density, titleOnly);
    const std::optional<MailAccount> account = accountOf(m_store, message);
    // Colours the avatar and the draft label; without a known account the accent colour stands in.
    const QColor accountColour = account ? ThemePalette::displayColor(account->color()) : palette.accent;
    const MailListParty party = listParty(message, account ? account->email : QString());
    const int emphasis = message.unread ? QFont::DemiBold : QFont::Normal;
    const QColor nameColour = message.unread ? palette.text : palette.subtext;
    const QColor subjectColour = nameColour;
    const QColor previewColour = palette.muted;

    const RowTopLine line = layoutTopLine(content, message, isSelected);
    paintAvatar(painter, line.avatar, party.initials(), accountColour, s.avatar);
    const double left = line.left;
    const double right = line.right;
    const QRectF topLine = line.line;
    const double topHeight = topLine.height();

    // Must be the font layoutTopLine measured the date with, or the date would be shortened or
    // leave a gap.
    const QFont dateFont = systemFont(s.date, isSelected ? QFont::Medium : QFont::Normal);
    const QColor dateColour = isSelected ? palette.subtext : palette.muted;
    drawText(painter, line.date, dateFont, dateColour, messageListTimestamp(message.date), Qt::AlignRight);
    if (line.star)
        drawSymbol(painter, *line.star, QStringLiteral("star.fill"), 10, QFont::Normal, ThemePalette::starColor());
    if (line.clip)
        drawSymbol(painter, *line.clip, QStringLiteral("paperclip"), s.clip, QFont::DemiBold,
                   isSelected ? palette.subtext : palette.muted);

    const QFont draftFont = systemFont(10, QFont::DemiBold);
    const QFont urgentFont = systemFont(8, QFont::Bold);
    const QString urgent = QStringLiteral("URGENT");
    if (line.vip)
        drawSymbol(painter, *line.vip, QStringLiteral("star.circle.fill"), s.vipStar, QFont::Normal, palette.accent);
    const QList<EmojiTextRun> name = EmojiText::preserving(party.title(), s.name, emphasis, nameColour);
    double x = line.name.left();
    // The name may use its whole room, but x moves on by the width really drawn, so the markers
    // follow close behind a short name.
    x += EmojiText::drawLine(painter, QRectF(x, topLine.top(), line.nameRoom, topHeight), name);
    if (line.draftLabel) {
        x += s.itemSpacing;
        const double w = textWidth(draftFont, *line.draftLabel);
        drawText(painter, QRectF(x, topLine.top(), w + 1, topHeight), draftFont, accountColour, *line.draftLabel);
        x += w;
    }
    if (message.folder == MailFolder::mindful) {
        x += s.itemSpacing;
        drawSymbol(painter, QRectF(x, topLine.top(), symbolWidth(9), topHeight), QStringLiteral("leaf.fill"), 9,
                   QFont::Normal, palette.success);
        x += symbolWidth(9);
    }
    if (message.isUrgent) {
        x += s.itemSpacing;
        // Text of 34 points makes a tag of 34 + 2 * 6 = 46. The radius of half the height rounds
        // its ends fully.
        const double w = textWidth(urgentFont, urgent) + 2 * s.urgentH;
        const double h = QFontMetricsF(urgentFont).height() + 2 * s.urgentV;
        const QRectF tag(x, topLine.center().y() - h / 2, w, h);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.danger, 0.12));
        painter.drawRoundedRect(tag, h / 2, h / 2);
        drawText(painter, tag, urgentFont, palette.danger, urgent, Qt::AlignHCenter);
    }
    if (titleOnly)
        return;

    const QString title = emailTitle(message);
    const QString preview = rowPreview(m_store, message);
    // Each further line starts below the one before by its height and the line gap, as counted in
    // layoutTopLine.
    const double subjectTop = topLine.bottom() + s.lineSpacing;
    const double subjectHeight = lineHeight(s.subject);
    const double width = right - left;
    // The star of starred mail follows the preview line.
    const double starRoom = message.starred ? symbolWidth(10) + 4 : 0;
    // The star starts 4 points after the drawn text and takes 12, exactly the 16 of starRoom. The
    // text is drawn that much narrower, so the star still fits behind a preview that fills its
    // line.
    auto drawStar = [&](double atX, double lineTop, double height) {
        if (message.starred)
            drawSymbol(painter, QRectF(atX + 4, lineTop, symbolWidth(10), height), QStringLiteral("star.fill"), 10,
                       QFont::Normal, ThemePalette::starColor());
    };
    // Title and preview form one line here, drawn as a single list of runs so that the preview
    // begins right where the title ends. Both share the height of the subject font.
    if (compact) {
        QList<EmojiTextRun> combined = EmojiText::preserving(title, s.subject, QFont::Normal, subjectColour);
        combined += EmojiText::preserving(QStringLiteral(" \u2014 ") + preview, s.preview, QFont::Normal, previewColour);
        const double drawn =
            EmojiText::drawLine(painter, QRectF(left, subjectTop, width - starRoom, subjectHeight), combined);
        drawStar(left + drawn, subjectTop, subjectHeight);
        return;
    }
    // The subject may use the full width, because the star stands on the preview line.
    EmojiText::drawLine(painter, QRectF(left, subjectTop, width, subjectHeight),
                        EmojiText::preserving(title, s.subject, QFont::Normal, subjectColour));
    const double previewTop = subjectTop + subjectHeight + s.lineSpacing;
    const double previewHeight = lineHeight(s.preview);
    const double drawn = EmojiText::drawLine(painter, QRectF(left, previewTop, width - starRoom, previewHeight),
                                             EmojiText::preserving(preview, s.preview, QFont::Normal, previewColour));
    drawStar(left + drawn, previewTop, previewHeight);
}

// Shows either the button that loads older mail or, while loading, the store's status text in a
// fainter colour, with a general wording when the store has none.
void MessageRowDelegate::paintFooter(QPainter &painter, const QRect &rect, const ThemePalette &palette) const
{
    const QFont font = systemFont(13, QFont::Medium);
    const bool loading = m_store.isLoadingMore();
    const QString text = loading ? m_store.olderMailStatus().value_or(QStringLiteral("Loading older mail\u2026"))
                                 : m_store.syncEngine().olderMailButtonTitle();
    const QString symbol = loading ? QStringLiteral("progress") : QStringLiteral("arrow.down.circle");
    // Symbol 18, gap 8, then the text. With 150 points of text the group is 176 wide; around a
    // centre of 200 it starts at 112 and the text at 138, in a rectangle of 176 - 25 = 151, one
    // point more than it needs.
    const double width = textWidth(font, text) + 8 + 18;
    const double x = rect.center().x() - width / 2;
    painter.save();
    const QColor colour = loading ? withOpacity(palette.accent, 0.6) : palette.accent;
    drawSymbol(painter, QRectF(x, rect.top(), 18, rect.height()), symbol, 13, QFont::Medium, colour);
    drawText(painter, QRectF(x + 26, rect.top(), width - 25, rect.height()), font, colour, text);
    painter.restore();
}

} // namespace tavix
