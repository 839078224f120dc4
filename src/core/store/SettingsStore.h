#pragma once

#include "core/model/AppAppearance.h"
#include "core/model/AppLayoutMode.h"
#include "core/model/MailModels.h"
#include "core/model/MessageListDensity.h"
#include "core/model/SidebarTextSize.h"
#include "core/model/TrashRetentionPolicy.h"

#include <QtGlobal>

namespace tavix {

// Typed reads and writes of the app's choices and a few app-wide switches in
// UserDefaults::standard(). Every read goes to the user defaults (nothing is cached here), a missing
// or unknown value reads as the setting's default, nothing throws, and any thread may call.
namespace SettingsStore {

AppAppearance loadAppearance();
void saveAppearance(AppAppearance appearance);
MessageListDensity loadListDensity();
void saveListDensity(MessageListDensity density);
SidebarTextSize loadSidebarTextSize();
void saveSidebarTextSize(SidebarTextSize size);
AppLayoutMode loadLayoutMode();
void saveLayoutMode(AppLayoutMode mode);
TrashRetentionPolicy loadTrashRetention();
void saveTrashRetention(TrashRetentionPolicy policy);
EmailAIProvider loadAIProvider();
void saveAIProvider(EmailAIProvider provider);

// Minutes between automatic syncs, 1 to 60 (5 when unset or not a whole number); out-of-range
// values are clamped on reading and on saving.
qint64 loadAutoSyncMinutes();
void saveAutoSyncMinutes(qint64 minutes);

// On unless something is stored: a stored false turns it off.
bool loadShowDockBadge();
void saveShowDockBadge(bool show);
bool loadTitleOnlyList();
void saveTitleOnlyList(bool titleOnly);
bool loadDemoOptIn();
void saveDemoOptIn(bool optIn);

// Whether the provider's API key in the secrets store holds any text; false when the store cannot
// be read.
bool isAIConfigured(EmailAIProvider provider);

} // namespace SettingsStore
} // namespace tavix
