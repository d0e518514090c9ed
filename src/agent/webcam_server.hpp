#pragma once
// The loopback webcam server: plain HTTP on 127.0.0.1 that streams a camera
// session's frames as MJPEG (or answers one JPEG) to other programs on this
// computer, for stream URLs minted by camera_webcam_url.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "agent/webcam_registry.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::agent {

inline constexpr std::size_t kWebcamHeadLimit = 4096;
// How long a request head may take per read, and a single image may wait for its frame.
inline constexpr std::chrono::seconds kWebcamWait{5};
// The pause before accepting again after the system ran short of descriptors or memory.
inline constexpr std::chrono::milliseconds kWebcamAcceptRetry{100};
inline constexpr std::string_view kNoSuchCameraSession = "no such camera session";

inline constexpr std::string_view kWebcamStreamHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=vhbframe\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kWebcamNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kWebcamNoFrame = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

// What a request head asks for.
struct WebcamRequest {
  bool is_get = false;               // the request line starts with "GET "
  bool host_ok = false;              // the first Host line names 127.0.0.1 or localhost
  std::optional<std::string> token;  // none when the target is no "/cam/<token>.<ext>"
  std::string extension;
  bool operator==(const WebcamRequest&) const = default;
};

// Reads a complete head (and whatever came after its blank line).
WebcamRequest parse_webcam_request(std::string_view head);

std::string webcam_part_header(std::size_t jpeg_size);
std::string webcam_image_header(std::size_t jpeg_size);

// The accept failures after which accepting again may work.
bool is_transient_accept_error(int error_number);

// The stream URL for a registered session; starts the server the first time
// (or again after it failed), which then runs until `stop`.
rt::Task<boost::system::result<std::string, std::string>> webcam_stream_url(std::shared_ptr<WebcamRegistry> registry,
                                                                            std::string session,
                                                                            rt::CancellationToken stop);

}  // namespace vhb::agent
