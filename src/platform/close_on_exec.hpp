#pragma once
// Descriptors that no child process inherits. Every file and socket the node
// holds is close-on-exec, so that a program it starts (the screen locker,
// adb, a print command) never keeps one of its sockets, store files or pipes
// open. Files opened here pass O_CLOEXEC; Asio, though, opens and accepts
// sockets without the flag on Linux, so sockets are made here with it from
// their first moment and handed to Asio with assign().
#include <system_error>

namespace vhb::platform {

// socket(2) with SOCK_CLOEXEC added to `type`; -1 with errno set on failure.
int open_close_on_exec_socket(int domain, int type, int protocol = 0);

// Sets the flag on a descriptor made elsewhere. There is a moment between
// its making and this call in which a program started by another thread
// could inherit it; the process runner closes every descriptor beyond the
// standard three in its children all the same.
std::error_code set_close_on_exec(int fd);

bool is_close_on_exec(int fd);

}  // namespace vhb::platform
