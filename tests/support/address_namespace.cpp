/*
 * Builds a network namespace named prefix-pid and joins it to the current namespace with a veth
 * pair, by running ip commands through the shell. The end qwa+pid stays outside; the end Inside()
 * is moved in and given fixed IPv4 and IPv6 addresses. The destructor deletes both, and Enter
 * joins the namespace through its file under /run/netns.
 */
#include "tests/support/address_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace testsupport {

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

AddressNamespace::AddressNamespace(const std::string& prefix) : m_prefix(prefix), m_id(std::to_string(::getpid())) {
  const std::vector<std::string> steps = {
      "ip netns add " + Name(),
      "ip link add qwa" + m_id + " type veth peer name " + Inside(),
      "ip link set " + Inside() + " netns " + Name(),
      "ip link set qwa" + m_id + " up",
      "ip -n " + Name() + " link set lo up",
      "ip -n " + Name() + " addr add 203.0.113.7/24 dev " + Inside(),
      "ip -n " + Name() + " addr add 2001:db8::7/64 dev " + Inside() + " nodad",
      "ip -n " + Name() + " link set " + Inside() + " up",
  };
  m_ready = true;
  // Once a step fails, && short-circuits, so later steps are not run and m_ready stays false.
  for (const std::string& step : steps) m_ready = m_ready && Shell(step);
}

AddressNamespace::~AddressNamespace() {
  // Deleting one veth end also removes its peer, so the inside end needs no separate delete; both
  // results are ignored.
  Shell("ip link del qwa" + m_id);
  Shell("ip netns del " + Name());
}

bool AddressNamespace::ReplaceIPv4(const std::string& from, const std::string& to) const {
  return Shell("ip -n " + Name() + " addr del " + from + " dev " + Inside()) &&
         Shell("ip -n " + Name() + " addr add " + to + " dev " + Inside());
}

bool AddressNamespace::Enter() const {
  const int fd = ::open(("/run/netns/" + Name()).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return entered;
}

}  // namespace testsupport
