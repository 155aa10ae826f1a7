// What the SQLite registry knows beyond the registry calls, for the service
// database kept in it.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform {

// Full paths ("HKLM\...", as created) of every key strictly below path, in
// any letter case; a registry error code.
LONG RegistryKeysBelow(const std::string& path, std::vector<std::string>& found);

}  // namespace platform
