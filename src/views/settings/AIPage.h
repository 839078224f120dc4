#pragma once

// The card of the AI page: the local model server first (its switch and its address), a cloud service with the user's own key as
// the alternative, and the switches of the AI chips on messages. The switches are written the
// moment they change; the provider and the key only by "Save key" and "Remove key". The key field
// is never filled from the keychain: a stored key is never shown, only replaced or removed.

namespace tavix {

class SettingsSection;

void fillAISection(SettingsSection *section);

} // namespace tavix
