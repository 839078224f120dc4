#pragma once

// Which folders one account fetch covers.

#include "core/model/MailModels.h"

#include <optional>

namespace tavix {

class MailFetchScope {
public:
    enum class Kind { folder, all, inbox, nonInbox };

    static MailFetchScope folder(MailFolder folder) { return MailFetchScope(Kind::folder, folder); }
    static MailFetchScope all() { return MailFetchScope(Kind::all); }
    static MailFetchScope inbox() { return MailFetchScope(Kind::inbox); }
    // Every folder but the inbox.
    static MailFetchScope nonInbox() { return MailFetchScope(Kind::nonInbox); }

    Kind kind() const { return m_kind; }
    // The folder of a `folder` scope.
    std::optional<MailFolder> singleFolder() const;
    bool includes(MailFolder folder) const;

    friend bool operator==(const MailFetchScope &, const MailFetchScope &) = default;

private:
    explicit MailFetchScope(Kind kind, MailFolder folder = MailFolder::inbox) : m_kind(kind), m_folder(folder) {}

    Kind m_kind;
    MailFolder m_folder;
};

} // namespace tavix
