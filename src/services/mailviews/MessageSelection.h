#pragma once

// How the list's selection answers clicks and keys: what a click with its modifiers means, the
// range a Shift-click adds, the row Next and Previous move to, which ids an action on the
// selection takes, and the header and sidebar values read from the navigation state. Pure; the
// store passes in the rows and the state and writes the results back.

#include "core/model/BucketModels.h"
#include "core/model/MailAccount.h"
#include "core/model/MailModels.h"
#include "services/base/FeatureSettings.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix {
enum class TavixSpecialView;
}

namespace tavix::MessageSelection {

// The keys held during a click, as the caller read them; Ctrl stands for the Command key.
struct ClickModifiers {
    bool command = false;
    bool shift = false;
};

enum class ClickAction { openInOwnWindow, toggle, extend, open };

// A double click opens a window whatever the keys; Command is tested before Shift, so
// Command-Shift toggles.
ClickAction clickAction(int clickCount, ClickModifiers modifiers);

// The id of a row of the list, for rows 0 to count - 1.
using RowId = std::function<const QString &(qsizetype row)>;

// The first row with `id`, or -1.
qsizetype rowOf(qsizetype count, const RowId &rowId, const QString &id);

// The multi-selection after a Shift-click on `clicked`, or nothing when the clicked id is not a
// row of the list (the caller toggles it instead). Rows from the anchor to the clicked row join;
// none leaves.
std::optional<QSet<QString>> extendedSelection(qsizetype count, const RowId &rowId,
                                               const std::optional<QString> &selected,
                                               const QSet<QString> &multiSelected, const QString &clicked);

// The row Next and Previous select, wrapping at either end; nothing on an empty list.
std::optional<qsizetype> nextRow(qsizetype count, const RowId &rowId, const std::optional<QString> &selected);
std::optional<qsizetype> previousRow(qsizetype count, const RowId &rowId, const std::optional<QString> &selected);

// The ids an action on the selection applies to: the multi-selection when there is one, in the
// order `position` gives (ids it does not know last, by text), else the open message.
QStringList selectionTargets(const QSet<QString> &multiSelected, const std::optional<QString> &selected,
                             const std::function<qsizetype(const QString &)> &position);

// The order with `moved` placed just before the first `above`, or at the end when `above` is
// missing; the same order when both are the same section.
QList<SidebarSection> movedSection(QList<SidebarSection> order, SidebarSection moved, SidebarSection above);

std::optional<QString> bucketSubName(const QList<BucketCategory> &categories, const QUuid &subId);
std::optional<BucketCategory> bucketCategoryContaining(const QList<BucketCategory> &categories, const QUuid &subId);

struct ListHeader {
    QString title;
    QString icon; // a symbol name

    friend bool operator==(const ListHeader &, const ListHeader &) = default;
};

// The special view's header; else the sub-bucket's name and its category's icon; else the
// folder's. Title and icon fall back to the folder each on their own.
ListHeader listHeader(const std::optional<TavixSpecialView> &specialView, const std::optional<QUuid> &bucketSubId,
                      MailFolder folder, const QList<BucketCategory> &categories);

// Whether the sidebar offers All Mail: some shown account is a Gmail one, or the selected one is.
bool showsAllMailFolder(const QList<MailAccount> &accounts, const std::optional<QUuid> &selectedAccountId);

} // namespace tavix::MessageSelection
