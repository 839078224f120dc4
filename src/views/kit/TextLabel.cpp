/*
 * Measures text so that a wrapping label asks for the width its text needs and the height that
 * follows from it, and draws single lines that end in an ellipsis when room runs out. The eliding
 * label cuts its text anew at each paint, so the stored text stays whole. The factory functions
 * build plain-text labels whose colour sits in the widget's own palette.
 */
#include "views/kit/TextLabel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tavix {

namespace {

// QLabel's own margin lies on both sides, so it counts twice: contents margins of 4 and 6 with a
// margin of 2 give 14.
int horizontalExtra(const QLabel &label)
{
    const QMargins margins = label.contentsMargins();
    return margins.left() + margins.right() + 2 * label.margin();
}

bool showsRichText(const QLabel &label)
{
    return label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))
        || label.textFormat() == Qt::MarkdownText;
}

} // namespace

int TextLabel::naturalWidth() const
{
    int width = 0;
    if (showsRichText(*this)) {
        // Font metrics would count the markup itself, so a document lays the text out. Its margin
        // is cleared because the label's margins are added at the end.
        QTextDocument document;
        document.setDefaultFont(font());
        document.setDocumentMargin(0);
        if (textFormat() == Qt::MarkdownText)
            document.setMarkdown(text());
        else
            document.setHtml(text());
        width = int(std::ceil(document.idealWidth()));
    } else {
        const QFontMetrics metrics(font());
        for (const QString &line : text().split(QLatin1Char('\n')))
            width = std::max(width, metrics.horizontalAdvance(line));
    }
    // One pixel spare: the advance is rounded, and a text a hair too wide would wrap its last word.
    return width + 1 + horizontalExtra(*this);
}

QSize TextLabel::sizeHint() const
{
    if (!wordWrap() || text().isEmpty())
        return QLabel::sizeHint();
    // A natural width of 500 under a maximum of 420 gives 420, and the height is then that of the
    // text wrapped at 420.
    const int width = std::min(naturalWidth(), maximumWidth());
    return QSize(width, heightForWidth(width));
}

int TextLabel::heightForWidth(int width) const
{
    // Where the label is capped, its layout still asks for the column's width; the text will be
    // wrapped at the cap.
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone: the rest of the text gives way first.
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QChar(0x2026)) + horizontalExtra(*this), QLabel::minimumSizeHint().height());
}

QString ElidedLabel::shownText() const
{
    // Margins can exceed the width of a very narrow label, hence the floor of zero below.
    const int room = contentsRect().width() - 2 * margin();
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, box, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new TextLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

QLabel *wrappedLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    QLabel *label = textLabel(text, font, colour, parent);
    label->setWordWrap(true);
    return label;
}

void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette colours = label->palette();
    // Colours set here are marked as the widget's own, which is what ViewEnvironment::recolour
    // looks for when the appearance changes.
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    label->setPalette(colours);
}

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // The result is still rich text, but with its special characters escaped, so "<b>" shows as
    // typed.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace tavix
