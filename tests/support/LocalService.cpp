/*
 * Plays the local service for the add-on by running Answer as the handler of a LoopbackServer, on
 * that server's connection threads. Values stored by SetProperty reach those threads through
 * properties_, guarded by m_, and leave as serialized protobuf replies, while CountOf works from
 * the server's own record of requests.
 */
#include "support/LocalService.h"

#include "zel_gpb.pb.h"

namespace zel::test {

TestLocalService::TestLocalService()
    : server_([this](const HttpRequest& r) { return Answer(r); }),
      ports_("ZEL_LOCAL_PORTS", std::to_string(server_.Port())) {}

void TestLocalService::SetProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_);
  properties_[key] = value;
}

// Compares the whole target, so "/command?x=1" does not count as "/command".
size_t TestLocalService::CountOf(const std::string& path) const {
  size_t n = 0;
  for (const HttpRequest& r : server_.Requests()) n += r.target == path;
  return n;
}

HttpReply TestLocalService::Answer(const HttpRequest& request) {
  if (silent) return HttpReply::NeverAnswer();
  std::string body;
  if (request.target == "/getproperty") {
    zel_gpb::All::GetProperty::Request question;
    zel_gpb::All::GetProperty::Response reply;
    if (!question.ParseFromString(request.body)) return HttpReply::Text(400, "");
    std::lock_guard<std::mutex> lock(m_);
    auto found = properties_.find(question.key());
    // An unknown key still gets a 200 reply, with its value field left unset.
    if (found != properties_.end()) reply.set_value(found->second);
    body = reply.SerializeAsString();
  } else if (request.target == "/command") {
    body = zel_gpb::All::Command::Response().SerializeAsString();
  } else {
    return HttpReply::Text(404, "");
  }
  return HttpReply::Text(200, body, "application/octet-stream");
}

}  // namespace zel::test
