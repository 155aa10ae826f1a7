// A network namespace whose veth end carries 203.0.113.7/24 and
// 2001:db8::7/64, for tests that need the machine's addresses under their
// control; removed with the pair when the object goes. Needs root and
// iproute2: ready() says whether it could be made.
#pragma once

#include <string>

namespace testsupport {

class AddressNamespace {
 public:
  // prefix tells the namespaces of different tests apart ("quorvane-loop").
  explicit AddressNamespace(const std::string& prefix);
  ~AddressNamespace();
  AddressNamespace(const AddressNamespace&) = delete;
  AddressNamespace& operator=(const AddressNamespace&) = delete;

  bool ready() const { return m_ready; }
  std::string Name() const { return m_prefix + "-" + m_id; }
  std::string Inside() const { return "qwb" + m_id; }
  // Replaces one address of the inside end ("203.0.113.7/24") with another.
  bool ReplaceIPv4(const std::string& from, const std::string& to) const;
  // Moves the calling thread into the namespace (threads and processes it
  // starts follow).
  bool Enter() const;

 private:
  std::string m_prefix;
  std::string m_id;
  bool m_ready = false;
};

}  // namespace testsupport
