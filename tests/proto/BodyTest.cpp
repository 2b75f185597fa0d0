// Message bodies byte for byte, and what parsing makes of odd, broken and foreign bodies.
#include <atlbase.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <functional>
#include <string>

#include "proto/Body.h"
#include "zel_gpb.pb.h"

namespace {

using zel_gpb::All;

// Copies the bytes out of the variant's array. A variant of another type records a test failure
// and gives an empty string, so the array calls below never run on something that is not a byte
// array.
std::string BodyBytes(const VARIANT& body) {
  EXPECT_EQ(body.vt, VT_ARRAY | VT_UI1);
  if (body.vt != (VT_ARRAY | VT_UI1)) return {};
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(body.parray, 1, &lower);
  SafeArrayGetUBound(body.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  SafeArrayAccessData(body.parray, &data);
  // The upper bound is inclusive: a two-byte body has bounds 0 and 1, so 1 - 0 + 1 = 2. An empty
  // body has upper bound -1, which gives length 0.
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(body.parray);
  return bytes;
}

// The reverse of BodyBytes. The returned variant owns the array and frees it when destroyed; as a
// temporary argument it lives until the ParseFromBody call has returned.
CComVariant Body(const std::string& bytes) {
  CComVariant body;
  body.vt = VT_ARRAY | VT_UI1;
  body.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(body.parray, &data);
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  // The access call locks the array, and a locked array cannot be destroyed, so this must come
  // before the variant goes away.
  SafeArrayUnaccessData(body.parray);
  return body;
}

TEST(SerializeToBody, WritesTheWireBytes) {
  const std::string key(200, 'k');
  struct Case {
    const char* name;
    std::function<void(std::string*)> serialize;  // gives the body's bytes
    std::string expected;
  };
  auto body = [](const google::protobuf::MessageLite& m, std::string* out) {
    CComVariant v;
    const ULONG size = SerializeToBody(m, &v);
    *out = BodyBytes(v);
    EXPECT_EQ(size, out->size()) << "the size is what Content-Length says";
  };
  // A field starts with a tag, (field number << 3) | wire type: 0x08 is field 1 as a varint, 0x12
  // is field 2 with a length. The literals carry explicit lengths, so a zero byte would not cut
  // them short.
  const Case cases[] = {
      {"probe command, no arguments",
       [&](std::string* out) {
         All::Command::Request m;
         m.set_type(All::Command::CMD_PROBE);
         body(m, out);
       },
       std::string("\x08\x01", 2)},
      {"open command with one argument",
       [&](std::string* out) {
         All::Command::Request m;
         m.set_type(All::Command::CMD_OPEN_IN_VAULTEX);
         // The expected literal is split before "abc" because a, b and c are hex digits and would
         // otherwise join the \x03 escape.
         m.add_args("abc");
         body(m, out);
       },
       std::string("\x08\x02\x12\x03"
                   "abc",
                   7)},
      {"200-byte key: a two-byte length",
       [&](std::string* out) {
         All::GetProperty::Request m;
         // 200 does not fit in seven bits: the low seven, 72, go first with the continuation bit,
         // 72 + 128 = 0xC8, then the remaining 1.
         m.set_key(key);
         body(m, out);
       },
       std::string("\x0A\xC8\x01", 3) + key},
      {"ZigZag -1",
       [&](std::string* out) {
         All::Phishing::Response m;
         // ZigZag maps 0, -1, 1, -2 to 0, 1, 2, 3, so -1 takes one byte instead of the ten of a
         // plain negative varint.
         m.set_phishing_url(-1);
         body(m, out);
       },
       std::string("\x08\x01", 2)},
      {"ZigZag 1, 2 and 600",
       [&](std::string* out) {
         All::Phishing::Response m;
         m.set_phishing_url(1);
         m.set_phishing_domain(2);
         // 600 becomes 1200 = 9 * 128 + 48, written as 48 + 128 = 0xB0 and then 0x09.
         m.set_phishing_ttl(600);
         body(m, out);
       },
       std::string("\x08\x02\x10\x04\x18\xB0\x09", 7)},
      {"phishing request",
       [&](std::string* out) {
         All::Phishing::Request m;
         m.set_url("http://a.example/");
         body(m, out);
       },
       std::string("\x0A\x11"
                   "http://a.example/",
                   19)},
      {"a message without fields", [&](std::string* out) { body(All::GetProperty(), out); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    c.serialize(&bytes);
    EXPECT_EQ(bytes, c.expected);
  }
}

TEST(SerializeToBody, ReplacesWhatTheBodyHeld) {
  CComVariant body(ZT("old text"));
  All::Command::Request m;
  m.set_type(All::Command::CMD_QUERY_VAULTEX);
  EXPECT_EQ(SerializeToBody(m, &body), 2u);
  EXPECT_EQ(BodyBytes(body), std::string("\x08\x04", 2));
}

TEST(ParseFromBody, ReadsKnownFieldsAndSkipsTheRest) {
  {
    SCOPED_TRACE("a command outside 1 to 4 is dropped, the arguments stay");
    All::Command::Request m;
    // The value 7 does not make the parse fail. Since type() then returns the default, only
    // has_type() tells a dropped command from a real probe.
    ASSERT_TRUE(ParseFromBody(Body(std::string("\x08\x07\x12\x01x", 5)), &m));
    EXPECT_FALSE(m.has_type());
    EXPECT_EQ(m.type(), All::Command::CMD_PROBE);
    ASSERT_EQ(m.args_size(), 1);
    EXPECT_EQ(m.args(0), "x");
  }
  {
    SCOPED_TRACE("only the detail: no value");
    All::GetProperty::Response m;
    ASSERT_TRUE(ParseFromBody(Body(std::string("\x12\x02no", 4)), &m));
    EXPECT_FALSE(m.has_value());
    EXPECT_EQ(m.detail(), "no");
  }
  {
    SCOPED_TRACE("unknown fields of every wire type, and a repeated field: the last one wins");
    All::GetProperty::Response m;
    // The unknown fields lie between the two values, so skipping one by the wrong number of bytes
    // would lose or garble the final "b".
    const std::string bytes = std::string(
                                  "\x0A\x01"
                                  "a",
                                  3) +                                  // value "a"
                              std::string("\x78\x96\x01", 3) +          // 15: varint
                              std::string("\x4A\x02zz", 4) +            // 9: bytes
                              std::string("\x5D\x01\x02\x03\x04", 5) +  // 11: fixed32
                              std::string(
                                  "\x61"
                                  "12345678",
                                  9) +  // 12: fixed64
                              std::string(
                                  "\x0A\x01"
                                  "b",
                                  3);  // value "b"
    ASSERT_TRUE(ParseFromBody(Body(bytes), &m));
    EXPECT_EQ(m.value(), "b");
  }
  {
    SCOPED_TRACE("ZigZag values");
    All::Phishing::Response m;
    ASSERT_TRUE(ParseFromBody(Body(std::string("\x08\x04\x18\xB0\x09", 5)), &m));
    EXPECT_EQ(m.phishing_url(), 2);
    EXPECT_FALSE(m.has_phishing_domain());
    EXPECT_EQ(m.phishing_ttl(), 600);
  }
  {
    SCOPED_TRACE("an empty body clears the message");
    All::Phishing::Response m;
    // Set beforehand to show that a parse replaces the message rather than merging into it; zero
    // bytes are a valid message with no fields.
    m.set_phishing_url(5);
    ASSERT_TRUE(ParseFromBody(Body(""), &m));
    EXPECT_FALSE(m.has_phishing_url());
  }
}

TEST(ParseFromBody, BrokenBodiesFail) {
  // The explicit lengths matter here: without one, the two zero bytes would become an empty
  // string, which parses successfully.
  const std::string cases[] = {
      std::string("\x0A\x05"
                  "ab",
                  4),  // length beyond the end
      std::string("\x0A\xFF\xFF\xFF\xFF\x0F"
                  "a",
                  7),  // a length of four gigabytes
      std::string("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 12),  // 11-byte varint
      std::string("\x08", 1),                                               // a tag and no value
      std::string("\x00\x00", 2),                                           // field number 0
      std::string("\xFF\xFF\xFF\xFF", 4),                                   // garbage
      std::string("\x0F", 1),                                               // wire type 7
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    All::GetProperty::Response m;
    EXPECT_FALSE(ParseFromBody(Body(bytes), &m));
  }
}

TEST(ParseFromBody, OnlyByteArraysAreBodies) {
  // These characters spell a valid body, so the refusal has to come from the variant's type and
  // not from its content.
  CComVariant text(
      ZT("\x0A\x01"
         "a"));
  CComVariant empty;
  CComVariant null;
  null.vt = VT_NULL;
  CComVariant numbers;
  numbers.vt = VT_ARRAY | VT_I4;
  numbers.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  CComVariant noArray;
  noArray.vt = VT_ARRAY | VT_UI1;  // and no array behind it
  // Pointers to the variants themselves are passed, so the one without an array is tested as it
  // stands and not through a copy.
  for (const VARIANT* body :
       {&static_cast<VARIANT&>(text), &static_cast<VARIANT&>(empty), &static_cast<VARIANT&>(null),
        &static_cast<VARIANT&>(numbers), &static_cast<VARIANT&>(noArray)}) {
    SCOPED_TRACE(body->vt);
    All::GetProperty::Response m;
    // A refused variant leaves the old value, unlike an empty byte array, which succeeds and
    // clears the message.
    m.set_value("kept");
    EXPECT_FALSE(ParseFromBody(*body, &m));
    EXPECT_EQ(m.value(), "kept") << "the message is not touched";
  }
}

TEST(CommandRequest, ClearingSetsTheCommandBackToProbe) {
  All::Command::Request m;
  m.set_type(All::Command::CMD_QUERY_VAULTEX);
  m.Clear();
  EXPECT_FALSE(m.has_type());
  EXPECT_EQ(m.type(), All::Command::CMD_PROBE);
}

TEST(ToUtf8Field, LimitIsInBytesAndLoneSurrogatesFail) {
  std::string out;
  // Each accented letter takes two bytes in UTF-8, so three characters make 2 + 1 + 2 = 5 bytes. A
  // limit of 5 is accepted and 4 is not: the limit is inclusive and does not count characters.
  EXPECT_TRUE(ToUtf8Field(ZT("\u00e9t\u00e9"), 5, &out));
  EXPECT_EQ(out, "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(ToUtf8Field(ZT("\u00e9t\u00e9"), 4, &out));
  // The limit of 100 is far above what one character needs, so only the unpaired surrogate can
  // cause this failure.
  EXPECT_FALSE(ToUtf8Field(zel::OleString(1, OLECHAR(0xD800)), 100, &out));
  EXPECT_TRUE(ToUtf8Field(ZT(""), 0, &out));
  EXPECT_EQ(out, "");
}

}  // namespace
