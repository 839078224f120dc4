#pragma once

// Whether a label shows all of its text where it stands: visible, as tall as its text needs at the
// width it was given (the text's own bounding rectangle, wrapped at that width, for plain text),
// as wide as an unwrapped line, and not cut off by any widget it sits in. Inside a scroll area
// only the width counts against the viewport: what lies below the fold scrolls into view.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include <cmath>
#include <sstream>

namespace tavix::test {

inline testing::AssertionResult showsWholeText(const QLabel *label)
{
    if (!label)
        return testing::AssertionFailure() << "no label";
    const std::string name = (label->objectName().isEmpty() ? QString() : label->objectName() + QStringLiteral(" "))
                                 .append(QLatin1Char('"') + label->text().left(48) + QLatin1Char('"'))
                                 .toStdString();
    if (!label->isVisible())
        return testing::AssertionFailure() << name << ": not shown";
    const QRect box = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    int neededHeight = 0;
    int neededWidth = 0;
    if (rich) {
        // As the label lays rich text out: a document at the label's width.
        neededHeight = label->QLabel::heightForWidth(label->width());
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        if (!label->wordWrap())
            neededWidth = int(std::ceil(document.idealWidth()));
    } else {
        const QFontMetrics metrics(label->font());
        // Centring left out, as the label measures: halving a height rounds it.
        const int flags = int(label->alignment() & ~(Qt::AlignVCenter | Qt::AlignHCenter))
            | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect text = metrics.boundingRect(QRect(0, 0, box.width(), 100000), flags, label->text());
        neededHeight = text.height();
        neededWidth = text.width();
    }
    if (rich ? label->height() < neededHeight : box.height() < neededHeight)
        return testing::AssertionFailure() << name << ": " << (rich ? label->height() : box.height()) << " high, "
                                           << neededHeight << " needed at " << box.width() << " wide";
    if (neededWidth > box.width())
        return testing::AssertionFailure() << name << ": " << box.width() << " wide, " << neededWidth << " needed";
    // Every widget around it shows the label's whole rectangle.
    bool scrolled = false;
    for (const QWidget *parent = label->parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect inParent(label->mapTo(parent, QPoint(0, 0)), label->size());
        const auto *scroll = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
        scrolled = scrolled || (scroll && scroll->viewport() == parent);
        const bool fits = inParent.left() >= 0 && inParent.right() <= parent->width() - 1
            && (scrolled || (inParent.top() >= 0 && inParent.bottom() <= parent->height() - 1));
        if (!fits) {
            std::ostringstream where;
            where << name << ": at " << inParent.x() << "," << inParent.y() << " " << inParent.width() << "x"
                  << inParent.height() << " in " << parent->metaObject()->className() << " '"
                  << parent->objectName().toStdString() << "' of " << parent->width() << "x" << parent->height();
            return testing::AssertionFailure() << where.str();
        }
        if (parent->isWindow())
            break;
    }
    return testing::AssertionSuccess();
}

} // namespace tavix::test
