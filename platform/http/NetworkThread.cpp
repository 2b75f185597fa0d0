// The one thread that runs every asynchronous request of the process over a libcurl multi
// handle.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Transfer.h"

namespace zel::http {
namespace {

class NetworkThread {
 public:
  static NetworkThread& Instance();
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

NetworkThread& NetworkThread::Instance() {
  static NetworkThread instance;
  return instance;
}

NetworkThread::NetworkThread() : loop_(kMaxHostConnections), thread_([this] { Run(); }) {}

NetworkThread::~NetworkThread() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  loop_.Wake();
  thread_.join();
}

void NetworkThread::Submit(std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard<std::mutex> lock(m_);
    inbox_.push_back(std::move(transfer));
  }
  loop_.Interrupt();
}

void NetworkThread::Run() {
  std::vector<std::shared_ptr<Transfer>> incoming;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stop_) return;
      incoming.swap(inbox_);
    }
    for (auto& t : incoming) {
      // One that cannot join (aborted or released meanwhile, or no multi handle) says so.
      if (!loop_.Add(t) && !t->Ended()) {
        t->OnDone(CURLE_OUT_OF_MEMORY);
        t->Notify();
      }
    }
    incoming.clear();
    for (auto& t : loop_.Step(1000)) t->Notify();
  }
}

}  // namespace

void SubmitToNetworkThread(std::shared_ptr<Transfer> transfer) {
  NetworkThread::Instance().Submit(std::move(transfer));
}

}  // namespace zel::http
