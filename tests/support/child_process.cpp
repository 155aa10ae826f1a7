/*
 * Starts child processes with fork and execv, running per-call setup in the child between the two,
 * such as environment additions or redirecting stdout into a pipe. Children are waited for by
 * polling waitpid against a deadline. RunCapturingOutput reads the pipe to end of file before
 * waiting, and ExitCodeOf folds a wait status into one integer.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Forks and runs program with args in the child after prepareChild.
pid_t ForkAndExec(const std::string& program, const std::vector<std::string>& args,
                  const std::function<void()>& prepareChild) {
  // argv points into the strings of args, which the child still holds because fork gives it a copy
  // of the parent's memory.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, prepareChild runs before execv; if execv returns, the child leaves with 127
  // through _exit, skipping atexit handlers and unflushed stdio buffers.
  if (pid == 0) {
    prepareChild();
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args, const EnvironmentList& extra) {
  return ForkAndExec(program, args, [&] {
    for (const auto& [name, value] : extra) ::setenv(name.c_str(), value.c_str(), 1);
  });
}

pid_t SpawnSelf(const EnvironmentList& extra) {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find this executable");
  path[length] = '\0';
  return SpawnProcess(path, {path, "--gtest_filter=-*"}, extra);
}

int WaitForChild(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // done is 0 while the child runs; a negative result, such as for a pid that is not a child,
    // also gives -1.
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

CapturedRun RunCapturingOutput(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ForkAndExec(program, args, [&] {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
  });
  ::close(out[1]);
  std::string output;
  char buffer[512];
  ssize_t got = 0;
  // A service the program starts has its standard streams on /dev/null, so
  // the pipe ends with the program.
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  return {ExitCodeOf(WaitForChild(pid, timeoutMs)), output};
}

int ExitCodeOf(int status) {
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace testsupport
