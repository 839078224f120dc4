#pragma once

namespace tavix {

// The mailboxes that gather mail by its state rather than by its folder.
enum class TavixSpecialView { snoozed, followUps, allMail, focused };

} // namespace tavix
