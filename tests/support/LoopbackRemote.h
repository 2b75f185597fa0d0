// What a Windows test program and the broker of the Linux side (tests/support/wine) say to each
// other about one loopback server, over a control connection on the loopback address. Every
// message is a frame: a 32-bit little-endian length and that many bytes, which are a list of
// fields, each a 32-bit little-endian length and its bytes. The first field names the message:
//
//   program -> broker                         broker -> program
//   serve                                     port PORT            (the server listens)
//   reply ID REPLY...                         request ID REQUEST... (the handler is asked)
//   accepted | open                           value N
//   wait-closed MILLISECONDS                  value 1|0
//   stop                                      value stopped        (the server has stopped)
//
// A program that closes the connection stops its server too.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/LoopbackServer.h"

namespace zel::test::remote {

using Fields = std::vector<std::string>;

inline void PutLength(std::string& out, size_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

inline uint32_t GetLength(std::string_view in, size_t at) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return n;
}

// The whole frame of the fields, its length first.
inline std::string Frame(const Fields& fields) {
  std::string payload;
  for (const std::string& f : fields) {
    PutLength(payload, f.size());
    payload += f;
  }
  std::string frame;
  PutLength(frame, payload.size());
  return frame + payload;
}

// The fields of a frame's payload (without its length); nothing when it is malformed.
inline std::optional<Fields> Parse(std::string_view payload) {
  Fields fields;
  for (size_t at = 0; at < payload.size();) {
    if (payload.size() - at < 4) return std::nullopt;
    uint32_t n = GetLength(payload, at);
    at += 4;
    if (payload.size() - at < n) return std::nullopt;
    fields.emplace_back(payload.substr(at, n));
    at += n;
  }
  return fields;
}

inline void AddRequest(Fields& f, const HttpRequest& r) {
  f.insert(f.end(), {r.method, r.target, r.version, r.body, std::to_string(r.connection),
                     std::to_string(r.headerLines.size())});
  for (size_t i = 0; i < r.headerLines.size(); ++i) {
    f.insert(f.end(), {r.headerLines[i], r.headers[i].first, r.headers[i].second});
  }
}

inline std::optional<HttpRequest> RequestAt(const Fields& f, size_t at) {
  if (f.size() < at + 6) return std::nullopt;
  HttpRequest r;
  r.method = f[at];
  r.target = f[at + 1];
  r.version = f[at + 2];
  r.body = f[at + 3];
  r.connection = std::stoi(f[at + 4]);
  size_t lines = std::stoul(f[at + 5]);
  if (f.size() != at + 6 + 3 * lines) return std::nullopt;
  for (size_t i = 0; i < lines; ++i) {
    const size_t k = at + 6 + 3 * i;
    r.headerLines.push_back(f[k]);
    r.headers.emplace_back(f[k + 1], f[k + 2]);
  }
  return r;
}

inline void AddReply(Fields& f, const HttpReply& r) {
  f.insert(f.end(),
           {std::to_string(r.status), r.reason, r.body, std::to_string(static_cast<int>(r.mode)),
            r.close ? "1" : "0", std::to_string(r.missing), std::to_string(r.slowChunk),
            std::to_string(r.slowDelay.count()), std::to_string(r.streamBytes),
            std::to_string(static_cast<int>(r.framing)), std::to_string(r.headers.size())});
  for (const auto& [name, value] : r.headers) f.insert(f.end(), {name, value});
}

inline std::optional<HttpReply> ReplyAt(const Fields& f, size_t at) {
  if (f.size() < at + 11) return std::nullopt;
  HttpReply r;
  r.status = std::stoi(f[at]);
  r.reason = f[at + 1];
  r.body = f[at + 2];
  r.mode = static_cast<HttpReply::Mode>(std::stoi(f[at + 3]));
  r.close = f[at + 4] == "1";
  r.missing = std::stoull(f[at + 5]);
  r.slowChunk = std::stoull(f[at + 6]);
  r.slowDelay = std::chrono::milliseconds(std::stoll(f[at + 7]));
  r.streamBytes = std::stoull(f[at + 8]);
  r.framing = static_cast<HttpReply::Framing>(std::stoi(f[at + 9]));
  size_t headers = std::stoul(f[at + 10]);
  if (f.size() != at + 11 + 2 * headers) return std::nullopt;
  for (size_t i = 0; i < headers; ++i)
    r.headers.emplace_back(f[at + 11 + 2 * i], f[at + 12 + 2 * i]);
  return r;
}

}  // namespace zel::test::remote
