/*
 * Starts a service under a detached supervising process and converts the FailureActions value to
 * and from its byte form. LaunchSupervisedService runs this executable again with the supervise
 * variable set and a pipe on descriptor 3. SuperviseWhenAsked notices that variable before main,
 * detaches, and runs a Supervisor. The Supervisor holds the service's lock file for its whole life
 * and records its phase there. It spawns the ImagePath, writes one report code to the pipe,
 * watches status until the process ends, and restarts it when the failure actions ask for that.
 * CleanUp then removes the token, releases the lock and finishes a pending deletion.
 */
#include "platform/posix/scm_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/last_error.h"
#include "platform/posix/command_line_split.h"
#include "platform/posix/control_protocol.h"
#include "platform/posix/scm_store.h"
#include "platform/posix/wide_text.h"

// Read by ChildEnvironment to copy this process's variables into every child it spawns.
extern char** environ;

namespace platform {

namespace {

// Selects the supervisor role of this executable; holds the service name.
constexpr const char* kSuperviseVariable = "QUORVANE_SCM_SUPERVISE";
// The starter reads the supervisor's one report from this descriptor.
constexpr int kReportFd = 3;
// Five DWORDs of header: reset period, two pointer slots, count and a pointer slot, so 5 × 4
// bytes.
constexpr size_t kFailureHeaderBytes = 20;
// Pause between checks for the service's endpoint while waiting for it to connect.
constexpr int kConnectPollMs = 10;
// Each status wait lasts this long, so the watch loop can check at least this often whether the
// child has ended.
constexpr int kWatchPollMs = 200;
// The supervisor reports within the start time-out; this is only a backstop.
constexpr int kReportGraceMs = 10000;

using Clock = std::chrono::steady_clock;

// Appends the value little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void PutDword(std::vector<BYTE>& out, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

// Reads a little-endian DWORD at byte offset at; the caller must make sure at + 3 is inside in.
DWORD GetDword(const std::vector<BYTE>& in, size_t at) {
  return static_cast<DWORD>(in[at]) | static_cast<DWORD>(in[at + 1]) << 8 | static_cast<DWORD>(in[at + 2]) << 16 |
         static_cast<DWORD>(in[at + 3]) << 24;
}

// Matches only "NAME=": with a variable named X, the entry "X2=1" is kept, because the character
// after the name is '2' and not '='.
bool IsManagerVariable(const char* entry) {
  for (const char* name : {kSuperviseVariable, SCM_ENDPOINT_VARIABLE, SCM_TOKEN_VARIABLE}) {
    const size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

// This process's environment without the manager's variables, plus extra.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  // Copying the variables and then dropping the manager's own means a service cannot inherit a
  // stale endpoint, token or supervise variable; the caller's extra entries are appended after the
  // copy.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!IsManagerVariable(*entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The pointers point into texts, which must stay alive and unresized while they are used; the
// trailing null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns program with default signal handling; false with the last error.
bool Spawn(const std::string& program, std::vector<std::string> args, std::vector<std::string> environment,
           posix_spawn_file_actions_t* actions, pid_t& pid) {
  // Every signal is reset to its default and the mask is cleared, so a child starts with no
  // ignored or blocked signals inherited from this process.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  const int error = ::posix_spawn(&pid, program.c_str(), actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) SetLastError(Win32ErrorFromErrno(error));
  return error == 0;
}

// Non-blocking: reaps the child and returns true only if it has already exited.
bool ChildEnded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Per-service state across restarts: the lock descriptor, whether the single report has been sent,
// and the failure count with its time, which pick the failure action.
class Supervisor {
 public:
  explicit Supervisor(std::wstring serviceName) : m_name(std::move(serviceName)) {}

  void Run() {
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    // The report descriptor was made close-on-exec first, so spawned services do not inherit it.
    // When another supervisor holds the lock, the starter receives 1056.
    if (!TakeLock()) {
      Report(ERROR_SERVICE_ALREADY_RUNNING);
      return;
    }
    // Only a first run that fails to connect ends the loop without a failure action; a restart
    // that fails to connect counts as a failure.
    bool first = true;
    DWORD delay = 0;
    // After each failure the phase goes back to Starting before the delay, and the key is checked
    // again afterwards, so a service deleted or disabled meanwhile is not restarted.
    while (RunOnce(first) && ShouldRestart(delay)) {
      first = false;
      MarkSupervisorPhase(m_lockFd, SupervisorPhase::Starting);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (!StillStartable()) break;
    }
    CleanUp();
  }

 private:
  bool TakeLock() {
    // An empty lock path makes open fail; O_NOFOLLOW refuses a symbolic link at that path.
    m_lockFd = ::open(SupervisorLockPath(m_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    // A zero l_start and l_len lock the whole file. F_OFD_SETLK does not wait, and the lock
    // belongs to this open file description, so it lasts until m_lockFd is closed or the process
    // ends.
    if (m_lockFd < 0 || ::fcntl(m_lockFd, F_OFD_SETLK, &hold) != 0) return false;
    MarkSupervisorPhase(m_lockFd, SupervisorPhase::Starting);
    return true;
  }

  void Report(DWORD code) {
    // Only the first call reaches the starter; the code goes as raw host-order bytes, matching
    // AwaitReport's read.
    if (m_reported) return;
    m_reported = true;
    [[maybe_unused]] const ssize_t written = ::write(kReportFd, &code, sizeof code);
    ::close(kReportFd);
  }

  // One run of the service; true when it died without reporting stopped.
  bool RunOnce(bool first) {
    pid_t pid = -1;
    // Each run gets a fresh token: it is written to the token file and passed in the environment,
    // and watch.Open presents it when connecting.
    const std::string endpoint = ControlEndpointPath(m_name.c_str());
    const std::string token = NewControlToken();
    DWORD error = ERROR_SUCCESS;
    if (!SpawnService(endpoint, token, pid, error)) {
      Report(error);
      return false;
    }
    StatusWatch watch;
    ControlReply status;
    // On failure the child is killed and reaped before reporting 1053.
    if (!AwaitConnection(pid, endpoint, token, watch, status)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      Report(ERROR_SERVICE_REQUEST_TIMEOUT);
      return !first;
    }
    MarkSupervisorPhase(m_lockFd, SupervisorPhase::Connected);
    Report(ERROR_SUCCESS);
    DWORD lastState = status.status.dwCurrentState;
    while (true) {
      // A false result with 1053 only means no update came within kWatchPollMs, so the loop then
      // checks the child. Any other error ends the watch.
      if (watch.Next(status, kWatchPollMs)) {
        lastState = status.status.dwCurrentState;
      } else if (GetLastError() != ERROR_SERVICE_REQUEST_TIMEOUT || ChildEnded(pid)) {
        break;
      }
    }
    ::waitpid(pid, nullptr, 0);
    ::unlink(endpoint.c_str());  // left behind by a process that was killed
    // True, for example, when the process crashed while its last reported state was running, which
    // sends the caller to the failure actions.
    return lastState != SERVICE_STOPPED;
  }

  bool SpawnService(const std::string& endpoint, const std::string& token, pid_t& pid, DWORD& error) {
    ServiceKey key;
    // A missing endpoint keeps the error set when the path was made; a key that cannot be opened
    // becomes "does not exist".
    if (endpoint.empty() || key.Open(m_name, KEY_READ) != ERROR_SUCCESS) {
      error = endpoint.empty() ? GetLastError() : ERROR_SERVICE_DOES_NOT_EXIST;
      return false;
    }
    std::vector<std::string> args;
    // The first part of the ImagePath is both the program to run and argv[0].
    for (const std::wstring& argument : SplitCommandLine(key.ReadString(VALUE_IMAGE_PATH))) {
      args.push_back(ToUtf8(argument));
    }
    if (args.empty() || args[0].empty()) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (!WriteControlToken(m_name, token)) {
      error = GetLastError();
      return false;
    }
    ::unlink(endpoint.c_str());
    const std::string program = args[0];
    if (!Spawn(program, std::move(args),
               ChildEnvironment({std::string(SCM_ENDPOINT_VARIABLE) + "=" + endpoint,
                                 std::string(SCM_TOKEN_VARIABLE) + "=" + token}),
               nullptr, pid)) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  static bool AwaitConnection(pid_t pid, const std::string& endpoint, const std::string& token, StatusWatch& watch,
                              ControlReply& first) {
    // Checks every kConnectPollMs until the start time-out, and gives up early once the child has
    // exited.
    const auto deadline = Clock::now() + std::chrono::milliseconds(SERVICE_START_TIMEOUT_MS);
    while (Clock::now() < deadline) {
      if (::access(endpoint.c_str(), F_OK) == 0 && watch.Open(endpoint, token, first)) return true;
      if (ChildEnded(pid)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
    }
    return false;
  }

  // Counts the failure and picks its action; true with the delay when it
  // is a restart.
  bool ShouldRestart(DWORD& delay) {
    // A key that cannot be read, or failure actions that are missing, malformed or empty, mean no
    // restart.
    ServiceKey key;
    if (key.Open(m_name, KEY_READ) != ERROR_SUCCESS) return false;
    DWORD resetPeriod = 0;
    std::vector<SC_ACTION> actions;
    if (!DecodeFailureActions(key.ReadBinary(VALUE_FAILURE_ACTIONS), resetPeriod, actions) || actions.empty()) {
      return false;
    }
    const auto now = Clock::now();
    // The count restarts when more than resetPeriod seconds have passed since the previous
    // failure; INFINITE never resets it.
    if (m_failures > 0 && resetPeriod != INFINITE && now - m_lastFailure > std::chrono::seconds(resetPeriod)) {
      m_failures = 0;
    }
    ++m_failures;
    m_lastFailure = now;
    // Failure n uses action n-1, and the last action repeats: with 3 actions the fifth failure
    // uses actions[2].
    const SC_ACTION& action = actions[std::min<size_t>(m_failures, actions.size()) - 1];
    delay = action.Delay;
    return action.Type == SC_ACTION_RESTART;
  }

  bool StillStartable() {
    ServiceKey key;
    // A missing Start value counts as demand start, so only an explicit disabled value stops
    // restarts.
    return key.Open(m_name, KEY_READ) == ERROR_SUCCESS && key.ReadDword(VALUE_DELETE_FLAG, 0) == 0 &&
           key.ReadDword(VALUE_START, SERVICE_DEMAND_START) != SERVICE_DISABLED;
  }

  void CleanUp() {
    ::unlink(ControlTokenPath(m_name).c_str());
    ::close(m_lockFd);
    // Runs after close so the lock is already released when FinishPendingDeletion checks whether a
    // supervisor still holds the service.
    FinishPendingDeletion(m_name);
  }

  std::wstring m_name;
  int m_lockFd = -1;
  bool m_reported = false;
  size_t m_failures = 0;
  Clock::time_point m_lastFailure{};
};

// Runs before main when this executable was launched as a supervisor, and
// never returns then.
__attribute__((constructor)) void SuperviseWhenAsked() {
  // Without the variable the process goes on to main as usual.
  const char* name = std::getenv(kSuperviseVariable);
  if (name == nullptr) return;
  const std::wstring serviceName = FromUtf8(name);
  // Detach: a new session, and a grandchild the starter need not reap.
  ::setsid();
  const pid_t pid = ::fork();
  // The intermediate process exits at once, so the starter's waitpid returns, and the supervisor
  // that is left is no child of the starter.
  if (pid != 0) ::_exit(pid < 0 ? 1 : 0);
  // Moving to "/" keeps the supervisor from holding the starter's working directory.
  if (::chdir("/") != 0) ::_exit(1);
  Supervisor(serviceName).Run();
  ::_exit(0);
}

// Waits up to the start time-out plus grace, retrying after signals. A time-out, or a read that is
// not a full code, gives 1053; this includes end-of-file when the supervisor closed the pipe
// without writing.
DWORD AwaitReport(int fd) {
  pollfd entry{fd, POLLIN, 0};
  DWORD code = ERROR_SERVICE_REQUEST_TIMEOUT;
  int ready = 0;
  while ((ready = ::poll(&entry, 1, static_cast<int>(SERVICE_START_TIMEOUT_MS) + kReportGraceMs)) < 0 &&
         errno == EINTR) {
  }
  if (ready > 0 && ::read(fd, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) {
    code = ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  return code;
}

}  // namespace

DWORD LaunchSupervisedService(const std::wstring& serviceName) {
  // Also creates the state directory before anything is spawned, returning its error otherwise.
  if (SupervisorLockPath(serviceName).empty()) return GetLastError();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);
  // Kept clear of the report descriptor, so the child's dup2 always copies it.
  const int writeEnd = ::fcntl(report[1], F_DUPFD_CLOEXEC, kReportFd + 1);
  ::close(report[1]);
  report[1] = writeEnd;
  if (writeEnd < 0) {
    ::close(report[0]);
    return Win32ErrorFromErrno(errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Detached: no terminal or pipe of the starter stays open in it.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  pid_t pid = -1;
  // /proc/self/exe runs this same binary again; the constructor then takes the supervisor role
  // from the variable.
  const bool spawned = Spawn("/proc/self/exe", {"quorvane-service-supervisor"},
                             ChildEnvironment({std::string(kSuperviseVariable) + "=" + ToUtf8(serviceName)}),
                             &actions, pid);
  const DWORD spawnError = spawned ? ERROR_SUCCESS : GetLastError();
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  DWORD result = spawnError;
  if (spawned) {
    ::waitpid(pid, nullptr, 0);
    result = AwaitReport(report[0]);
  }
  ::close(report[0]);
  return result;
}

// A null action array is written as count 0. One action with reset 86400 gives 20 header bytes
// plus 8, so 28 bytes, with a final header slot of 1.
std::vector<BYTE> EncodeFailureActions(const SERVICE_FAILURE_ACTIONSW& actions) {
  std::vector<BYTE> bytes;
  const DWORD count = actions.lpsaActions != nullptr ? actions.cActions : 0;
  for (DWORD field : {actions.dwResetPeriod, DWORD{0}, DWORD{0}, count, DWORD{count != 0 ? 1u : 0u}}) {
    PutDword(bytes, field);
  }
  for (DWORD i = 0; i < count; ++i) {
    PutDword(bytes, actions.lpsaActions[i].Type);
    PutDword(bytes, actions.lpsaActions[i].Delay);
  }
  return bytes;
}

bool DecodeFailureActions(const std::vector<BYTE>& bytes, DWORD& resetPeriod, std::vector<SC_ACTION>& actions) {
  actions.clear();
  // Anything shorter than the header fails, leaving resetPeriod unchanged and actions empty.
  if (bytes.size() < kFailureHeaderBytes) return false;
  resetPeriod = GetDword(bytes, 0);
  const DWORD count = GetDword(bytes, 12);
  // Dividing the remaining bytes avoids overflow from a large count: 28 bytes hold (28 − 20) / 8 =
  // 1 action, so a count of 2 fails.
  if ((bytes.size() - kFailureHeaderBytes) / 8 < count) return false;
  for (DWORD i = 0; i < count; ++i) {
    const size_t at = kFailureHeaderBytes + 8 * static_cast<size_t>(i);
    actions.push_back({static_cast<SC_ACTION_TYPE>(GetDword(bytes, at)), GetDword(bytes, at + 4)});
  }
  return true;
}

}  // namespace platform
