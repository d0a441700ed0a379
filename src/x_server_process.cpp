#include "x_server_process.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "unique_fd.h"
#include "x_display_name.h"

namespace swipedrag {

namespace {

// The peer of a connection to the socket at `path`; `abstract` for one in
// the abstract namespace, where the servers of today listen first.
std::optional<pid_t> peer_of(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // A file's name ends with its NUL; an abstract one starts with one.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return std::nullopt;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return std::nullopt;
  }
  return credentials.pid;
}

}  // namespace

std::optional<pid_t> x_server_process(std::string_view x_display) {
  const std::optional<int> number = local_x_display_number(x_display);
  if (!number) return std::nullopt;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(*number);
  if (const std::optional<pid_t> pid = peer_of(path, true)) return pid;
  return peer_of(path, false);
}

}  // namespace swipedrag
