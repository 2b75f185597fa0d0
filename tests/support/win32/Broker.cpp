#include "Broker.h"

#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zel::test {
namespace {

bool ReadAll(SOCKET s, char* into, size_t n) {
  while (n > 0) {
    int got = ::recv(s, into, static_cast<int>(n), 0);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

BrokerConnection::BrokerConnection() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const char* where = std::getenv("ZEL_WINE_BROKER");
  if (!where || !*where)
    throw std::runtime_error(
        "ZEL_WINE_BROKER is not set: the loopback servers and services of the Windows test "
        "programs run on the Linux side, which ./zel cross-test starts");
  const std::string text(where);
  const size_t colon = text.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(text.c_str() + colon + 1)));
  inet_pton(AF_INET, text.substr(0, colon).c_str(), &addr.sin_addr);
  socket_ = started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  if (socket_ == INVALID_SOCKET ||
      ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("the broker of the Linux side does not answer at " + text);
}

BrokerConnection::~BrokerConnection() {
  if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
}

bool BrokerConnection::Send(const remote::Fields& fields) {
  const std::string frame = remote::Frame(fields);
  std::lock_guard<std::mutex> lock(send_);
  for (std::string_view rest = frame; !rest.empty();) {
    int n = ::send(socket_, rest.data(), static_cast<int>(rest.size()), 0);
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<remote::Fields> BrokerConnection::Read() {
  char length[4];
  if (!ReadAll(socket_, length, 4)) return std::nullopt;
  std::string payload(remote::GetLength(std::string_view(length, 4), 0), '\0');
  if (!ReadAll(socket_, payload.data(), payload.size())) return std::nullopt;
  return remote::Parse(payload);
}

void BrokerConnection::Shutdown() { ::shutdown(socket_, SD_BOTH); }

}  // namespace zel::test
