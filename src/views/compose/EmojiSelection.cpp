#include "views/compose/EmojiSelection.h"

#include <QTextBoundaryFinder>

namespace tavix {

namespace {

struct Cluster {
    qsizetype start;
    qsizetype end;
};

// The user-perceived character holding code unit `index` (0 ≤ index < length).
Cluster clusterAt(const QString &text, qsizetype index)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(index);
    const qsizetype start = finder.isAtBoundary() ? index : finder.toPreviousBoundary();
    finder.setPosition(start);
    const qsizetype end = finder.toNextBoundary();
    return {start < 0 ? 0 : start, end < 0 ? text.size() : end};
}

} // namespace

qsizetype EmojiSelection::caretBoundary(const QString &text, qsizetype index)
{
    if (index <= 0)
        return 0;
    if (index >= text.size())
        return text.size();
    const Cluster cluster = clusterAt(text, index);
    if (index == cluster.start)
        return index;
    const qsizetype length = cluster.end - cluster.start;
    return index >= cluster.start + length / 2 ? cluster.end : cluster.start;
}

qsizetype EmojiSelection::clusterStart(const QString &text, qsizetype index)
{
    if (index <= 0)
        return 0;
    if (index >= text.size())
        return text.size();
    return std::min(clusterAt(text, index).start, index);
}

qsizetype EmojiSelection::clusterEnd(const QString &text, qsizetype index)
{
    if (index < 1)
        return 0;
    if (index >= text.size())
        return text.size();
    const Cluster cluster = clusterAt(text, index - 1);
    return index < cluster.end ? cluster.end : index;
}

TextRange EmojiSelection::snap(TextRange range, const QString &text)
{
    const qsizetype n = text.size();
    if (n < 1 || range.location < 0)
        return range;
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, n);
    if (range.length == 0)
        return {caretBoundary(text, location), 0};
    const qsizetype start = clusterStart(text, location);
    const qsizetype end = clusterEnd(text, std::min(n, location + range.length));
    return {start, std::max<qsizetype>(end - start, 0)};
}

} // namespace tavix
