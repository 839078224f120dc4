// Stand-ins for the message body, the find controller and the find bar until their real
// implementations land; the headers are theirs, so state lives in properties and child widgets.

#include "views/FindBar.h"
#include "views/MessageBodyView.h"
#include "views/OpenMessageFind.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

namespace tavix {

OpenMessageFind::OpenMessageFind(QObject *parent) : QObject(parent) {}
OpenMessageFind::~OpenMessageFind() = default;

// An unset dynamic property reads as an invalid QVariant, so a new object reports false here, an
// empty query and a focus tick of 0.
bool OpenMessageFind::presented() const { return property("presented").toBool(); }
QString OpenMessageFind::query() const { return property("query").toString(); }
std::optional<bool> OpenMessageFind::matchFound() const { return std::nullopt; }
int OpenMessageFind::matchCount() const { return 0; }
int OpenMessageFind::focusTick() const { return property("focusTick").toInt(); }
QString OpenMessageFind::statusText() const { return {}; }

void OpenMessageFind::setQuery(const QString &query)
{
    setProperty("query", query);
    // Runs even for unchanged text: setting the same query twice raises queryRuns by two and emits
    // changed twice.
    queryChanged();
}

void OpenMessageFind::queryChanged()
{
    setProperty("queryRuns", property("queryRuns").toInt() + 1);
    Q_EMIT changed();
}

void OpenMessageFind::present()
{
    setProperty("presented", true);
    // A counter, not a flag, so presenting again while already presented still alters a value: 1,
    // then 2.
    setProperty("focusTick", focusTick() + 1);
    Q_EMIT changed();
}

void OpenMessageFind::close()
{
    // The query property is left alone, so it is still there at the next present().
    setProperty("presented", false);
    Q_EMIT changed();
}

void OpenMessageFind::next() {}
void OpenMessageFind::previous() {}
void OpenMessageFind::attach(MailWebView *) {}
void OpenMessageFind::notePageLoaded() {}

FindBar::FindBar(OpenMessageFind &, QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(28);
}

FindBar::~FindBar() = default;

MessageBodyView::MessageBodyView(MailStore &, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(this);
    // setMessage finds the label by this name and uses the result unchecked, so both places must
    // keep the same string.
    text->setObjectName(QStringLiteral("bodyText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
}

MessageBodyView::~MessageBodyView() = default;

void MessageBodyView::setMessage(const MailMessage &message)
{
    // Only an absent body falls back to the preview; a body that is present but empty shows as
    // empty.
    findChild<QLabel *>(QStringLiteral("bodyText"))->setText(message.bodyText.value_or(message.preview));
}

void MessageBodyView::setFillHeight(bool) {}
void MessageBodyView::setCompact(bool) {}
void MessageBodyView::setIncludeQuotedContent(bool) {}
void MessageBodyView::setFind(OpenMessageFind *) {}

} // namespace tavix
