#pragma once
// A node that reaches nothing beyond this machine: TCP on 127.0.0.1 with a
// port the system chooses, no QUIC, no beacon, no mDNS, no USB, no
// rendezvous, every folder under `dir`. What tests and benchmarks start.
#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <string>

#include "node/node_config.hpp"

namespace vhb::node {

inline NodeConfig loopback_node_config(const std::filesystem::path& dir, std::string name) {
  NodeConfig config;
  config.data_dir = dir / "data";
  config.download_dir = dir / "downloads";
  config.backup_dir = dir / "backup";
  config.device_name = std::move(name);
  config.device_type = identity::DeviceType::Desktop;
  config.quic_port = std::nullopt;
  config.tcp_port = 0;
  config.beacon_port = std::nullopt;
  config.listen_ip = boost::asio::ip::make_address("127.0.0.1");
  config.mdns = false;
  config.usb = std::nullopt;
  config.rendezvous_url = std::nullopt;
  return config;
}

}  // namespace vhb::node
