// A reference service for a Windows test program under Wine: the Linux program, run by the
// broker of the Linux side for as long as this object's connection to it lasts.
#include "support/Peer.h"

#include <windows.h>
#include <zel/utf.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "Broker.h"

using zel::test::BrokerConnection;
using zel::test::remote::Fields;

struct Peer::Remote {
  BrokerConnection broker;
};

namespace {

// The services run on the Linux side and read files by their Linux names: under Wine, an
// argument that names an existing file or folder goes as the Linux path Wine maps it to.
std::string LinuxName(const std::string& arg) {
  using Mapper = char*(CDECL*)(LPCWSTR);
  static const auto map = reinterpret_cast<Mapper>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(ZT("kernel32.dll")), "wine_get_unix_file_name")));
  const zel::OleString wide = zel::Utf16(arg);
  if (!map || arg.empty() || GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
    return arg;
  char* unix = map(wide.c_str());
  if (!unix) return arg;
  std::string name(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return name;
}

}  // namespace

Peer::Peer(std::vector<std::string> args, std::chrono::milliseconds deadline)
    : remote_(std::make_unique<Remote>()) {
  Fields start = {"peer", std::to_string(deadline.count())};
  for (const std::string& arg : args) start.push_back(LinuxName(arg));
  std::optional<Fields> answer;
  if (remote_->broker.Send(start)) answer = remote_->broker.Read();
  if (!answer || answer->size() != 4 || (*answer)[0] != "peer") {
    error_ = "the broker of the Linux side started no service";
    return;
  }
  port_ = static_cast<uint16_t>(std::stoi((*answer)[1]));
  pid_ = static_cast<pid_t>(std::stoi((*answer)[2]));
  error_ = (*answer)[3];
}

Peer::~Peer() { Stop(); }

std::string Peer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

HttpReply Peer::Send(std::string_view method, std::string_view target, std::string_view body,
                     const Headers& headers) const {
  Fields request = {"send", std::string(method), std::string(target), std::string(body),
                    std::to_string(headers.size())};
  for (const auto& [name, value] : headers) request.insert(request.end(), {name, value});
  HttpReply reply;
  std::optional<Fields> answer;
  if (remote_ && port_ && remote_->broker.Send(request)) answer = remote_->broker.Read();
  if (!answer || answer->size() < 5 || (*answer)[0] != "reply") {
    reply.error = "the broker of the Linux side gave no reply";
    return reply;
  }
  reply.status = std::stoi((*answer)[1]);
  reply.error = (*answer)[2];
  reply.body = (*answer)[3];
  for (size_t i = 5; i + 1 < answer->size(); i += 2)
    reply.headers.emplace_back((*answer)[i], (*answer)[i + 1]);
  return reply;
}

std::vector<Json::Value> Peer::Journal() const {
  Json::Value all;
  Json::Reader().parse(Send("GET", "/requests").body, all);
  std::vector<Json::Value> entries;
  for (const Json::Value& e : all) entries.push_back(e);
  return entries;
}

int Peer::Stop(int signal, std::chrono::milliseconds deadline) {
  if (!remote_) return -1;
  std::optional<Fields> answer;
  if (port_ &&
      remote_->broker.Send({"stop", std::to_string(signal), std::to_string(deadline.count())}))
    answer = remote_->broker.Read();
  remote_.reset();
  port_ = 0;
  pid_ = -1;
  return answer && answer->size() == 2 ? std::stoi((*answer)[1]) : -1;
}
