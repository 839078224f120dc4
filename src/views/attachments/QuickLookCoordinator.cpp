#include "views/attachments/QuickLookCoordinator.h"

#include "core/model/MailModels.h"
#include "services/base/AttachmentExport.h"
#include "views/attachments/AttachmentPreviewPanel.h"
#include "views/attachments/AttachmentRisk.h"
#include "views/attachments/ReadableDocument.h"
#include "views/attachments/ReadablePreviewController.h"
#include "views/kit/ViewEnvironment.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace tavix {

AttachmentPreviewPanel *QuickLookCoordinator::panel() const
{
    return m_panel;
}

namespace {

QuickLookCoordinator::ExternalOpener &externalOpener()
{
    static QuickLookCoordinator::ExternalOpener opener;
    return opener;
}

bool openExternally(const QUrl &url)
{
    if (externalOpener())
        return externalOpener()(url);
    return QDesktopServices::openUrl(url);
}

} // namespace

QuickLookCoordinator &QuickLookCoordinator::shared()
{
    static QuickLookCoordinator *instance = new QuickLookCoordinator;
    return *instance;
}

void QuickLookCoordinator::setExternalOpener(ExternalOpener opener)
{
    externalOpener() = std::move(opener);
}

void QuickLookCoordinator::show(const QUrl &url, QWidget *origin)
{
    if (!url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    QPointer<QWidget> from(origin);
    QPointer<QuickLookCoordinator> self(this);
    confirmRiskyAttachment(attachmentRisk(name, path), name, origin, [self, url, from] {
        if (self)
            self->present(url, from);
    });
}

void QuickLookCoordinator::present(const QUrl &url, QWidget *origin)
{
    m_url = url;
    const ThemePalette &palette = ViewEnvironment::palette(origin);
    if (m_panel && ViewEnvironment::palette(m_panel) != palette) {
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (!m_panel) {
        m_panel = new AttachmentPreviewPanel(palette);
        m_panel->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(m_panel, &AttachmentPreviewPanel::openWithRequested, this,
                [](const QString &path) { openExternally(QUrl::fromLocalFile(path)); });
        QScreen *screen = origin && origin->window()->screen() ? origin->window()->screen()
                                                               : QGuiApplication::primaryScreen();
        if (screen)
            m_panel->move(screen->availableGeometry().center() - m_panel->rect().center());
    }
    m_panel->showFile(url.toLocalFile());
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    Q_EMIT shown(url);
}

void previewFile(const QUrl &url, QWidget *origin)
{
    if (ReadableDocument::canRead(QFileInfo(url.toLocalFile()).fileName()))
        ReadablePreviewController::shared().show(url, origin);
    else
        QuickLookCoordinator::shared().show(url, origin);
}

bool previewAttachment(const QString &messageId, const MailAttachment &attachment, QWidget *origin)
{
    const std::optional<QUrl> copy = AttachmentExport::materialize(messageId, attachment);
    if (!copy)
        return false;
    previewFile(*copy, origin);
    return true;
}

} // namespace tavix
