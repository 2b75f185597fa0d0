// https against a server with a certificate made for the test: refused until it is trusted.
#include <gtest/gtest.h>
#include <zel/http.h>
#include <zel/text.h>

#include "platform/http/HttpTestUtil.h"
#include "support/Process.h"
#include "support/ScratchFolder.h"
#include "support/Wait.h"

namespace zel::test {
namespace {

// Sends the same GET twice to one local TLS server with a self-signed certificate, so that only
// the CA file setting can explain the different results.
TEST(Https, CertificatesAreCheckedAndACaFileCanBeAdded) {
  // The shell prints the path with a newline, which must go before the path can be run; no output
  // means no openssl, and the test is skipped.
  std::string openssl = ::Run({"/bin/sh", "-c", "command -v openssl"}).out;
  while (!openssl.empty() && openssl.back() == '\n') openssl.pop_back();
  if (openssl.empty()) GTEST_SKIP() << "the openssl command is not installed";
  ScratchFolder dir;
  // The subjectAltName carries the address that the URL uses, so the host check can pass once the
  // certificate is trusted.
  RunResult made = ::Run({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          dir / "key.pem", "-out", dir / "cert.pem", "-days", "1", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  dir.Write("www/rating.json", "{\"rating\":68}");
  // openssl's test server serves the files of its folder; it names its port on its output.
  ChildProcess server({"/bin/sh", "-c",
                       "cd '" + dir / "www" + "' && exec '" + openssl +
                           "' s_server -accept 127.0.0.1:0 -cert ../cert.pem "
                           "-key ../key.pem -WWW 2>/dev/null"});
  std::string line, port;
  while (port.empty() && server.ReadLine(&line)) {
    if (line.rfind("ACCEPT ", 0) == 0) port = line.substr(line.rfind(':') + 1);
  }
  ASSERT_FALSE(port.empty()) << "openssl s_server did not start";
  const std::string url = "https://127.0.0.1:" + port + "/rating.json";

  auto untrusted = Issue(ZT("GET"), url);
  ASSERT_TRUE(PumpUntil([&] { return untrusted->Done(); }));
  EXPECT_EQ(untrusted->statusResult, HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_CA));

  // Set only after the first request has completed, so that one ran without it.
  ScopedEnv ca("ZEL_HTTP_CA_FILE", dir / "cert.pem");
  auto trusted = Issue(ZT("GET"), url);
  ASSERT_TRUE(PumpUntil([&] { return trusted->Done(); }));
  EXPECT_EQ(trusted->statusResult, S_OK);
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->text, ZT("{\"rating\":68}"));
  // Counts the refused request too: its handler also let it go at readyState 4.
  EXPECT_EQ(ZelLiveHttpRequestCount(), 0);
}

}  // namespace
}  // namespace zel::test
