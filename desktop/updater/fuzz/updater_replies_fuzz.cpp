// What the updater reads from the network and from other programs: the
// service's release reply, minisign key and signature texts (as base64 of
// their files, and as the files' text), version texts, the probe's output and the
// answers of the Linux check's programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "updater/minisign.hpp"
#include "updater/network_probe.hpp"
#include "updater/semver.hpp"
#include "updater/update_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string as_file = vhb::codec::base64_encode(vhb::codec::as_bytes(text));
  (void)vhb::updater::read_release(std::string(text));
  (void)vhb::updater::read_minisign_key(text);
  (void)vhb::updater::read_minisign_key(as_file);
  if (auto signature = vhb::updater::read_minisign_signature(as_file)) {
    (void)vhb::updater::trusted_comment_field(signature->trusted_comment, "version:");
  }
  (void)vhb::updater::verify_release(as_file, as_file, vhb::codec::as_bytes(text), "0.5.17", "0.5.16");
  (void)vhb::updater::newer_version("0.5.16", text);
  (void)vhb::updater::newer_version(text, "0.5.17");
  (void)vhb::updater::parse_network_probe(text);
  using Port = vhb::updater::ListeningPort;
  const std::vector<Port> ports = {{Port::Protocol::tcp, 47822}, {Port::Protocol::udp, 47821}};
  (void)vhb::updater::read_default_route_interface(text);
  (void)vhb::updater::read_firewalld_info(text);
  (void)vhb::updater::ufw_blocks(text, ports, "eth0");
  (void)vhb::updater::nftables_blocks(text, ports, "eth0");
  return 0;
}
