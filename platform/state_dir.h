// The directory where the platform layer keeps its state: the registry store,
// events.log and the control endpoints of running services.
#pragma once

#include <string>

namespace platform {

// $QUORVANE_STATE_DIR when set and not empty; else /var/lib/quorvane for
// root; else $XDG_STATE_HOME/quorvane, or ~/.local/state/quorvane.
// Empty when none of these can be determined (no HOME for a non-root user).
std::string StateDirectory();

// StateDirectory(), created with mode 0700 (parents included) when missing.
// Empty with the last error set when it cannot be determined or created.
std::string EnsureStateDirectory();

}  // namespace platform
