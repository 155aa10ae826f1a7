// Modules and resources of a POSIX process: the executable's string table is
// compiled in and declared with SetStringTable; its RT_STRING blocks are laid
// out on demand exactly as a Windows image holds them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace platform {

namespace {

// Any flag outside this set makes FormatMessageW fail.
constexpr DWORD kSupportedFormatFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
// Block n holds string ids (n - 1) * 16 through (n - 1) * 16 + 15.
constexpr UINT kStringsPerBlock = 16;

// Distinct addresses serve as module handles.
char s_executableModule;
char s_advapiModule;
char s_kernelModule;

// Only the variables' addresses are used; their contents are never read.
HMODULE ModuleHandle(char& module) { return reinterpret_cast<HMODULE>(&module); }

// Upper-cases ASCII letters only, for comparing module names.
std::wstring Upper(LPCWSTR text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return out;
}

// Handed out by GetProcAddress for "RegDeleteKeyExW", so a caller that looks it up gets a call
// into the registry object.
LONG DeleteKeyExEntry(HKEY key, LPCWSTR subKey, REGSAM viewFlags, DWORD reserved) {
  return Registry().RegDeleteKeyExW(key, subKey, viewFlags, reserved);
}

void AppendUtf16(std::vector<WORD>& out, LPCWSTR text) {
  for (; *text != L'\0'; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    // Example: U+1F600 becomes 0xD83D 0xDE00. Values above 0x10FFFF become 0xFFFD, and units
    // already in the surrogate range pass through unchanged.
    if (c > 0xFFFF && c <= 0x10FFFF) {
      out.push_back(static_cast<WORD>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<WORD>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<WORD>(c > 0xFFFF ? 0xFFFD : c));
    }
  }
}

struct Block {
  std::vector<WORD> data;
};

class StringTable {
 public:
  // Raising the generation keeps blocks built from the old entries from being reused, while those
  // blocks stay in the map.
  void Set(const StringResource* entries, std::size_t count) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.assign(entries, entries + count);
    ++m_generation;
  }

  // The block, or null with the last error set. Blocks live as long as the
  // process, so a pointer handed out stays valid after the table changes.
  Block* Find(UINT blockNumber) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_entries.empty()) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    // operator[] inserts an empty slot. A failed build leaves it null, so the build is tried again
    // on the next Find.
    auto& cached = m_blocks[{m_generation, blockNumber}];
    if (!cached) cached = Build(blockNumber);
    if (!cached) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return cached.get();
  }

 private:
  std::unique_ptr<Block> Build(UINT blockNumber) const {
    // Block 0 holds no strings.
    if (blockNumber == 0) return nullptr;
    const UINT first = (blockNumber - 1) * kStringsPerBlock;
    std::vector<LPCWSTR> texts(kStringsPerBlock, nullptr);
    bool any = false;
    for (const StringResource& entry : m_entries) {
      // When an id appears more than once, the later entry wins.
      if (entry.id >= first && entry.id < first + kStringsPerBlock && entry.text != nullptr) {
        texts[entry.id - first] = entry.text;
        any = true;
      }
    }
    if (!any) return nullptr;
    auto block = std::make_unique<Block>();
    // Each of the 16 slots is a length WORD followed by that many UTF-16 units. Example: block 1
    // with only id 1 = L"Hi" gives 0, 2, 'H', 'i' and fourteen zeros, 18 WORDs in all.
    for (LPCWSTR text : texts) {
      const size_t lengthAt = block->data.size();
      block->data.push_back(0);
      if (text != nullptr) AppendUtf16(block->data, text);
      block->data[lengthAt] = static_cast<WORD>(block->data.size() - lengthAt - 1);
    }
    return block;
  }

  std::mutex m_mutex;
  std::vector<StringResource> m_entries;
  unsigned m_generation = 0;
  std::map<std::pair<unsigned, UINT>, std::unique_ptr<Block>> m_blocks;
};

StringTable& TheStringTable() {
  static StringTable table;
  return table;
}

class PosixResources final : public IResources {
 public:
  HMODULE GetModuleHandleW(LPCWSTR moduleName) override {
    // Null names the executable. Names match case-insensitively for ASCII, with or without ".DLL".
    if (moduleName == nullptr) return ModuleHandle(s_executableModule);
    const std::wstring name = Upper(moduleName);
    if (name == L"ADVAPI32.DLL" || name == L"ADVAPI32") return ModuleHandle(s_advapiModule);
    if (name == L"KERNEL32.DLL" || name == L"KERNEL32") return ModuleHandle(s_kernelModule);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  FARPROC GetProcAddress(HMODULE module, const char* procName) override {
    // Only RegDeleteKeyExW from the advapi handle is provided; every other lookup fails.
    if (module == ModuleHandle(s_advapiModule) && procName != nullptr &&
        std::strcmp(procName, "RegDeleteKeyExW") == 0) {
      return reinterpret_cast<FARPROC>(&DeleteKeyExEntry);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }

  HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) override {
    const auto number = reinterpret_cast<std::uintptr_t>(name);
    // The name must be an integer id no greater than 0xFFFF, and the type is compared by pointer
    // value with RT_STRING.
    if (module != ModuleHandle(s_executableModule) || type != RT_STRING || number > 0xFFFF) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    // The HRSRC is the Block pointer itself. LoadResource passes it through and LockResource reads
    // its WORDs, so no copy is made.
    return reinterpret_cast<HRSRC>(TheStringTable().Find(static_cast<UINT>(number)));
  }

  HGLOBAL LoadResource(HMODULE, HRSRC resource) override { return resource; }

  void* LockResource(HGLOBAL data) override {
    return data == nullptr ? nullptr : static_cast<Block*>(data)->data.data();
  }

  DWORD SizeofResource(HMODULE, HRSRC resource) override {
    if (resource == nullptr) return 0;
    // Reported in bytes, two per WORD.
    return static_cast<DWORD>(reinterpret_cast<Block*>(resource)->data.size() * sizeof(WORD));
  }

  // Only system messages are supported. The source, language and argument list are ignored, and
  // the return counts characters without the terminator.
  DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) override {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kSupportedFormatFlags) != 0 || buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    LPCWSTR text = SystemErrorText(messageId);
    if (text == nullptr) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    const std::wstring message = std::wstring(text) + L"\r\n";
    LPWSTR target = buffer;
    // With allocation, buffer really points to an LPWSTR that receives calloc memory, and size is
    // not checked. LocalFree releases that memory with free.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
      target = static_cast<LPWSTR>(std::calloc(message.size() + 1, sizeof(WCHAR)));
      if (target == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      *reinterpret_cast<LPWSTR*>(buffer) = target;
    } else if (size < message.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::wmemcpy(target, message.c_str(), message.size() + 1);
    return static_cast<DWORD>(message.size());
  }

  HLOCAL LocalFree(HLOCAL memory) override {
    std::free(memory);
    // Always reports success by returning null.
    return nullptr;
  }
};

}  // namespace

IResources& DefaultResources() {
  static PosixResources resources;
  return resources;
}

// Replaces every entry at once. Blocks built from the old entries are not reused afterwards.
void SetStringTable(const StringResource* entries, std::size_t count) { TheStringTable().Set(entries, count); }

}  // namespace platform
