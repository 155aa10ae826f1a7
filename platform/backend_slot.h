// The installable backend of one platform family: the real one unless a test
// has installed its own (SetXxx(nullptr) restores the real one).
#pragma once

#include <atomic>

namespace platform {

template <class Interface>
class BackendSlot {
 public:
  Interface& Get(Interface& real) const {
    Interface* installed = m_override.load();
    return installed != nullptr ? *installed : real;
  }
  void Set(Interface* backend) { m_override.store(backend); }

 private:
  std::atomic<Interface*> m_override{nullptr};
};

}  // namespace platform
