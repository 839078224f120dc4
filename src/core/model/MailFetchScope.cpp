#include "core/model/MailFetchScope.h"

namespace tavix {

std::optional<MailFolder> MailFetchScope::singleFolder() const
{
    if (m_kind == Kind::folder)
        return m_folder;
    return std::nullopt;
}

bool MailFetchScope::includes(MailFolder folder) const
{
    switch (m_kind) {
    case Kind::folder:
        return folder == m_folder;
    case Kind::all:
        return true;
    case Kind::inbox:
        return folder == MailFolder::inbox;
    case Kind::nonInbox:
        return folder != MailFolder::inbox;
    }
    return false;
}

} // namespace tavix
