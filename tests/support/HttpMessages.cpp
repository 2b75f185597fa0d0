// The loopback server's requests and replies, and its addresses: the part that both builds share.
#include <zel/ascii.h>

#include <algorithm>
#include <string>
#include <utility>

#include "support/LoopbackServer.h"

namespace zel::test {

// Finds request headers by name and builds the replies that handlers return. A reply is plain
// data: the factories fill in the fields that belong to one mode, and nothing is sent until the
// server acts on them. Lookups go through the headers in arrival order.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (zel::AsciiEqualsIgnoreCase(n, name)) return v;
  }
  return "";
}

// Tells an absent header from one sent with an empty value; Header gives "" for both.
bool HttpRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return zel::AsciiEqualsIgnoreCase(h.first, name); });
}

HttpReply HttpReply::Text(int status, std::string body, std::string contentType) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

HttpReply HttpReply::Redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

HttpReply HttpReply::NeverAnswer() {
  HttpReply r;
  r.mode = Mode::kNeverAnswer;
  return r;
}

HttpReply HttpReply::Reset() {
  HttpReply r;
  r.mode = Mode::kReset;
  return r;
}

// For a body of 3 bytes and missing 5, the server declares 8, sends 3 and closes.
HttpReply HttpReply::Truncated(std::string body, size_t missing) {
  HttpReply r = Text(200, std::move(body));
  r.mode = Mode::kTruncated;
  r.missing = missing;
  return r;
}

HttpReply HttpReply::Slow(HttpReply reply, size_t chunk, std::chrono::milliseconds delay) {
  reply.mode = Mode::kSlow;
  // At least 1, because the sending loop advances by slowChunk and would never end with 0.
  reply.slowChunk = std::max<size_t>(chunk, 1);
  reply.slowDelay = delay;
  return reply;
}

// The body field stays empty; the server produces the bytes while sending.
HttpReply HttpReply::Stream(uint64_t bytes, Framing framing) {
  HttpReply r;
  r.mode = Mode::kStream;
  r.streamBytes = bytes;
  r.framing = framing;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

std::string LoopbackServer::Url(std::string_view pathAndQuery) const {
  return "http://" + HostPort() + std::string(pathAndQuery);
}

std::string LoopbackServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace zel::test
