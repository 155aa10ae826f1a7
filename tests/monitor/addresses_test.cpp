/*
 * Tests how the monitor finds and judges addresses: IsPublicIPv4 on host-order numbers,
 * IsPublicIPv6Text on texts, CollectAddresses filling a MonitorState from the host name's resolved
 * addresses, and UpdatePublicList comparing the public list with the one kept from the last cycle.
 * The FixedAddresses fixture installs a FakeResolverSockets through platform::SetSockets, so
 * CollectAddresses sees exactly the addresses a test chooses. One test instead builds a real
 * network namespace with VethNamespace and runs CollectAddresses on a thread that has entered it.
 * The UpdatePublicList tests fill publicAddresses directly with SetPublic and then call the
 * function repeatedly, because each call compares with previousPublic and then copies the current
 * list into it.
 */
#include "monitor/addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tests/support/echo_server_sockets.h"

using namespace monitor;

namespace {

// Converts dotted text to the host byte order that IsPublicIPv4 takes. If the text does not parse,
// the EXPECT fails and the result is 0, because address starts zeroed.
std::uint32_t HostOrder(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return ntohl(address.s_addr);
}

// Reads only the first count slots, the count being allCount, publicCount or previousCount, so
// stale slots beyond it are never compared. Each slot is read as a NUL-terminated C string.
std::vector<std::string> Entries(const AddressList& list, int count) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.emplace_back(list[static_cast<size_t>(i)].data());
  return texts;
}

// Sets publicAddresses and publicCount directly, without CollectAddresses, so UpdatePublicList can
// be given any list. snprintf always terminates the text and never writes past ADDRESS_TEXT_BYTES.
void SetPublic(MonitorState& state, const std::vector<std::string>& addresses) {
  state.publicCount = static_cast<int>(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    std::snprintf(state.publicAddresses[i].data(), ADDRESS_TEXT_BYTES, "%s", addresses[i].c_str());
  }
}

// Installs a fake resolver for the machine's own host name for one test.
class FixedAddresses : public ::testing::Test {
 protected:
  // The fake is installed before anything can resolve, and InitMonitorState starts each test with
  // zero counts and false flags.
  void SetUp() override {
    platform::SetSockets(&m_sockets);
    InitMonitorState(m_state);
  }
  // The global sockets pointer is reset before m_sockets is destroyed, so no later test sees a
  // dangling fake.
  void TearDown() override { platform::SetSockets(nullptr); }

  testsupport::FakeResolverSockets m_sockets;
  MonitorState m_state;
};

}  // namespace

TEST(IsPublicIPv4Test, BoundariesOfTheExcludedRanges) {
  struct Case {
    const char* address;
    bool isPublic;
  };
  const Case cases[] = {
      {"0.0.0.0", false},          {"0.0.0.1", true},           {"9.255.255.255", true},
      {"10.0.0.0", false},         {"10.255.255.255", false},   {"11.0.0.0", true},
      {"100.64.0.1", true},        {"126.255.255.255", true},   {"127.0.0.0", false},
      {"127.255.255.255", false},  {"128.0.0.0", true},         {"169.253.255.255", true},
      {"169.254.0.0", false},      {"169.254.255.255", false},  {"169.255.0.0", true},
      {"172.15.255.255", true},    {"172.16.0.0", false},       {"172.31.255.255", false},
      {"172.32.0.0", true},        {"192.167.255.255", true},   {"192.168.0.0", false},
      {"192.168.255.255", false},  {"192.169.0.0", true},       {"203.0.113.7", true},
      {"223.255.255.255", true},   {"224.0.0.0", false},        {"255.255.255.255", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPublicIPv4(HostOrder(c.address)), c.isPublic) << c.address;
}

// In these cases only a text starting with '2' passes. 3fff::1, the fd, fe80 and loopback forms,
// the IPv4-mapped form and an empty text are all refused.
TEST(IsPublicIPv6TextTest, OnlyTheFirstCharacterCounts) {
  struct Case {
    const char* text;
    bool isPublic;
  };
  const Case cases[] = {
      {"2001:db8::7", true}, {"2a00:1450::1", true}, {"3fff::1", false}, {"fd00::2", false},
      {"fe80::1", false},    {"::1", false},         {"::ffff:203.0.113.7", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPublicIPv6Text(c.text), c.isPublic) << c.text;
}

// allAddresses keeps the resolver's order and drops the scope suffix, so fe80::1%2 becomes
// fe80::1. The public list keeps the same relative order with IPv4 and IPv6 mixed, rather than
// grouping them by family.
TEST_F(FixedAddresses, CollectSortsOutThePublicAddressesInResolverOrder) {
  m_sockets.SetOwnAddresses({"127.0.0.1", "203.0.113.7", "::1", "fe80::1%2", "2001:db8::7", "192.168.1.5",
                             "fd00::2", "198.51.100.9"});
  ASSERT_TRUE(CollectAddresses(m_state));
  EXPECT_EQ(Entries(m_state.allAddresses, m_state.allCount),
            (std::vector<std::string>{"127.0.0.1", "203.0.113.7", "::1", "fe80::1", "2001:db8::7", "192.168.1.5",
                                      "fd00::2", "198.51.100.9"}));
  EXPECT_EQ(Entries(m_state.publicAddresses, m_state.publicCount),
            (std::vector<std::string>{"203.0.113.7", "2001:db8::7", "198.51.100.9"}));
  EXPECT_TRUE(m_state.hasIPv6);
  EXPECT_TRUE(m_state.hasPublicIPv6);
}

TEST_F(FixedAddresses, OnlyLinkLocalIPv6) {
  m_sockets.SetOwnAddresses({"10.0.0.2", "fe80::fc:ff:fe00:1%2"});
  // Starting with the flag true shows that CollectAddresses clears hasPublicIPv6 on each cycle and
  // does not only set it. A link-local address alone is enough to set hasIPv6.
  m_state.hasPublicIPv6 = true;  // from an earlier cycle
  ASSERT_TRUE(CollectAddresses(m_state));
  EXPECT_TRUE(m_state.hasIPv6);
  EXPECT_FALSE(m_state.hasPublicIPv6);
  EXPECT_EQ(m_state.publicCount, 0);
  EXPECT_EQ(Entries(m_state.allAddresses, m_state.allCount), (std::vector<std::string>{"10.0.0.2", "fe80::fc:ff:fe00:1"}));
}

// A failed resolution must return false before touching the state. The lists, counts and both
// flags from the first, successful collection stay as they were.
TEST_F(FixedAddresses, FailedResolutionLeavesTheStateAlone) {
  m_sockets.SetOwnAddresses({"203.0.113.7", "2001:db8::7"});
  ASSERT_TRUE(CollectAddresses(m_state));
  char name[256];
  // The fake's own gethostname is used, so the name made unresolvable is exactly the one
  // CollectAddresses looks up.
  ASSERT_EQ(m_sockets.gethostname(name, sizeof name), 0);
  m_sockets.SetUnresolvable(name);
  // The real public list has two entries, so if publicCount is still 1 afterwards, the public list
  // was not rebuilt.
  m_state.publicCount = 1;  // marks that nothing is rebuilt
  EXPECT_FALSE(CollectAddresses(m_state));
  EXPECT_EQ(Entries(m_state.allAddresses, m_state.allCount), (std::vector<std::string>{"203.0.113.7", "2001:db8::7"}));
  EXPECT_EQ(m_state.publicCount, 1);
  EXPECT_TRUE(m_state.hasIPv6);
  EXPECT_TRUE(m_state.hasPublicIPv6);
}

TEST_F(FixedAddresses, MoreThanFortyAddressesKeepTheFirstForty) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= 45; ++i) addresses.push_back("203.0.113." + std::to_string(i));
  m_sockets.SetOwnAddresses(addresses);
  ASSERT_TRUE(CollectAddresses(m_state));
  ASSERT_EQ(m_state.allCount, 40);
  ASSERT_EQ(m_state.publicCount, 40);
  EXPECT_STREQ(m_state.allAddresses[39].data(), "203.0.113.40");
  EXPECT_STREQ(m_state.publicAddresses[39].data(), "203.0.113.40");
}

// An address whose text cannot be produced is left out of both lists. The IPv6 address still sets
// hasIPv6, because that flag follows what the resolver returned. hasPublicIPv6 stays false because
// no IPv6 text reached the public list.
TEST_F(FixedAddresses, AnAddressWithoutTextIsLeftOut) {
  m_sockets.SetOwnAddresses({"203.0.113.7", "198.51.100.9", "2001:db8::7"});
  m_sockets.FailNameInfoFor("198.51.100.9");
  m_sockets.FailNameInfoFor("2001:db8::7");
  ASSERT_TRUE(CollectAddresses(m_state));
  EXPECT_EQ(Entries(m_state.allAddresses, m_state.allCount), (std::vector<std::string>{"203.0.113.7"}));
  EXPECT_EQ(Entries(m_state.publicAddresses, m_state.publicCount), (std::vector<std::string>{"203.0.113.7"}));
  EXPECT_TRUE(m_state.hasIPv6) << "the resolver did give an IPv6 address";
  EXPECT_FALSE(m_state.hasPublicIPv6);
}

TEST_F(FixedAddresses, PrivateChangesAloneAreNoChange) {
  m_sockets.SetOwnAddresses({"192.168.1.5", "203.0.113.7", "fe80::1%2"});
  ASSERT_TRUE(CollectAddresses(m_state));
  // previousCount starts at 0, so a first non-empty public list differs from it.
  EXPECT_TRUE(UpdatePublicList(m_state)) << "the first public address is a change";
  m_sockets.SetOwnAddresses({"10.9.9.9", "203.0.113.7", "fd00::5", "fe80::2%2"});
  ASSERT_TRUE(CollectAddresses(m_state));
  EXPECT_FALSE(UpdatePublicList(m_state));
}

// The lists are compared slot by slot, so the same addresses in another order count as a change.
TEST(UpdatePublicListTest, ChangesPositionByPosition) {
  struct Case {
    const char* name;
    std::vector<std::string> previous;
    std::vector<std::string> current;
    bool changed;
  };
  const Case cases[] = {
      {"same list", {"203.0.113.7", "2001:db8::7"}, {"203.0.113.7", "2001:db8::7"}, false},
      {"reordered", {"203.0.113.7", "2001:db8::7"}, {"2001:db8::7", "203.0.113.7"}, true},
      {"one replaced", {"203.0.113.7", "2001:db8::7"}, {"203.0.113.7", "2001:db8::8"}, true},
      {"shrunk", {"203.0.113.7", "2001:db8::7"}, {"203.0.113.7"}, true},
      {"grown", {"203.0.113.7"}, {"203.0.113.7", "2001:db8::7"}, true},
      {"dropped to empty", {"203.0.113.7"}, {}, true},
      {"empty both times", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorState state;
    InitMonitorState(state);
    SetPublic(state, c.previous);
    // A fresh state has an empty previous list, so the priming call reports a change exactly when
    // the first list is non-empty. Empty against empty is no change.
    ASSERT_EQ(UpdatePublicList(state), !c.previous.empty());
    SetPublic(state, c.current);
    EXPECT_EQ(UpdatePublicList(state), c.changed);
    // After a call, previousPublic holds the current list. That is why the third call with the
    // same list returns false.
    EXPECT_EQ(Entries(state.previousPublic, state.previousCount), c.current);
    EXPECT_FALSE(UpdatePublicList(state)) << "brought up to date";
  }
}

namespace {

// A network namespace holding one end of a veth pair with documentation-range
// addresses; removed, with the pair, when the object goes.
class VethNamespace {
 public:
  // The process id goes into every name, so test processes running side by side do not collide.
  // The steps are chained with &&, so the first failing command stops the rest and leaves m_ready
  // false. nodad lets the IPv6 address be used at once, without waiting for duplicate address
  // detection.
  VethNamespace() {
    const std::string id = std::to_string(::getpid());
    m_namespace = "quorvane-addr-" + id;
    m_outside = "qva" + id;
    m_inside = "qvb" + id;
    m_ready = Run("ip netns add " + m_namespace) &&
              Run("ip link add " + m_outside + " type veth peer name " + m_inside) &&
              Run("ip link set " + m_inside + " netns " + m_namespace) && Run("ip link set " + m_outside + " up") &&
              Run(InNamespace("ip link set lo up")) && Run(InNamespace("ip addr add 203.0.113.7/24 dev " + m_inside)) &&
              Run(InNamespace("ip addr add 2001:db8::7/64 dev " + m_inside + " nodad")) &&
              Run(InNamespace("ip link set " + m_inside + " up"));
  }
  // Runs even after a partial setup: deleting one end of a veth pair removes both, and commands
  // that fail are simply ignored.
  ~VethNamespace() {
    Run("ip link del " + m_outside);
    Run("ip netns del " + m_namespace);
  }
  bool ready() const { return m_ready; }
  // ip netns add creates this file, and the test opens it to enter the namespace.
  std::string path() const { return "/run/netns/" + m_namespace; }

 private:
  // Output is discarded, and success means the shell command exited with status 0.
  static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string InNamespace(const std::string& command) const { return "ip netns exec " + m_namespace + " " + command; }

  std::string m_namespace, m_outside, m_inside;
  bool m_ready = false;
};

}  // namespace

TEST(CollectAddressesNamespaceTest, VethAddressesInANamespaceArePublic) {
  VethNamespace veth;
  if (!veth.ready()) GTEST_SKIP() << "cannot make a network namespace with a veth pair here (needs root and iproute2)";
  MonitorState state;
  InitMonitorState(state);
  bool collected = false;
  std::string failure;
  // Entering a network namespace moves only the calling thread.
  std::thread inside([&] {
    // The descriptor is closed whether or not setns succeeded. Because only this thread enters the
    // namespace, the main thread and the later cleanup stay outside it.
    const int fd = ::open(veth.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + veth.path();
    } else {
      // Runs inside the namespace, so the host name resolves to the namespace's interfaces,
      // including the veth addresses.
      collected = CollectAddresses(state);
    }
    if (fd >= 0) ::close(fd);
  });
  inside.join();
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_TRUE(collected);
  EXPECT_EQ(Entries(state.publicAddresses, state.publicCount),
            (std::vector<std::string>{"203.0.113.7", "2001:db8::7"}));
  const std::vector<std::string> all = Entries(state.allAddresses, state.allCount);
  // This is only a lower bound: the test pins down the first two entries and the two public ones,
  // not every address the namespace may carry.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], "127.0.0.1") << "loopback comes first, in interface order";
  EXPECT_EQ(all[1], "::1");
  EXPECT_TRUE(state.hasIPv6);
  EXPECT_TRUE(state.hasPublicIPv6);
}
