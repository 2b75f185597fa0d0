// A control connection to the broker of the Linux side (tests/support/wine/Broker.cpp, named
// by ZEL_WINE_BROKER), over which a Windows test program has a loopback server or a reference
// service run for it there. Frames as support/LoopbackRemote.h describes them.
#pragma once
#include <winsock2.h>

#include <mutex>
#include <optional>

#include "support/LoopbackRemote.h"

namespace zel::test {

class BrokerConnection {
 public:
  // Connects; throws with the reason when there is no broker.
  BrokerConnection();
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  // One whole frame; any thread, one at a time. False once the connection is gone.
  bool Send(const remote::Fields& fields);
  // The next frame; nothing once the broker has closed the connection.
  std::optional<remote::Fields> Read();
  // Ends both directions, so that a Read blocked on another thread returns.
  void Shutdown();

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::mutex send_;
};

}  // namespace zel::test
