/*
 * Checks the platform layer's console and synchronization shims. Signals raised in the process
 * must reach a registered console control handler as console event types, on a thread other than
 * the test's. Events must behave as auto-reset or manual-reset, closed handles must fail with the
 * matching last error, and a critical section must let the same thread enter twice.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/sync.h"

using namespace platform;

namespace {
// -1 means no event seen yet; RecordControl stores the type and AwaitControl swaps it back to -1,
// so each case waits for its own event.
std::atomic<int> s_lastType{-1};
std::atomic<bool> s_onOtherThread{false};
std::thread::id s_testThread;

// Returns 1 to claim the event as handled.
BOOL RecordControl(DWORD type) {
  s_onOtherThread = std::this_thread::get_id() != s_testThread;
  s_lastType = static_cast<int>(type);
  return 1;
}

// Polls up to 2000 times at 5 ms, about 10 s; on timeout it returns -1 cast to DWORD, which
// matches no event type and fails the check.
DWORD AwaitControl() {
  for (int i = 0; i < 2000 && s_lastType.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return static_cast<DWORD>(s_lastType.exchange(-1));
}
}  // namespace

TEST(ConsoleControlTest, SignalsArriveAsConsoleEventsOnTheirOwnThread) {
  s_testThread = std::this_thread::get_id();
  ASSERT_EQ(Console().SetConsoleCtrlHandler(RecordControl, 1), 1);
  const struct {
    int signalNumber;
    DWORD type;
  } cases[] = {{SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}, {SIGHUP, CTRL_CLOSE_EVENT},
               {SIGTERM, CTRL_CLOSE_EVENT}};
  for (const auto& c : cases) {
    ::raise(c.signalNumber);
    EXPECT_EQ(AwaitControl(), c.type) << c.signalNumber;
    EXPECT_TRUE(s_onOtherThread.load());
  }
  // Registering a null handler with the add flag set is refused and sets ERROR_INVALID_PARAMETER.
  EXPECT_EQ(Console().SetConsoleCtrlHandler(nullptr, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SyncTest, AutoResetAndManualResetEvents) {
  HANDLE autoReset = Sync().CreateEventW(nullptr, 0, 0, nullptr);
  HANDLE manual = Sync().CreateEventW(nullptr, 1, 1, nullptr);
  EXPECT_EQ(Sync().WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
  std::thread setter([&] { Sync().SetEvent(autoReset); });
  EXPECT_EQ(Sync().WaitForSingleObject(autoReset, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(Sync().WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // reset by the wait
  EXPECT_EQ(Sync().WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Sync().WaitForSingleObject(manual, 0), WAIT_OBJECT_0);   // stays set
  Sync().ResetEvent(manual);
  EXPECT_EQ(Sync().WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(Sync().CloseHandle(autoReset), 1);
  EXPECT_EQ(Sync().CloseHandle(manual), 1);
  // A second close of the same handle fails, and a wait on it then returns WAIT_FAILED.
  EXPECT_EQ(Sync().CloseHandle(manual), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Sync().WaitForSingleObject(manual, 0), WAIT_FAILED);
}

// Entering twice and then leaving twice on one thread must not block; a lock that is not recursive
// would hang on the second enter.
TEST(SyncTest, CriticalSectionsAreRecursive) {
  CRITICAL_SECTION section;
  ASSERT_EQ(Sync().InitializeCriticalSectionAndSpinCount(&section, 0), 1);
  Sync().EnterCriticalSection(&section);
  Sync().EnterCriticalSection(&section);
  Sync().LeaveCriticalSection(&section);
  Sync().LeaveCriticalSection(&section);
  Sync().DeleteCriticalSection(&section);
}
