#include "views/compose/ComposeInsertion.h"

namespace tavix::ComposeInsertion {

QString separator(Kind kind, const QString &body)
{
    if (body.isEmpty())
        return QString();
    const bool endsWithBreak = body.endsWith(u'\n');
    switch (kind) {
    case Kind::snippet:
        return endsWithBreak ? QString() : QStringLiteral("\n");
    case Kind::aiText:
    case Kind::bookingLink:
        return endsWithBreak ? QStringLiteral("\n") : QStringLiteral("\n\n");
    case Kind::templateBody:
    case Kind::signature:
        return endsWithBreak ? QString() : QStringLiteral("\n\n");
    }
    return QString();
}

Edit append(Kind kind, const QString &body, const QString &text)
{
    return Edit{body.size(), 0, separator(kind, body) + text};
}

Edit switchSignature(const QString &body, const QString &previousSignature, const QString &signature)
{
    if (!previousSignature.isEmpty()) {
        const qsizetype found = body.lastIndexOf(previousSignature);
        if (found >= 0)
            return Edit{found, previousSignature.size(), signature};
    }
    return append(Kind::signature, body, signature);
}

QString applied(const QString &body, const Edit &edit)
{
    QString result = body;
    result.replace(edit.position, edit.length, edit.text);
    return result;
}

} // namespace tavix::ComposeInsertion
