// The worker loop over many cycles: its resident memory must not grow. The
// loop itself allocates nothing per cycle beyond the resolver and the SMTP
// client, and those give everything back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "monitor/worker_loop.h"
#include "platform/kernel.h"
#include "platform/sockets.h"
#include "tests/monitor/monitor_test_helpers.h"
#include "tests/support/echo_server.h"
#include "tests/support/echo_server_sockets.h"
#include "tests/support/smtp_capture.h"

using namespace monitor;

namespace {

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the allocator has handed out and not had back.
long HeapInUse() { return static_cast<long>(::mallinfo2().uordblks); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // its quarantine holds freed memory back on purpose
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

TEST(WorkerLoopMemoryTest, TenThousandCyclesWithAMailInEveryTenthLeaveTheResidentSizeFlat) {
  constexpr int kCycles = 10000;
  constexpr int kWarmUp = 1000;
  constexpr int kPeriod = 1000;
  monitortest::ManualClock clock;
  testsupport::FakeResolverSockets sockets;
  testsupport::SmtpCaptureServer smtp{testsupport::SmtpCaptureServer::Options{}};
  // The echo server keeps every request it gets; a fresh one every kPeriod
  // cycles gives that test memory back, so the figures show only ours.
  std::optional<testsupport::EchoServer> echoHost;
  std::string echoPort;
  std::size_t echoRequests = 0;
  EchoOptions echo;
  const auto freshEchoHost = [&] {
    if (echoHost) echoRequests += echoHost->Requests().size();
    echoHost.reset();
    echoHost.emplace("127.0.0.1");
    echoHost->SetScript(testsupport::EchoServer::Answer("198.51.100.20"));
    echoPort = echoHost->Port();
    echo.ipv4Service = echoPort.c_str();
  };
  sockets.SetAddresses("echo4.quorvane.test", {"127.0.0.1"});
  platform::SetKernel(&clock);
  platform::SetSockets(&sockets);

  MonitorSettings settings = monitortest::TestSettings(smtp.port());
  settings.useipify4 = 1;
  monitortest::CopyText(settings.ipify4host, "echo4.quorvane.test");
  MonitorState state;
  InitMonitorState(state);
  const std::vector<std::vector<std::string>> machines = {{"10.0.0.5", "203.0.113.7", "fe80::1"},
                                                          {"10.0.0.5", "203.0.113.8", "fe80::1"}};
  int mails = 0;
  long residentWarm = 0;
  long heapWarm = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle % kPeriod == 0) freshEchoHost();
    if (cycle == kWarmUp) {
      residentWarm = ResidentKilobytes();
      heapWarm = HeapInUse();
    }
    sockets.SetOwnAddresses(machines[static_cast<std::size_t>(cycle / 10) % 2]);
    if (RunMonitorCycle(settings, state, echo) == CycleOutcome::Notified) ++mails;
    clock.now += settings.cycleTime;  // 30 s: the echo host is due every tenth cycle
  }
  freshEchoHost();
  const long heapGrowth = HeapInUse() - heapWarm;
  const long residentGrowth = ResidentKilobytes() - residentWarm;
  platform::SetSockets(nullptr);
  platform::SetKernel(nullptr);

  std::printf("over cycles %d to %d: resident %+ld kB (from %ld kB), heap in use %+ld bytes\n", kWarmUp, kCycles,
              residentGrowth, residentWarm, heapGrowth);
  EXPECT_EQ(mails, kCycles / 10) << "the first cycle and every change of address";
  EXPECT_EQ(echoRequests, static_cast<std::size_t>(kCycles / 10));
  if (kAddressSanitizer) GTEST_SKIP() << "memory not measured under AddressSanitizer; its leak check runs instead";
  // One byte kept per cycle would show here; a stdio buffer may come and go.
  EXPECT_LE(heapGrowth, 4096);
  // The allocator may spread a little; 150 bytes kept per mail would not fit.
  EXPECT_LE(residentGrowth, 128);
}
