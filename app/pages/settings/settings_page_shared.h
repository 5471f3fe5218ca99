#pragma once
// What the parts of the settings page (the frame in settings_page.cpp, one
// file per section, the link and the navigator) share: the usage report of a
// tap, and the tag their tasks run under.

#include "app/pages/settings/settings_logic.h"

namespace settings_page {

inline const char* const kPageTag = SettingsLogic::kTag;

void report(const char* id);

}  // namespace settings_page
