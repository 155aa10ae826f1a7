// The program entry: one executable is the service, its installer and its
// controller; the command line says which.
#include <cstdio>

#include "app/my_service.h"

namespace {

int RunCommandLine() {
  CNTServiceCommandLineInfo info;
  CMyService service;
  service.ParseArguments(info);
  return static_cast<int>(service.ExecuteShellCommand(info));
}

}  // namespace

int main() {
  try {
    return RunCommandLine();
  } catch (const CNTServiceInitializationError& error) {
    // The framework's lock could not be made: nothing can run without it.
    std::fprintf(stderr, "quorvane: the service cannot be set up (0x%08X)\n", static_cast<unsigned>(error.Result()));
    return 1;
  }
}
