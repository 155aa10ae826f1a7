// Child processes for tests: another executable, or this test program again
// in a helper role chosen by an environment variable.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// Starts program with args (argv[0] is program) and the current environment
// plus extra; stdout and stderr are inherited. Throws when fork fails.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const EnvironmentList& extra = {});

// Starts this very executable with the extra environment and no arguments
// but a filter that selects no test, so only static helper code runs.
pid_t SpawnSelf(const EnvironmentList& extra);

// Waits for the child; the exit status as waitpid gives it, or -1 when the
// child is still running after timeoutMs (it is then left running).
int WaitForChild(pid_t pid, int timeoutMs);

// Exit code of a status from WaitForChild, or 128 + signal, or -1.
int ExitCodeOf(int status);

struct CapturedRun {
  int exitCode;        // as ExitCodeOf gives it
  std::string output;  // everything written on standard output
};

// Runs program with args (argv[0] is program) to its end, or until
// timeoutMs have passed (exit code -1, the child left running); standard
// error is inherited.
CapturedRun RunCapturingOutput(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs = 120000);

}  // namespace testsupport
