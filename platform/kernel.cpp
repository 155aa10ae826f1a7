#include "platform/kernel.h"

#include <atomic>
#include <cstring>

namespace platform {

IKernel& DefaultKernel();  // provided by the backend

namespace {
std::atomic<IKernel*> s_kernelOverride{nullptr};
}

IKernel& Kernel() {
  IKernel* installed = s_kernelOverride.load();
  return installed != nullptr ? *installed : DefaultKernel();
}

void SetKernel(IKernel* backend) { s_kernelOverride.store(backend); }

BOOL PathRemoveFileSpecA(char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  const char separator = PathSeparator();
  char* last = std::strrchr(path, separator);
  if (last == nullptr) {
    path[0] = '\0';
    return 1;
  }
  if (last == path) {
    // The file sits in the root: keep the root itself.
    if (path[1] == '\0') return 0;
    path[1] = '\0';
    return 1;
  }
  *last = '\0';
  return 1;
}

}  // namespace platform
