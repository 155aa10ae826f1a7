/*
 * Tests the kernel backend: the module file name of the running test program, its truncation when
 * the buffer is too small, PathRemoveFileSpecA on edge-case paths, and a tick count that advances
 * across Sleep. The last test shows SetKernel replacing the backend and SetKernel(nullptr)
 * restoring the real one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/last_error.h"

using namespace platform;

TEST(KernelTest, ModuleFileNameIsThisExecutable) {
  char buffer[512];
  const DWORD length = Kernel().GetModuleFileNameA(buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  // The returned length excludes the terminating NUL.
  EXPECT_EQ(std::strlen(buffer), length);
  EXPECT_EQ(buffer[0], '/');
  EXPECT_EQ(::access(buffer, X_OK), 0) << buffer;
  EXPECT_NE(std::string(buffer).find("test_platform"), std::string::npos);
}

TEST(KernelTest, ModuleFileNameTooSmallIsTruncatedAndReported) {
  char buffer[4];
  // A buffer of 4 gets 3 characters and a NUL, while the return value equals the buffer size and
  // the last error reports truncation.
  EXPECT_EQ(Kernel().GetModuleFileNameA(buffer, sizeof buffer), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(buffer), 3u);
}

TEST(KernelTest, PathRemoveFileSpec) {
  struct Case {
    const char* in;
    const char* out;
    BOOL removed;
  } cases[] = {
      {"/opt/quorvane/quorvane", "/opt/quorvane", 1},
      {"/quorvane", "/", 1},
      {"/", "/", 0},
      {"quorvane", "", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    char path[64];
    std::strcpy(path, c.in);
    EXPECT_EQ(PathRemoveFileSpecA(path), c.removed) << c.in;
    EXPECT_STREQ(path, c.out) << c.in;
  }
}

TEST(KernelTest, TickCountAdvancesWithSleep) {
  const DWORD before = Kernel().GetTickCount();
  Kernel().Sleep(20);
  const DWORD elapsed = Kernel().GetTickCount() - before;  // unsigned: safe across the wrap
  EXPECT_GE(elapsed, 20u);
}

namespace {
// Replacement backend whose clock always reads 42 and whose other calls do nothing.
class FixedClock final : public IKernel {
 public:
  DWORD GetModuleFileNameA(char*, DWORD) override { return 0; }
  DWORD GetTickCount() override { return 42; }
  void Sleep(DWORD) override {}
};
}  // namespace

TEST(KernelTest, InstalledBackendReplacesTheRealOne) {
  FixedClock clock;
  SetKernel(&clock);
  EXPECT_EQ(Kernel().GetTickCount(), 42u);
  SetKernel(nullptr);
  // After resetting, Kernel() no longer returns the stub.
  EXPECT_NE(&Kernel(), static_cast<IKernel*>(&clock));
}
