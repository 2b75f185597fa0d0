// The loopback server of a Windows test program under Wine: the server itself runs on the Linux
// side (tests/support/wine/Broker.cpp, named by ZEL_WINE_BROKER), so that the requests that the
// system's request object sends are read and recorded by the same code as on Linux; the program
// keeps the record and answers each request from its handler, on a thread of its own.
#include "support/LoopbackServer.h"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Broker.h"
#include "support/LoopbackRemote.h"
#include "support/WireLog.h"

namespace zel::test {

using remote::Fields;

struct LoopbackServer::Remote {
  BrokerConnection broker;
  std::thread reader;
  std::mutex call;  // one question to the broker at a time
  mutable std::mutex m;
  mutable std::condition_variable cv;
  Handler handler;                    // guarded by m
  bool recording = true;              // guarded by m
  bool broken = false;                // guarded by m: the broker is gone
  bool stopped = false;               // guarded by m
  std::vector<HttpRequest> requests;  // guarded by m
  std::optional<std::string> answer;  // guarded by m: of the question in flight
  std::list<std::thread> handlers;    // guarded by m: joined at Stop

  // Asks the broker; its answer, or empty when it is gone.
  std::string Ask(const Fields& question) {
    std::lock_guard<std::mutex> one(call);
    {
      std::lock_guard<std::mutex> lock(m);
      answer.reset();
    }
    if (!broker.Send(question)) return "";
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return answer || broken; });
    return answer.value_or("");
  }

  void Read() {
    while (std::optional<Fields> f = broker.Read()) {
      if (f->size() >= 2 && (*f)[0] == "request") {
        std::optional<HttpRequest> request = remote::RequestAt(*f, 2);
        if (!request) break;
        std::lock_guard<std::mutex> lock(m);
        if (recording) {
          LogRequest(*request);
          requests.push_back(*request);
        }
        cv.notify_all();
        handlers.emplace_back([this, id = (*f)[1], r = std::move(*request), h = handler] {
          Fields reply = {"reply", id};
          remote::AddReply(reply, h ? h(r) : HttpReply{});
          broker.Send(reply);
        });
      } else if (f->size() == 2 && (*f)[0] == "value") {
        std::lock_guard<std::mutex> lock(m);
        answer = (*f)[1];
        cv.notify_all();
      } else {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(m);
    broken = true;
    cv.notify_all();
  }
};

LoopbackServer::LoopbackServer(Handler handler) : remote_(std::make_unique<Remote>()) {
  remote_->handler = std::move(handler);
  std::optional<Fields> port;
  if (remote_->broker.Send({"serve"})) port = remote_->broker.Read();
  if (!port || port->size() != 2 || (*port)[0] != "port")
    throw std::runtime_error("loopback server: the broker started no server");
  port_ = static_cast<uint16_t>(std::stoi((*port)[1]));
  remote_->reader = std::thread([r = remote_.get()] { r->Read(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(remote_->m);
  remote_->handler = std::move(handler);
}

void LoopbackServer::SetRecording(bool on) {
  std::lock_guard<std::mutex> lock(remote_->m);
  remote_->recording = on;
}

std::vector<HttpRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(remote_->m);
  return remote_->requests;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(remote_->m);
  return remote_->requests.size();
}

bool LoopbackServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(remote_->m);
  return remote_->cv.wait_for(lock, timeout, [&] { return remote_->requests.size() >= count; });
}

int LoopbackServer::AcceptedConnections() const {
  return std::atoi(remote_->Ask({"accepted"}).c_str());
}

int LoopbackServer::OpenConnections() const { return std::atoi(remote_->Ask({"open"}).c_str()); }

bool LoopbackServer::WaitForNoOpenConnections(std::chrono::milliseconds timeout) const {
  return remote_->Ask({"wait-closed", std::to_string(timeout.count())}) == "1";
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(remote_->m);
    if (remote_->stopped) return;
    remote_->stopped = true;
  }
  remote_->Ask({"stop"});
  remote_->broker.Shutdown();
  if (remote_->reader.joinable()) remote_->reader.join();
  std::list<std::thread> handlers;
  {
    std::lock_guard<std::mutex> lock(remote_->m);
    handlers.swap(remote_->handlers);
  }
  for (std::thread& t : handlers) t.join();
}

}  // namespace zel::test
