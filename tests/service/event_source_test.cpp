/*
 * Tests registration of event log sources under the Application log key, the multi-string helpers
 * behind its "Sources" value, and CNTService's event reports in the state directory's log file.
 * CEventLogWriter::InstallSource writes a source key with its values and appends the name to
 * "Sources". UninstallSource deletes the key and its entry. The fixture opens keys through
 * Registry() and closes every handle it opened in TearDown, while TempStateDir keeps the registry
 * and log apart for each test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "platform/eventlog.h"
#include "platform/last_error.h"
#include "platform/registry.h"
#include "service/event_ids.h"
#include "service/multi_string.h"
#include "service/nt_service.h"
#include "tests/support/temp_state_dir.h"

using namespace platform;

namespace {

constexpr const wchar_t* kLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

class EventSourceTest : public ::testing::Test {
 protected:
  // RegCreateKeyExW makes the key if it is absent, so tests can open keys nothing has written yet.
  HKEY Open(const std::wstring& path) {
    HKEY key = nullptr;
    Registry().RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr);
    m_keys.push_back(key);
    return key;
  }
  std::vector<std::wstring> Sources() {
    std::vector<std::wstring> list;
    // EXPECT_TRUE records a missing or malformed list as a failure but still returns what was
    // read.
    EXPECT_TRUE(ReadMultiString(Open(kLogKey), L"Sources", list));
    return list;
  }
  bool Install(const std::wstring& source) {
    // Only an event message file is given, with types 7 and a category count of 0.
    return CEventLogWriter::InstallSource(L"Application", source, L"/opt/quorvane/quorvane.DLL", L"", L"", 7, 0);
  }
  bool HasValue(HKEY key, const wchar_t* name) {
    // A null data buffer only asks for the size, so success means the value exists.
    DWORD size = 0;
    return Registry().RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    for (HKEY key : m_keys) Registry().RegCloseKey(key);
  }

  testsupport::TempStateDir m_state;
  std::vector<HKEY> m_keys;
};

}  // namespace

TEST_F(EventSourceTest, DefaultsWriteExactlyMessageFileAndTypes) {
  // Seeded first, because install appends only to an existing list.
  ASSERT_TRUE(WriteMultiString(Open(kLogKey), L"Sources", {L"Application"}));
  ASSERT_TRUE(Install(L"Kelvaris Quorvane Service"));
  HKEY source = Open(std::wstring(kLogKey) + L"\\Kelvaris Quorvane Service");
  DWORD types = 0;
  DWORD size = sizeof types;
  DWORD type = 0;
  ASSERT_EQ(Registry().RegQueryValueExW(source, L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&types),
                                        &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(types, 7u);
  ASSERT_EQ(Registry().RegQueryValueExW(source, L"EventMessageFile", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // REG_SZ size counts the terminator in bytes: 26 characters plus 1, times 2, is 54.
  EXPECT_EQ(size, (std::wstring(L"/opt/quorvane/quorvane.DLL").size() + 1) * 2);
  // With empty optional files and a count of 0, none of these values is written.
  for (const wchar_t* absent : {L"CategoryCount", L"CategoryMessageFile", L"ParameterMessageFile"}) {
    EXPECT_FALSE(HasValue(source, absent)) << absent;
  }
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"Application", L"Kelvaris Quorvane Service"}));
}

TEST_F(EventSourceTest, SourcesListIsKeptByTheMultiStringRules) {
  ASSERT_TRUE(WriteMultiString(Open(kLogKey), L"Sources", {L"Application"}));
  ASSERT_TRUE(Install(L"Quorvane"));
  // A second install of the same name adds no duplicate entry, but a name that differs only in
  // case counts as new.
  ASSERT_TRUE(Install(L"Quorvane"));
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"Application", L"Quorvane"}));
  ASSERT_TRUE(Install(L"QUORVANE"));
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"Application", L"Quorvane", L"QUORVANE"}));

  // Cleared first, so the check below proves UninstallSource set ERROR_FILE_NOT_FOUND itself.
  SetLastError(0);
  EXPECT_FALSE(CEventLogWriter::UninstallSource(L"Application", L"Missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A failed removal leaves the list as it was.
  EXPECT_EQ(Sources().size(), 3u);
  // Source keys ignore letter case as registry keys do, so one removal takes the shared key.
  EXPECT_TRUE(CEventLogWriter::UninstallSource(L"Application", L"Quorvane"));
  EXPECT_EQ(Sources(), (std::vector<std::wstring>{L"Application", L"QUORVANE"}));
}

TEST_F(EventSourceTest, OptionalValuesAndTheirOrder) {
  // An empty event message file fails the install even when other files are given.
  EXPECT_FALSE(CEventLogWriter::InstallSource(L"Application", L"NoFile", L"", L"", L"/p.dll", 7, 0));
  ASSERT_TRUE(CEventLogWriter::InstallSource(L"Application", L"All", L"/e.dll", L"/c.dll", L"/p.dll", 7, 3));
  HKEY source = Open(std::wstring(kLogKey) + L"\\All");
  for (const wchar_t* present : {L"CategoryCount", L"CategoryMessageFile", L"ParameterMessageFile"}) {
    EXPECT_TRUE(HasValue(source, present)) << present;
  }
  // Without a "Sources" list nothing is written and the install still succeeds.
  EXPECT_FALSE(HasValue(Open(kLogKey), L"Sources"));
}

TEST_F(EventSourceTest, MalformedMultiStringsAreRejected) {
  HKEY key = Open(L"SOFTWARE\\Quorvane");
  // Raw bytes are written as the value. A list is accepted only as REG_MULTI_SZ with an even byte
  // count and a final double terminator. Reading stops at the first empty entry, so "A",0,0,"B"
  // gives just A, and a lone terminator is an empty list.
  const struct {
    DWORD type;
    std::vector<WCHAR> units;
    DWORD bytes;
    bool valid;
    std::vector<std::wstring> entries;
  } cases[] = {
      {REG_MULTI_SZ, {L'A', 0, L'B', 0, 0}, 10, true, {L"A", L"B"}},
      {REG_MULTI_SZ, {0}, 2, true, {}},
      {REG_MULTI_SZ, {L'A', 0, 0, L'B', 0, 0}, 12, true, {L"A"}},
      {REG_SZ, {L'A', 0, 0}, 6, false, {}},
      {REG_MULTI_SZ, {L'A', 0, 0}, 5, false, {}},
      {REG_MULTI_SZ, {L'A', 0}, 4, false, {}},
      {REG_MULTI_SZ, {L'A', L'B'}, 4, false, {}},
      {REG_MULTI_SZ, {}, 0, false, {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Registry().RegSetValueExW(key, L"List", 0, c.type, reinterpret_cast<const BYTE*>(c.units.data()),
                                        c.bytes),
              ERROR_SUCCESS);
    // Starts with "old" so each case shows the list is replaced, and emptied when the value is
    // rejected.
    std::vector<std::wstring> list{L"old"};
    EXPECT_EQ(ReadMultiString(key, L"List", list), c.valid) << c.bytes;
    EXPECT_EQ(list, c.entries) << c.bytes;
  }
  // Writing stops at an empty entry.
  ASSERT_TRUE(WriteMultiString(key, L"List", {L"A", L"", L"B"}));
  std::vector<std::wstring> list;
  ASSERT_TRUE(ReadMultiString(key, L"List", list));
  EXPECT_EQ(list, std::vector<std::wstring>{L"A"});
}

// Two threads each pause 20 times at once. The log must hold 40 intact paused lines, so concurrent
// reports never interleave within a line.
TEST_F(EventSourceTest, ReportsAreWholeLinesOnePerEvent) {
  CNTService service;
  // Both names are set because the expected line carries the source name and the display name
  // inside the message.
  service.m_eventLog.m_sourceName = L"Kelvaris Quorvane Service";
  service.m_displayName = L"Kelvaris Quorvane Service";
  constexpr int kPerThread = 20;
  auto report = [&] {
    for (int i = 0; i < kPerThread; ++i) service.OnPause();
  };
  std::thread first(report);
  std::thread second(report);
  first.join();
  second.join();
  const wchar_t* strings[] = {L"5: Access is denied.\r\n", L"4"};
  EXPECT_TRUE(service.m_eventLog.Report(EVENTLOG_ERROR_TYPE, MSG_WAIT_STATE_FAILED, 2, strings));

  std::istringstream log(m_state.ReadFile(EVENT_LOG_FILE));
  std::string line;
  int paused = 0;
  std::string last;
  while (std::getline(log, line)) {
    // Fields are tab separated: source, type, hex event id, insertion strings, then the expanded
    // message.
    if (line.find("\tKelvaris Quorvane Service\tinformation\t0x40000004\tKelvaris Quorvane Service\t"
                  "Kelvaris Quorvane Service has been paused.") != std::string::npos) {
      ++paused;
    }
    last = line;
  }
  EXPECT_EQ(paused, 2 * kPerThread);
  EXPECT_NE(last.find("\terror\t0xC000000E\t5: Access is denied.\\r\\n\t4\t"
                      "The service did not reach state 4: 5: Access is denied.\\r\\n"),
            std::string::npos)
      << last;
  // After reporting, the writer holds no open source handle.
  EXPECT_EQ(service.m_eventLog.m_hEventSource, nullptr);

  // With m_useEventLog off, OnStop writes nothing with id 0x40000003 to the file.
  service.m_useEventLog = false;
  service.OnStop();
  EXPECT_EQ(m_state.ReadFile(EVENT_LOG_FILE).find("0x40000003"), std::string::npos);
}
