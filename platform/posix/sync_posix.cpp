// Events and critical sections on the C++ standard library's primitives.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/last_error.h"
#include "platform/sync.h"

namespace platform {

namespace {

// Each event's state is guarded by its own mutex, not by the table mutex. Waiters sleep on
// signalled until state is true. manualReset decides whether a successful wait clears state again.
struct EventObject {
  std::mutex mutex;
  std::condition_variable signalled;
  bool manualReset = false;
  bool state = false;
};

// An event handle is the EventObject pointer itself. m_events records every live one, so SetEvent,
// ResetEvent, WaitForSingleObject and CloseHandle can reject an unknown or already-closed handle
// with ERROR_INVALID_HANDLE before touching it.
class PosixSync final : public ISync {
 public:
  HANDLE CreateEventW(const void*, BOOL manualReset, BOOL initialState, LPCWSTR name) override {
    // Only unnamed events exist here. A null or empty name is accepted; any other name fails with
    // ERROR_NOT_SUPPORTED.
    if (name != nullptr && name[0] != L'\0') {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    auto* event = new EventObject;
    event->manualReset = manualReset != 0;
    event->state = initialState != 0;
    std::lock_guard<std::mutex> guard(m_eventsMutex);
    m_events.insert(event);
    return event;
  }

  BOOL SetEvent(HANDLE handle) override { return Change(handle, true); }

  BOOL ResetEvent(HANDLE handle) override { return Change(handle, false); }

  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    EventObject* event = Find(handle);
    if (event == nullptr) return WAIT_FAILED;
    std::unique_lock<std::mutex> lock(event->mutex);
    // The predicate makes wait and wait_for recheck state under the lock, so a spurious wakeup
    // never ends the wait early.
    const auto ready = [event] { return event->state; };
    if (milliseconds == INFINITE) {
      event->signalled.wait(lock, ready);
    } else if (!event->signalled.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return WAIT_TIMEOUT;
    }
    // This runs while event->mutex is held. After notify_all on an auto-reset event, the first
    // waiter to relock clears state. The others then see false and go back to waiting, so exactly
    // one is released.
    if (!event->manualReset) event->state = false;
    return WAIT_OBJECT_0;
  }

  BOOL CloseHandle(HANDLE handle) override {
    std::lock_guard<std::mutex> guard(m_eventsMutex);
    auto* event = static_cast<EventObject*>(handle);
    // erase returns 0 for a pointer not in the set, so a second CloseHandle of the same handle
    // fails instead of deleting twice.
    if (m_events.erase(event) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    delete event;
    return 1;
  }

  BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD) override {
    if (section == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // A recursive mutex lets the owning thread enter again, as Win32 critical sections allow. Each
    // Enter needs a matching Leave. The spin count is ignored.
    section->impl = new std::recursive_mutex;
    return 1;
  }

  void EnterCriticalSection(CRITICAL_SECTION* section) override { Lock(section).lock(); }

  void LeaveCriticalSection(CRITICAL_SECTION* section) override { Lock(section).unlock(); }

  void DeleteCriticalSection(CRITICAL_SECTION* section) override {
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
  }

 private:
  // Requires InitializeCriticalSectionAndSpinCount to have run and DeleteCriticalSection not yet.
  static std::recursive_mutex& Lock(CRITICAL_SECTION* section) {
    return *static_cast<std::recursive_mutex*>(section->impl);
  }

  EventObject* Find(HANDLE handle) {
    std::lock_guard<std::mutex> guard(m_eventsMutex);
    auto* event = static_cast<EventObject*>(handle);
    if (m_events.count(event) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return event;
  }

  // ResetEvent sends no notification because no waiter can proceed on false. SetEvent notifies
  // after releasing the event mutex.
  BOOL Change(HANDLE handle, bool state) {
    EventObject* event = Find(handle);
    if (event == nullptr) return 0;
    {
      std::lock_guard<std::mutex> guard(event->mutex);
      event->state = state;
    }
    if (state) event->signalled.notify_all();
    return 1;
  }

  std::mutex m_eventsMutex;
  std::set<EventObject*> m_events;
};

}  // namespace

// The function-local static is built on first use and shared by the whole process.
ISync& DefaultSync() {
  static PosixSync sync;
  return sync;
}

}  // namespace platform
