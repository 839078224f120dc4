/*
 * Judges whether opening an attachment could run code, and asks the user before it is opened.
 * attachmentRisk() goes by the file's name first, and reads the file only when the name gives no
 * reason for a warning and a path is known. Its answer is what confirmRiskyAttachment() takes,
 * which either runs the caller's action at once or first puts a question worded by
 * attachmentRiskSentence(). Nothing is remembered between calls; the only shared data are constant
 * tables of suffixes.
 */
#include "views/attachments/AttachmentRisk.h"

#include "services/base/AttachmentExport.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <algorithm>

namespace tavix {

namespace {

// Like the three tables after it, this one is in lower case and without dots, because riskOfName()
// looks up a lowercased suffix. No suffix stands in two tables; one that did would get the kind
// tested first there.
const QSet<QString> &executableSuffixes()
{
    static const QSet<QString> suffixes{
        QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("scr"), QStringLiteral("pif"),
        QStringLiteral("bin"), QStringLiteral("run"), QStringLiteral("elf"), QStringLiteral("out"),
        QStringLiteral("so"),  QStringLiteral("dll"), QStringLiteral("cpl"), QStringLiteral("app"),
        QStringLiteral("x86_64"), QStringLiteral("msc"),
    };
    return suffixes;
}

const QSet<QString> &scriptSuffixes()
{
    static const QSet<QString> suffixes{
        QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("zsh"),  QStringLiteral("csh"),
        QStringLiteral("ksh"), QStringLiteral("fish"), QStringLiteral("py"),   QStringLiteral("pyw"),
        QStringLiteral("pl"),  QStringLiteral("rb"),   QStringLiteral("php"),  QStringLiteral("lua"),
        QStringLiteral("js"),  QStringLiteral("mjs"),  QStringLiteral("jse"),  QStringLiteral("vbs"),
        QStringLiteral("vbe"), QStringLiteral("wsf"),  QStringLiteral("wsh"),  QStringLiteral("ps1"),
        QStringLiteral("psm1"), QStringLiteral("bat"), QStringLiteral("cmd"),  QStringLiteral("command"),
        QStringLiteral("hta"), QStringLiteral("applescript"), QStringLiteral("scpt"), QStringLiteral("tcl"),
    };
    return suffixes;
}

const QSet<QString> &launcherSuffixes()
{
    static const QSet<QString> suffixes{QStringLiteral("desktop"), QStringLiteral("lnk"), QStringLiteral("url"),
                                        QStringLiteral("scf"), QStringLiteral("webloc"), QStringLiteral("inf"),
                                        QStringLiteral("reg")};
    return suffixes;
}

const QSet<QString> &packageSuffixes()
{
    static const QSet<QString> suffixes{
        QStringLiteral("jar"),  QStringLiteral("war"),  QStringLiteral("ear"),  QStringLiteral("apk"),
        QStringLiteral("xapk"), QStringLiteral("deb"),  QStringLiteral("rpm"),  QStringLiteral("snap"),
        QStringLiteral("flatpak"), QStringLiteral("flatpakref"), QStringLiteral("msi"), QStringLiteral("msix"),
        QStringLiteral("appx"), QStringLiteral("xpi"),  QStringLiteral("crx"),  QStringLiteral("whl"),
        QStringLiteral("egg"),  QStringLiteral("pkg"),  QStringLiteral("dmg"),  QStringLiteral("vsix"),
    };
    return suffixes;
}

// Only the last suffix counts: a file written as "invoice.pdf.EXE" has "exe" and is an executable.
// A name with no suffix, or with one in no table, gives none, which lets attachmentRisk() go on to
// the contents.
AttachmentRisk riskOfName(const QString &filename)
{
    // Judged by the name the file is written under: "run.sh " leaves as "run.sh".
    const QString suffix = QFileInfo(AttachmentExport::sanitize(filename)).suffix().toLower();
    if (suffix.isEmpty())
        return AttachmentRisk::none;
    if (suffix == u"appimage")
        return AttachmentRisk::appImage;
    if (launcherSuffixes().contains(suffix))
        return AttachmentRisk::launcher;
    if (packageSuffixes().contains(suffix))
        return AttachmentRisk::codePackage;
    if (scriptSuffixes().contains(suffix))
        return AttachmentRisk::script;
    if (executableSuffixes().contains(suffix))
        return AttachmentRisk::executable;
    return AttachmentRisk::none;
}

// A desktop launcher may open with any number of comment and blank lines before its first group,
// so the lines are read until the first that is neither. Past the bound, still in comments, the
// file is taken for a launcher: the desktop reads on however long the comments run.
bool startsAsLauncher(QFile &file)
{
    file.seek(0);
    qint64 read = 0;
    bool first = true;
    bool insideComment = false; // the last piece read ended inside a comment line
    while (read < launcherSniffBytes) {
        // A line longer than 64 KiB comes in pieces, so a huge one is not held whole. A comment of
        // 150 KiB, if the bound allows, takes three: the first sets insideComment, the second
        // keeps it and the third, ending in a newline, clears it. Without the flag the second
        // would be judged as a line of its own.
        const QByteArray piece = file.readLine(std::min<qint64>(launcherSniffBytes - read, 64 * 1024) + 1);
        if (piece.isEmpty())
            return false;
        read += piece.size();
        const bool lineEnds = piece.endsWith('\n');
        if (insideComment) {
            insideComment = !lineEnds;
            continue;
        }
        // A byte order mark counts only at the very start; left in place it would keep the first
        // line from matching '#' or the group's name.
        QByteArray text = piece;
        if (first && text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        first = false;
        text = text.trimmed();
        if (text.startsWith('#')) {
            insideComment = !lineEnds;
            continue;
        }
        if (text.isEmpty())
            continue;
        return text == "[Desktop Entry]";
    }
    return true;
}

AttachmentRisk riskOfContent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AttachmentRisk::none;
    // These bytes serve every test here but the line scan, which reads the file again from its
    // start. The ELF signature below is split in two because a \x escape takes in the hex digits
    // that follow it, and E is one.
    const QByteArray head = file.read(4096);
    // A program for this system or for Windows, or a script naming its interpreter.
    if (head.startsWith("\x7f" "ELF") || head.startsWith("MZ"))
        return AttachmentRisk::executable;
    if (head.startsWith("#!"))
        return AttachmentRisk::script;
    // The group's name anywhere in the head is enough, even after other text; the scan finds a
    // header that comments have pushed past those bytes.
    if (head.contains("[Desktop Entry]") || startsAsLauncher(file))
        return AttachmentRisk::launcher;
    const QMimeType type = QMimeDatabase().mimeTypeForData(head);
    if (type.inherits(QStringLiteral("application/x-executable")) || type.inherits(QStringLiteral("application/x-sharedlib")))
        return AttachmentRisk::executable;
    return AttachmentRisk::none;
}

} // namespace

// A verdict from the name is final: "setup.exe" is an executable even if it holds plain text, and
// is not read. "notes.txt" gets none by name, so with a path its contents decide, and a first line
// "#!/bin/sh" makes it a script.
AttachmentRisk attachmentRisk(const QString &filename, const QString &path)
{
    const AttachmentRisk byName = riskOfName(filename);
    if (byName != AttachmentRisk::none || path.isEmpty())
        return byName;
    return riskOfContent(path);
}

QString attachmentRiskSentence(AttachmentRisk risk, const QString &filename)
{
    const QString name = QStringLiteral("“") + AttachmentExport::withoutInvisibleControls(filename) + QStringLiteral("”");
    // Without a default case a compiler can warn when a kind is added but has no sentence; the
    // return after the switch covers a value outside the enumerators.
    switch (risk) {
    case AttachmentRisk::none:
        return {};
    case AttachmentRisk::executable:
        return name + QStringLiteral(" is a program. Opening it can run code on this computer.");
    case AttachmentRisk::script:
        return name + QStringLiteral(" is a script. Opening it can run commands on this computer.");
    case AttachmentRisk::launcher:
        return name + QStringLiteral(" is a launcher. Opening it can start a program on this computer.");
    case AttachmentRisk::appImage:
        return name + QStringLiteral(" is an AppImage application. Opening it can run code on this computer.");
    case AttachmentRisk::codePackage:
        return name
               + QStringLiteral(" is a package of code or an installer. Opening it can install or run software on "
                                "this computer.");
    }
    return {};
}

// With no risk `confirmed` runs inside this call. Otherwise the call returns before the user has
// answered, and `confirmed` runs later or not at all, so whatever it uses must still exist by
// then.
void confirmRiskyAttachment(AttachmentRisk risk, const QString &filename, QWidget *parent,
                            std::function<void()> confirmed)
{
    if (risk == AttachmentRisk::none) {
        confirmed();
        return;
    }
    QWidget *window = parent ? parent->window() : nullptr;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Open This File?"),
                                attachmentRiskSentence(risk, filename), QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("riskyAttachmentConfirmation"));
    // The file's name is the sender's text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Open it only if you trust the sender and expected this file."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *cancel = box->addButton(QMessageBox::Cancel);
    QAbstractButton *open = box->addButton(QStringLiteral("Open Anyway"), QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so neither Enter on a fresh box nor Escape
    // opens the file.
    box->setDefaultButton(qobject_cast<QPushButton *>(cancel));
    box->setEscapeButton(cancel);
    if (window)
        box->setWindowModality(Qt::WindowModal);
    QPointer<QAbstractButton> openButton(open);
    // The box is the connection's context, so the callback moved into it lasts as long as the box,
    // which deletes itself on closing or goes with its window.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [openButton, confirmed = std::move(confirmed)](QAbstractButton *clicked) {
        if (clicked && clicked == openButton)
            confirmed();
    });
    box->open();
}

} // namespace tavix
