// The snippet half of the signatures and snippets card.
#include "views/settings/SignaturesSnippetsView.h"

#include "core/base/TextSemantics.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"
#include "views/settings/SettingsButton.h"
#include "views/settings/SignaturesSnippetsParts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tavix {

using signatures_snippets_parts::CountBadge;
using signatures_snippets_parts::RoundedPanel;
using signatures_snippets_parts::SnippetCard;

void SignaturesSnippetsView::buildSnippetSection(QVBoxLayout *column)
{
    const ThemePalette &palette = ViewEnvironment::palette(parentWidget() ? parentWidget() : this);
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("snippetEditor"));
    auto *items = new QVBoxLayout(section);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);
    items->addWidget(textLabel(QStringLiteral("Snippets"), systemFont(13, QFont::DemiBold), palette.text, section));
    QLabel *about = textLabel(QStringLiteral("Reusable text you can drop into a message from the snippet menu while "
                                             "composing."),
                              systemFont(11, QFont::Normal), palette.muted, section);
    about->setWordWrap(true);
    items->addWidget(about);
    QLabel *variables =
        textLabel(QStringLiteral("Variables filled in on insert: ")
                      + QStringLiteral("{{firstName}} \u00B7 {{name}} \u00B7 {{myName}} \u00B7 {{date}} \u00B7 "
                                       "{{time}} \u00B7 {{day}} \u00B7 {{greeting}}"),
                  systemFont(11, QFont::Normal), palette.muted, section);
    variables->setObjectName(QStringLiteral("snippetVariables"));
    variables->setWordWrap(true);
    variables->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    items->addWidget(variables);

    const std::optional<QString> problem = SnippetStore::loadProblem();
    if (problem) {
        QLabel *warning = textLabel(*problem, systemFont(11, QFont::Normal), palette.danger, section);
        warning->setObjectName(QStringLiteral("snippetProblem"));
        warning->setWordWrap(true);
        items->addWidget(warning);
    }

    // The add box.
    auto *box = new RoundedPanel({.fill = &ThemePalette::elevated,
                                  .fillOpacity = 0.4,
                                  .outline = &ThemePalette::border,
                                  .outlineOpacity = 0.4,
                                  .radius = 10},
                                 section);
    box->setObjectName(QStringLiteral("addSnippetBox"));
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(8);
    rows->addWidget(textLabel(QStringLiteral("Add a snippet"), systemFont(12, QFont::DemiBold), palette.subtext, box));
    m_newSnippetTitle = signatures_snippets_parts::roundedField(QStringLiteral("Title (e.g. \"Thanks\")"), QString(), box);
    m_newSnippetTitle->setObjectName(QStringLiteral("newSnippetTitle"));
    rows->addWidget(m_newSnippetTitle);
    QWidget *bodyFrame = nullptr;
    m_newSnippetBody = signatures_snippets_parts::framedEditor(QString(), 12, 60, box, &bodyFrame);
    m_newSnippetBody->setObjectName(QStringLiteral("newSnippetBody"));
    rows->addWidget(bodyFrame);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    auto *add = new SettingsButton(QStringLiteral("Add snippet"), SettingsButton::Look::prominent, box);
    add->setObjectName(QStringLiteral("addSnippet"));
    add->setSymbol(QStringLiteral("plus"));
    add->setLabelFont(systemFont(11, QFont::Medium));
    add->setVerticalPadding(3);
    m_addSnippet = add;
    buttonRow->addWidget(add);
    rows->addLayout(buttonRow);
    items->addWidget(box);
    connect(add, &QAbstractButton::clicked, this, &SignaturesSnippetsView::addSnippet);
    connect(m_newSnippetTitle, &QLineEdit::textChanged, this, &SignaturesSnippetsView::refreshAddSnippetButton);
    connect(m_newSnippetBody, &QPlainTextEdit::textChanged, this, &SignaturesSnippetsView::refreshAddSnippetButton);

    // The saved snippets.
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(textLabel(QStringLiteral("Saved snippets"), systemFont(12, QFont::DemiBold), palette.subtext, section));
    m_snippetCount = new CountBadge(section);
    header->addWidget(m_snippetCount);
    header->addStretch(1);
    items->addLayout(header);
    m_noSnippets = textLabel(QStringLiteral("No snippets yet. Add one above and it'll show up here."),
                             systemFont(12, QFont::Normal), palette.muted, section);
    m_noSnippets->setObjectName(QStringLiteral("noSnippets"));
    m_noSnippets->setWordWrap(true);
    items->addWidget(m_noSnippets);
    m_snippetCards = new QWidget(section);
    m_snippetCards->setObjectName(QStringLiteral("snippetCards"));
    auto *cards = new QVBoxLayout(m_snippetCards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    items->addWidget(m_snippetCards);
    column->addWidget(section);

    rebuildSnippetCards();
    refreshAddSnippetButton();
}

void SignaturesSnippetsView::refreshAddSnippetButton()
{
    const bool typed = !text::trimmedWhitespaceAndNewlines(m_newSnippetTitle->text()).isEmpty()
                       || !text::trimmedWhitespaceAndNewlines(m_newSnippetBody->toPlainText()).isEmpty();
    // Snippets that cannot be read are not added to, which would write over them.
    m_addSnippet->setEnabled(typed && !SnippetStore::loadProblem());
}

void SignaturesSnippetsView::rebuildSnippetCards()
{
    auto *layout = static_cast<QVBoxLayout *>(m_snippetCards->layout());
    for (SnippetCard *card : m_snippetCards->findChildren<SnippetCard *>(QString(), Qt::FindDirectChildrenOnly)) {
        layout->removeWidget(card);
        card->hide();
        card->setParent(nullptr);
        // The card's own delete button may be what asked for the rebuild.
        card->deleteLater();
    }
    for (const MailSnippet &snippet : std::as_const(m_snippets)) {
        auto *card = new SnippetCard(snippet, m_snippetCards);
        connect(card, &SnippetCard::edited, this, &SignaturesSnippetsView::snippetEdited);
        connect(card, &SnippetCard::deleteRequested, this, &SignaturesSnippetsView::removeSnippet);
        layout->addWidget(card);
    }
    m_snippetCount->setText(QString::number(m_snippets.size()));
    m_noSnippets->setVisible(m_snippets.isEmpty());
    m_snippetCards->setVisible(!m_snippets.isEmpty());
}

void SignaturesSnippetsView::addSnippet()
{
    const QString title = text::trimmedWhitespaceAndNewlines(m_newSnippetTitle->text());
    const QString body = m_newSnippetBody->toPlainText();
    if (title.isEmpty() && text::trimmedWhitespaceAndNewlines(body).isEmpty())
        return;
    if (SnippetStore::loadProblem())
        return;
    m_snippets.append(MailSnippet{QUuid::createUuid(), title.isEmpty() ? QStringLiteral("Untitled") : title, body});
    SnippetStore::save(m_snippets);
    m_newSnippetTitle->clear();
    m_newSnippetBody->clear();
    rebuildSnippetCards();
}

void SignaturesSnippetsView::snippetEdited(const QUuid &id, const QString &title, const QString &body)
{
    for (MailSnippet &snippet : m_snippets) {
        if (snippet.id != id)
            continue;
        if (snippet.title == title && snippet.body == body)
            return;
        snippet.title = title;
        snippet.body = body;
        SnippetStore::save(m_snippets);
        return;
    }
}

void SignaturesSnippetsView::removeSnippet(const QUuid &id)
{
    m_snippets.removeIf([&](const MailSnippet &snippet) { return snippet.id == id; });
    SnippetStore::save(m_snippets);
    rebuildSnippetCards();
}

} // namespace tavix
