// A registry key handle closed when its owner goes out of scope.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/registry.h"

struct CKeyCloser {
  void operator()(std::remove_pointer_t<platform::HKEY>* key) const { platform::Registry().RegCloseKey(key); }
};
using OwnedKey = std::unique_ptr<std::remove_pointer_t<platform::HKEY>, CKeyCloser>;
