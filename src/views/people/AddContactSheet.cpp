#include "views/people/AddContactSheet.h"

#include "core/base/TextSemantics.h"
#include "core/text/MessageRowText.h"
#include "services/store/MailStore.h"
#include "views/kit/DisplayControls.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavix {

namespace {

// One suggested correspondent: avatar, name (or address) and, under a name, the address.
class SuggestionButton : public QAbstractButton {
public:
    SuggestionButton(const PersonSuggestion &suggestion, QWidget *parent) : QAbstractButton(parent), m_suggestion(suggestion)
    {
        setCursor(Qt::PointingHandCursor);
        setText(suggestion.displayName.isEmpty() ? suggestion.email : suggestion.displayName);
        setAccessibleName(text());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        int lines = QFontMetrics(systemFont(12, QFont::Medium)).height();
        if (!m_suggestion.displayName.isEmpty())
            lines += 1 + QFontMetrics(systemFont(11, QFont::Normal)).height();
        return {200, std::max(26, lines) + 10};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            painter.fillRect(rect(), withOpacity(palette.accent, 0.08));
        const QRectF inner = QRectF(rect()).adjusted(8, 5, -8, -5);
        paintAvatar(painter, QPointF(inner.left(), inner.center().y() - 13), AddContactSheet::initials(m_suggestion),
                    palette.accent, 26);
        const double left = inner.left() + 26 + 8;
        const double width = inner.right() - left;
        const QFont first = systemFont(12, QFont::Medium);
        const QFont second = systemFont(11, QFont::Normal);
        const QFontMetrics firstMetrics(first);
        const QFontMetrics secondMetrics(second);
        const bool named = !m_suggestion.displayName.isEmpty();
        const double height = firstMetrics.height() + (named ? 1 + secondMetrics.height() : 0);
        double y = inner.center().y() - height / 2;
        painter.setFont(first);
        painter.setPen(palette.text);
        painter.drawText(QRectF(left, y, width, firstMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         firstMetrics.elidedText(text(), Qt::ElideRight, int(width)));
        if (named) {
            y += firstMetrics.height() + 1;
            painter.setFont(second);
            painter.setPen(palette.muted);
            painter.drawText(QRectF(left, y, width, secondMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             secondMetrics.elidedText(m_suggestion.email, Qt::ElideRight, int(width)));
        }
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    PersonSuggestion m_suggestion;
};

// The rounded, outlined box the suggestion rows sit in.
class SuggestionBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemePalette &palette = ViewEnvironment::palette(this);
        QPainter painter(this);
        paintOutlinedFace(painter, QRectF(rect()), 8, withOpacity(palette.elevated, 0.6), withOpacity(palette.muted, 0.18));
    }
};

} // namespace

AddContactSheet::AddContactSheet(MailStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("addContactSheet"));
    setWindowTitle(QStringLiteral("Add Contact"));
    setWindowModality(Qt::WindowModal);
    const ThemePalette &palette = ViewEnvironment::palette(parent);
    ViewEnvironment::applySheetColours(this, palette);
    setFixedWidth(360);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(textLabel(QStringLiteral("Add Contact"), systemFont(16, QFont::DemiBold), palette.text, this));

    auto *nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("contactName"));
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setMinimumWidth(320);
    nameColumn->addWidget(m_name);
    m_suggestionList = new SuggestionBox(this);
    m_suggestionList->setObjectName(QStringLiteral("contactSuggestions"));
    m_suggestionRows = new QVBoxLayout(m_suggestionList);
    m_suggestionRows->setContentsMargins(0, 4, 0, 4);
    m_suggestionRows->setSpacing(0);
    m_suggestionList->hide();
    nameColumn->addWidget(m_suggestionList);
    column->addLayout(nameColumn);

    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("contactEmail"));
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    column->addWidget(m_email);

    m_error = textLabel(QString(), systemFont(12, QFont::Normal), palette.danger, this);
    m_error->setObjectName(QStringLiteral("contactError"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setDefault(true);
    m_add->setEnabled(false);
    buttons->addWidget(m_add);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &AddContactSheet::saveContact);
    connect(m_name, &QLineEdit::textEdited, this, &AddContactSheet::nameEdited);
    connect(m_email, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_add->setEnabled(!text::trimmedWhitespaceAndNewlines(text).isEmpty());
    });
}

void AddContactSheet::nameEdited(const QString &text)
{
    showSuggestions(m_store.contactSuggestions(text, suggestionLimit));
}

void AddContactSheet::showSuggestions(QList<PersonSuggestion> suggestions)
{
    for (QAbstractButton *button : std::as_const(m_suggestionButtons))
        button->deleteLater();
    m_suggestionButtons.clear();
    m_suggestions = std::move(suggestions);
    for (const PersonSuggestion &suggestion : std::as_const(m_suggestions)) {
        auto *button = new SuggestionButton(suggestion, m_suggestionList);
        button->setObjectName(QStringLiteral("suggestion:") + suggestion.email);
        connect(button, &QAbstractButton::clicked, this, [this, suggestion] { apply(suggestion); });
        m_suggestionRows->addWidget(button);
        button->show();
        m_suggestionButtons.append(button);
    }
    m_suggestionList->setVisible(!m_suggestions.isEmpty());
}

void AddContactSheet::apply(const PersonSuggestion &suggestion)
{
    // Suggestions follow only the user's own edits (textEdited), so filling the name here does not
    // bring the list back; the next edit of the name does.
    if (m_name->text() != suggestion.displayName)
        m_name->setText(suggestion.displayName);
    m_email->setText(suggestion.email);
    showSuggestions({});
    setError(std::nullopt);
}

void AddContactSheet::saveContact()
{
    const QString address = text::trimmedWhitespaceAndNewlines(m_email->text());
    if (address.isEmpty())
        return;
    if (!address.contains(u'@') || address.size() <= 3) {
        setError(QStringLiteral("Enter a valid email address."));
        return;
    }
    if (!m_store.addContact(m_name->text(), address)) {
        setError(QStringLiteral("That contact already exists."));
        return;
    }
    accept();
}

void AddContactSheet::setError(std::optional<QString> message)
{
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

QString AddContactSheet::initials(const PersonSuggestion &suggestion)
{
    return MessageRowText::initialsOf(suggestion.displayName.isEmpty() ? suggestion.email : suggestion.displayName);
}

} // namespace tavix
