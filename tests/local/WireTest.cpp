// The exchanges with the local service as they arrive: request line, header lines in order and
// the protocol-buffer bodies; and the limit on the Vaultex address.
#include <json/value.h>
#include <zel/text.h>

#include "local/LocalFixture.h"
#include "proto/Body.h"
#include "rating/SiteRating.h"
#include "support/Peer.h"

namespace zel::test {
namespace {

using LocalWireTest = LocalTest;

// Compares what reaches the local service with expected request lines, headers and body bytes, and
// checks the 1023-byte limit on property keys and Vaultex addresses. Most tests read the requests
// a ScriptedLocalService recorded; the address limit uses a Peer, whose list of opened addresses
// is fetched afterwards. KeyBody builds expected bodies with the protocol-buffer library itself,
// so the cycle test also checks the first bytes of one against literal values.
std::string KeyBody(const std::string& key) {
  zel_gpb::All::GetProperty::Request m;
  m.set_key(key);
  return m.SerializeAsString();
}

TEST_F(LocalWireTest, ASettingsCycleExactlyAsSent) {
  ScriptedLocalService service;
  service.SetProperty(kVaultexKey, "1");
  UsePorts({service.Port()});
  CLocalQuery::RunSettingsCycle();

  struct Expected {
    std::string target, body;
  };
  // The order is the probe, the four properties, then a last command. In the command bodies 0x08
  // is the tag of field 1 as a varint, and the byte after it is the value, 1 or 4.
  const Expected expected[] = {
      {"/command", std::string("\x08\x01", 2)}, {"/getproperty", KeyBody(kEnabledKey)},
      {"/getproperty", KeyBody(kNoPopupsKey)},  {"/getproperty", KeyBody(kPhishingFilterKey)},
      {"/getproperty", KeyBody(kVaultexKey)},   {"/command", std::string("\x08\x04", 2)},
  };
  const std::vector<HttpRequest> requests = service.server().Requests();
  // Must stop the test on a mismatch, because the loop uses the index of a request to read
  // expected.
  ASSERT_EQ(requests.size(), std::size(expected));
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const HttpRequest& r = requests[i];
    EXPECT_EQ(r.method + " " + r.target + " " + r.version,
              "POST " + expected[i].target + " HTTP/1.1");
    EXPECT_EQ(r.headerLines, (std::vector<std::string>{
                                 "Host: " + service.server().HostPort(), "Accept: */*",
                                 "Content-Length: " + std::to_string(expected[i].body.size()),
                                 "Content-Type: application/octet-stream", "pragma: no-cache"}));
    EXPECT_EQ(r.body, expected[i].body);
  }
  // 0x0A is field 1 with a length in front (1 << 3 | 2), and 0x26 is that length, 38.
  EXPECT_EQ(requests[1].body.substr(0, 2), std::string("\x0A\x26", 2)) << "38-byte key";
}

TEST_F(LocalWireTest, TheVaultexCommandCarriesTheAddress) {
  ScriptedLocalService service;
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  EXPECT_TRUE(CLocalQuery::OpenInVaultex(CComBSTR(ZT("http://a.example/\u00e9"))));
  const HttpRequest r = service.server().Requests().back();
  EXPECT_EQ(r.target, "/command");
  EXPECT_EQ(r.body, std::string("\x08\x02\x12\x13http://a.example/\xC3\xA9", 23));
  EXPECT_EQ(r.Header("Content-Length"), "23");
}

TEST_F(LocalWireTest, VaultexAddressesUpTo1023Bytes) {
  Peer local({"local"});
  ASSERT_TRUE(local.ok()) << local.error();
  UsePorts({local.port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  // Two-byte characters at the end, so that the limit falls in bytes, not characters.
  auto address = [](size_t bytes) {
    return ZT("http://v.example/") + zel::OleString(bytes - 17 - 6, ZT('a')) +
           ZT("\u00e9\u00e9\u00e9");
  };
  const zel::OleString fits = address(1023), tooLong = address(1024);
  ASSERT_EQ(Narrow(fits).size(), 1023u);
  ASSERT_EQ(Narrow(tooLong).size(), 1024u);

  EXPECT_TRUE(CLocalQuery::OpenInVaultex(CComBSTR(fits)));
  EXPECT_FALSE(CLocalQuery::OpenInVaultex(CComBSTR(tooLong)));
  EXPECT_FALSE(CLocalQuery::OpenInVaultex(CComBSTR(zel::OleString(1, OLECHAR(0xDC00)))))
      << "not text";

  const ::HttpReply opened = local.Send("GET", "/vaultex");
  ASSERT_EQ(opened.status, 200);
  Json::Value list;
  ASSERT_TRUE(ParseJsonText(std::string_view(opened.body), &list));
  ASSERT_EQ(list.size(), 1u) << "only the address that fits was sent";
  EXPECT_EQ(list[0].asString(), Narrow(fits));
}

TEST_F(LocalWireTest, KeysOver1023BytesAreNotAsked) {
  ScriptedLocalService service;
  UsePorts({service.Port()});
  ASSERT_TRUE(CLocalQuery::ProbeLocalService());
  const std::string fits(1023, 'k'), tooLong(1024, 'k');
  service.SetProperty(fits, "v");
  service.SetProperty(tooLong, "v");
  EXPECT_EQ(CLocalQuery::GetProperty(Widen(fits), ZT("d")), ZT("v"));
  EXPECT_EQ(CLocalQuery::GetProperty(Widen(tooLong), ZT("d")), ZT("d"));
  EXPECT_EQ(service.CountOf("/getproperty"), 1u);
}

}  // namespace
}  // namespace zel::test
