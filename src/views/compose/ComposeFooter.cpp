/*
 * Builds the row of buttons under a message being composed and keeps it in step with the draft,
 * the sending state and the store's error text. The menus start empty and are filled each time
 * they are about to open, so they show the current snippets, templates, signatures and times.
 * Choosing an entry calls back into the ComposeView, which does the actual work. The constructor
 * wires the signals and then runs applyPalette and refresh; showing the row reloads the lists and
 * refreshes again, while a resize or a status change in the store redoes only the error line.
 */
#include "views/compose/ComposeFooter.h"

#include "core/base/Calendar.h"
#include "core/model/SendTimeHeuristic.h"
#include "core/model/SnoozePreset.h"
#include "core/text/MomentText.h"
#include "services/store/MailStore.h"
#include "services/workspace/BookingSettings.h"
#include "services/workspace/SignatureStore.h"
#include "views/compose/ComposeAttachmentImport.h"
#include "views/compose/ComposeChipButton.h"
#include "views/compose/ComposeStyle.h"
#include "views/compose/ComposeView.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/TextLabel.h"
#include "views/kit/ViewEnvironment.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace tavix {

namespace {

QString menuMoment(Date date)
{
    return MomentText::abbreviatedDateShortTime(date, Calendar::current());
}

// The menu is a child of the button because QToolButton::setMenu does not take ownership. It is
// returned empty, for the caller to connect aboutToShow to the function that fills it.
QMenu *chipMenu(ComposeChipButton *button)
{
    auto *menu = new QMenu(button);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    return menu;
}

// A disabled action serves as a line of text in the menu that cannot be chosen.
void addNote(QMenu *menu, const QString &text)
{
    QAction *note = menu->addAction(text);
    note->setEnabled(false);
}

} // namespace

ComposeFooter::ComposeFooter(MailStore &store, ComposeView &window, QWidget *parent)
    : QWidget(parent),
      m_store(store),
      m_window(window),
      m_snippets(new ComposeChipButton(QStringLiteral("text.badge.plus"), this)),
      m_templates(new ComposeChipButton(QStringLiteral("doc.text"), this)),
      m_signature(new ComposeChipButton(QStringLiteral("signature"), this)),
      m_booking(new ComposeChipButton(QStringLiteral("calendar.badge.clock"), this)),
      m_errorBox(new QWidget(this)),
      m_errorSymbol(new QLabel(m_errorBox)),
      m_error(new QLabel(m_errorBox)),
      m_sendLater(new ComposeChipButton(QStringLiteral("clock"), this)),
      m_send(new QPushButton(this))
{
    setObjectName(QStringLiteral("composeFooter"));
    // Without this attribute a plain QWidget subclass would not paint the background and border
    // that applyPalette sets in its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(10);

    auto *attach = new ComposeAttachButton(m_store, this);
    attach->setToolTip(QStringLiteral("Attach files"));
    row->addWidget(attach);

    m_snippets->setObjectName(QStringLiteral("snippetsMenu"));
    m_snippets->setToolTip(QStringLiteral("Insert a snippet"));
    // Filling on aboutToShow means the entries are made just before the menu appears, so nothing
    // has to update them while it is closed.
    connect(chipMenu(m_snippets), &QMenu::aboutToShow, this, &ComposeFooter::fillSnippetsMenu);
    row->addWidget(m_snippets);

    m_templates->setObjectName(QStringLiteral("templatesMenu"));
    m_templates->setToolTip(QStringLiteral("Insert a template"));
    connect(chipMenu(m_templates), &QMenu::aboutToShow, this, &ComposeFooter::fillTemplatesMenu);
    row->addWidget(m_templates);

    m_signature->setObjectName(QStringLiteral("signatureMenu"));
    connect(chipMenu(m_signature), &QMenu::aboutToShow, this, &ComposeFooter::fillSignatureMenu);
    row->addWidget(m_signature);

    m_booking->setObjectName(QStringLiteral("bookingButton"));
    connect(m_booking, &QToolButton::clicked, this, [this] { m_window.insertBookingLink(); });
    row->addWidget(m_booking);

    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(4);
    m_error->setObjectName(QStringLiteral("errorLine"));
    // Error text may hold angle brackets or other markup, which is to be shown as written and not
    // interpreted.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(systemFont(11, QFont::Normal));
    // With the width ignored, a long error does not widen the window, and changing the elided text
    // does not alter the width it was measured against.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    errorRow->addWidget(m_errorSymbol);
    errorRow->addWidget(m_error, 1);
    // The box takes the spare width and stays in the row even when both of its labels are hidden,
    // which keeps Send later and Send at the trailing edge.
    row->addWidget(m_errorBox, 1);
    row->addStretch(0);

    m_sendLater->setObjectName(QStringLiteral("sendLater"));
    m_sendLater->setToolTip(QStringLiteral("Send later"));
    connect(chipMenu(m_sendLater), &QMenu::aboutToShow, this, &ComposeFooter::fillSendLaterMenu);
    row->addWidget(m_sendLater);

    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setFont(systemFont(14, QFont::DemiBold));
    // Inside a dialog an auto-default button can be pressed by Enter from another field, which
    // here would send the message.
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, [this] { m_window.sendNow(); });
    row->addWidget(m_send);

    // A status change in the store redoes the error line alone; the buttons and tooltips change
    // only when refresh is called.
    connect(&m_store, &MailState::statusChanged, this, &ComposeFooter::refreshError);
    applyPalette();
    refresh();
}

void ComposeFooter::refresh()
{
    // Both send buttons follow the one answer from the window, so they are enabled and disabled
    // together.
    const bool enabled = m_window.canSend();
    m_send->setEnabled(enabled);
    m_sendLater->setEnabled(enabled);
    m_send->setText(m_window.sending() ? QStringLiteral("Sending\u2026") : QStringLiteral("Send"));
    m_send->setIcon(m_window.sending() ? QIcon()
                                       : symbolIcon(QStringLiteral("paperplane.fill"), ViewEnvironment::palette(this).background));
    m_booking->setToolTip(BookingSettings::isConfigured() ? QStringLiteral("Insert your booking link")
                                                          : QStringLiteral("Set up a booking link in Settings"));
    // The signatures belong to the draft's account, so this tooltip depends on which account is
    // writing and not only on Settings.
    m_signature->setToolTip(SignatureStore::list(m_store.composeDraft().accountId).isEmpty()
                                ? QStringLiteral("No signatures for this account \u2014 add one in Settings")
                                : QStringLiteral("Insert or switch signature"));
    refreshError();
}

// Shows the store's error on one line, or hides both labels when there is none or it is empty. The
// text is cut to the label's present width, so this must run again whenever that width changes, as
// resizeEvent does.
void ComposeFooter::refreshError()
{
    const std::optional<QString> &error = m_store.errorMessage();
    const bool shown = error && !error->isEmpty();
    m_errorSymbol->setVisible(shown);
    m_error->setVisible(shown);
    // One line: a longer text is cut off at the end.
    const QString text = shown ? QString(*error).replace(u'\n', u' ') : QString();
    // The tooltip and the fullText property keep the whole text, since the label itself may hold
    // only its beginning.
    m_error->setToolTip(plainToolTip(text));
    // A label not yet laid out or squeezed very narrow is treated as 40 pixels wide: a width of 12
    // still elides at 40, a width of 300 at 300.
    m_error->setText(m_error->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, m_error->width())));
    m_error->setProperty("fullText", text);
}

void ComposeFooter::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The lists as they are when the window opens; Settings may have changed them since the last one.
    m_window.reloadSnippets();
    m_window.reloadTemplates();
    m_window.seedInsertedSignature();
    refresh();
}

void ComposeFooter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshError();
}

// Reloads before clearing and rebuilding, so an edit made in Settings shows at the next opening.
// With no snippets the menu holds just the note, without the separator and the list of variables.
void ComposeFooter::fillSnippetsMenu()
{
    m_window.reloadSnippets();
    QMenu *menu = m_snippets->menu();
    menu->clear();
    if (m_window.snippets().isEmpty()) {
        addNote(menu, QStringLiteral("No snippets yet \u2014 add them in Settings"));
        return;
    }
    // Each action keeps its own copy of the snippet, because the window's list can be reloaded
    // while the action still exists.
    for (const MailSnippet &snippet : m_window.snippets())
        menu->addAction(snippet.title, this, [this, snippet] { m_window.insertSnippet(snippet); });
    menu->addSeparator();
    addNote(menu, QStringLiteral("Variables: ")
                      + QStringLiteral("{{firstName}} \u00B7 {{name}} \u00B7 {{myName}} \u00B7 {{date}} \u00B7 {{time}} "
                                       "\u00B7 {{day}} \u00B7 {{greeting}}"));
}

// Works as the snippets menu does: reload, clear, then either one note or an entry for each
// template.
void ComposeFooter::fillTemplatesMenu()
{
    m_window.reloadTemplates();
    QMenu *menu = m_templates->menu();
    menu->clear();
    if (m_window.templates().isEmpty()) {
        addNote(menu, QStringLiteral("No templates yet \u2014 add them in Settings"));
        return;
    }
    // The template is captured by value for the same reason as a snippet: a later reload must not
    // leave the action with a dangling reference.
    for (const MailTemplate &mailTemplate : m_window.templates())
        menu->addAction(mailTemplate.name, this, [this, mailTemplate] { m_window.applyTemplate(mailTemplate); });
}

// Lists the signatures of the draft's account as it is at this moment. Both outcomes end with an
// entry that opens the signature settings, so an empty list still gives the user somewhere to go.
void ComposeFooter::fillSignatureMenu()
{
    m_window.seedInsertedSignature();
    QMenu *menu = m_signature->menu();
    menu->clear();
    const QList<NamedSignature> signatures = SignatureStore::list(m_store.composeDraft().accountId);
    if (signatures.isEmpty()) {
        addNote(menu, QStringLiteral("No signatures for this account yet"));
        menu->addSeparator();
        menu->addAction(QStringLiteral("Add a signature in Settings\u2026"), this, [this] { m_window.openSignatureSettings(); });
        return;
    }
    // The list is local to this function, so each action has to carry its own signature beyond the
    // return.
    for (const NamedSignature &signature : signatures)
        menu->addAction(signature.name, this, [this, signature] { m_window.applySignature(signature); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Manage signatures\u2026"), this, [this] { m_window.openSignatureSettings(); });
}

// One reading of the clock and calendar serves all the labels, so they agree with each other. The
// best time comes first and the presets follow in the order of allCases, an order
// fillSendLaterMenu relies on.
QStringList ComposeFooter::sendLaterLabels() const
{
    const Date now = m_store.timeNow();
    const Calendar calendar = Calendar::current();
    QStringList labels{QStringLiteral("Best time \u00B7 ") + menuMoment(SendTimeHeuristic::bestTime(now, calendar))};
    for (const SnoozePreset preset : allCases<SnoozePreset>())
        labels.append(label(preset) + QStringLiteral(" \u00B7 ") + menuMoment(date(preset, now, calendar)));
    return labels;
}

void ComposeFooter::fillSendLaterMenu()
{
    QMenu *menu = m_sendLater->menu();
    menu->clear();
    const QStringList labels = sendLaterLabels();
    // The icons are drawn in the menu's own text colour, so they match the words beside them even
    // if the menu's palette differs from the window's.
    const QColor ink = menu->palette().color(QPalette::Text);
    // No preset, passed as nullopt, stands for the best time; the other entries pass their preset
    // and not the moment printed in the label.
    QAction *best = menu->addAction(symbolIcon(QStringLiteral("sparkles"), ink), labels.first(), this,
                                    [this] { m_window.sendLater(std::nullopt); });
    best->setToolTip(QStringLiteral("Next weekday morning \u2014 more likely to be seen"));
    // QMenu does not show the tooltips of its actions unless told to, so the hint set on the first
    // entry would otherwise stay unseen.
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    // Label 0 belongs to the best time, so the first preset takes label 1, the second label 2 and
    // so on. Both loops must run over the same presets in the same order, or the labels would name
    // the wrong times.
    qsizetype index = 1;
    for (const SnoozePreset preset : allCases<SnoozePreset>()) {
        menu->addAction(symbolIcon(icon(preset), ink), labels.at(index++), this,
                        [this, preset] { m_window.sendLater(preset); });
    }
}

void ComposeFooter::applyPalette()
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    // The selector names this widget alone; a bare background rule would also be inherited by the
    // buttons and labels inside it.
    setStyleSheet(QStringLiteral("#composeFooter { background: %1; border-top: 1px solid %2; }")
                      .arg(cssColour(withOpacity(palette.surface, 0.95)), cssColour(withOpacity(palette.border, 0.35))));
    setSymbolPixmap(m_errorSymbol, QStringLiteral("exclamationmark.triangle.fill"), 11, palette.danger);
    setTextColour(m_error, palette.danger);
    // A factor of 115 divides the brightness by 1.15, so a value of 230 becomes 200 while the
    // button is held down.
    QColor pressed = palette.accent.darker(115);
    m_send->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px; "
                                         "padding: 10px 22px; }"
                                         "QPushButton:pressed { background: %3; }"
                                         "QPushButton:disabled { background: %4; }")
                              .arg(cssColour(palette.background), cssColour(palette.accent), cssColour(pressed),
                                   cssColour(withOpacity(palette.accent, 0.45))));
}

} // namespace tavix
