// Console control on signals: the handlers of SIGINT, SIGQUIT, SIGHUP and
// SIGTERM only write the signal number to a pipe; a thread of our own reads
// it and calls the registered handlers, so they may do anything.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/posix/wide_text.h"

namespace platform {

namespace {

// The signals that become console control events; SIGHUP and SIGTERM both reach the close event
// through ControlTypeOf.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// Read end [0] for the delivery thread, write end [1] for the signal handler; both stay -1 until
// StartDelivery succeeds.
int s_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only does a write and saves and restores errno for the interrupted
// code.
extern "C" void OnConsoleSignal(int signalNumber) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  [[maybe_unused]] const ssize_t ignored = ::write(s_signalPipe[1], &byte, 1);
  errno = savedErrno;
}

// Any signal that is neither SIGINT nor SIGQUIT counts as the close event.
DWORD ControlTypeOf(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGQUIT: return CTRL_BREAK_EVENT;
    default: return CTRL_CLOSE_EVENT;
  }
}

// Keeps writing until all bytes are out, retries on EINTR, and stops silently on any other error
// or a zero-byte write.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

class PosixConsole final : public IConsole {
 public:
  // The same handler may be added more than once. A removal takes out only the most recently added
  // copy, found by searching from the back.
  BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) override {
    if (handler == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (add) {
      // The pipe and the thread are started lazily on the first add, and an add fails with the
      // last error when the pipe cannot be made.
      if (!StartDelivery()) return 0;
      m_handlers.push_back(handler);
      return 1;
    }
    const auto found = std::find(m_handlers.rbegin(), m_handlers.rend(), handler);
    if (found == m_handlers.rend()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    // std::next(found).base() turns the reverse iterator into the forward iterator of the same
    // element.
    m_handlers.erase(std::next(found).base());
    return 1;
  }

  // Flushes stdio's stderr buffer before the raw write, so earlier buffered output comes out
  // before this line.
  int MessageBoxW(HANDLE, LPCWSTR text, LPCWSTR caption, UINT) override {
    const std::string line = ToUtf8(caption != nullptr ? caption : L"Error") + ": " +
                             ToUtf8(text != nullptr ? text : L"") + "\n";
    std::fflush(stderr);
    WriteAll(STDERR_FILENO, line);
    return IDOK;
  }

  void WriteStandardOutput(LPCWSTR text) override {
    std::fputs(ToUtf8(text != nullptr ? text : L"").c_str(), stdout);
    std::fflush(stdout);
  }

  // Each NUL-terminated entry becomes one argument, and bytes after the last NUL are not returned.
  // A failed open gives an empty vector.
  std::vector<std::wstring> GetArgumentsW() override {
    std::vector<std::wstring> arguments;
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr) return arguments;
    std::string current;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      if (c == '\0') {
        arguments.push_back(FromUtf8(current));
        current.clear();
      } else {
        current += static_cast<char>(c);
      }
    }
    std::fclose(file);
    return arguments;
  }

 private:
  // Installs the signal handlers and the delivery thread once per process.
  bool StartDelivery() {
    // Called only with m_mutex held from SetConsoleCtrlHandler, so m_started is read and set
    // without races.
    if (m_started) return true;
    if (::pipe2(s_signalPipe, O_CLOEXEC) != 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    // The thread starts before the handlers are installed, so no signal byte reaches the pipe
    // before the reader exists.
    std::thread(&PosixConsole::DeliverSignals, this).detach();
    struct sigaction action {};
    action.sa_handler = OnConsoleSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted in other threads resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
    m_started = true;
    return true;
  }

  // Runs for the life of the process and stops only when a read on the pipe returns end of file or
  // an error other than EINTR.
  void DeliverSignals() {
    while (true) {
      unsigned char signalNumber = 0;
      const ssize_t got = ::read(s_signalPipe[0], &signalNumber, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      if (!Dispatch(ControlTypeOf(signalNumber))) EndAsTheSignalWould(signalNumber);
    }
  }

  // Copies the list in reverse (last added first) under the lock, then calls the handlers
  // unlocked. A handler may therefore call SetConsoleCtrlHandler without deadlocking.
  bool Dispatch(DWORD controlType) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      handlers.assign(m_handlers.rbegin(), m_handlers.rend());
    }
    for (PHANDLER_ROUTINE handler : handlers) {
      if (handler(controlType)) return true;
    }
    return false;
  }

  // Restores the default disposition first, so the raised signal ends the process instead of
  // coming back to OnConsoleSignal.
  static void EndAsTheSignalWould(int signalNumber) {
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
  }

  std::mutex m_mutex;
  // Kept in the order added; Dispatch walks it from the back.
  std::vector<PHANDLER_ROUTINE> m_handlers;
  bool m_started = false;
};

}  // namespace

// One function-local static instance, built on first use.
IConsole& DefaultConsole() {
  static PosixConsole console;
  return console;
}

}  // namespace platform
