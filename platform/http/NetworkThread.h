// The one thread that runs every asynchronous request of the process over a libcurl multi
// handle. Internal to the http piece.
#pragma once
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Transfer.h"

namespace zel::http {

class NetworkThread {
 public:
  // Started on first use; stopped (its transfers dropped) when the process exits.
  static NetworkThread& Instance();
  // Any thread: the transfer joins the loop on the network thread.
  void Submit(std::shared_ptr<Transfer> transfer);

 private:
  NetworkThread();
  ~NetworkThread();
  void Run();

  TransferLoop loop_;  // network thread only, but Wake
  std::mutex m_;
  std::vector<std::shared_ptr<Transfer>> inbox_;  // guarded by m_
  bool stop_ = false;                             // guarded by m_
  std::thread thread_;
};

}  // namespace zel::http
