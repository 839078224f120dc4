/*
 * The bulk commands forward to the selected-or-multi actions, and the density toggle goes through
 * setListDensity, which also saves the choice.
 */
#include "services/MailStore.h"

namespace tavix {

void MailStore::bulkArchive()
{
    archiveSelectedOrMulti();
}

void MailStore::bulkDelete()
{
    deleteSelectedOrMulti();
}

void MailStore::toggleListDensity()
{
    setListDensity(m_listDensity == MessageListDensity::compact ? MessageListDensity::comfortable
                                                                : MessageListDensity::compact);
}

} // namespace tavix
