/*
 * Checks condition before looking at the clock, so it runs at least once even with timeoutMs 0,
 * and a true result wins over an elapsed deadline.
 */
#include "tests/support/eventually.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool Eventually(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace testsupport
