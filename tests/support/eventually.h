// Waiting for a condition another thread or process brings about.
#pragma once

#include <functional>

namespace testsupport {

// True as soon as condition holds, checked every pollMs; false once
// timeoutMs have passed without it.
bool Eventually(const std::function<bool()>& condition, int timeoutMs = 60000, int pollMs = 10);

}  // namespace testsupport
