#pragma once

// Files that can run code when handed to the desktop: programs, scripts, launchers, AppImages and
// installers or packages of code. They are never previewed or opened before the user confirmed,
// in a dialog that names the risk.

#include <QString>

#include <functional>

class QWidget;

namespace tavix {

enum class AttachmentRisk { none, executable, script, launcher, appImage, codePackage };

// How far into a file the content test looks for a launcher behind its comment lines.
inline constexpr qint64 launcherSniffBytes = 1024 * 1024;

// By the name the file is written under (AttachmentExport::sanitize) and, when `path` names the
// file, by its content too (a program, a script or a launcher under an innocent name).
AttachmentRisk attachmentRisk(const QString &filename, const QString &path = {});

// The sentence that names the risk of opening the file.
QString attachmentRiskSentence(AttachmentRisk risk, const QString &filename);

// Asks over `parent`'s window whether to open the file anyway and calls `confirmed` only when the
// user said so; returns at once. Without a risk, calls `confirmed` straight away.
void confirmRiskyAttachment(AttachmentRisk risk, const QString &filename, QWidget *parent,
                            std::function<void()> confirmed);

} // namespace tavix
