/*
 * Checks HTTPS fetching, address parsing, and the updater's check and download against scripted
 * TLS servers on 127.0.0.1. Each test lists the exchanges its server will play, and the requests
 * must come in that order, since each exchange answers one connection. The coroutines under test
 * run to their end one at a time through run_to_end(). Server and client both rely on the shared
 * test PKI, which has to exist before a client configuration is made.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "net/test_pki.hpp"
#include "support/fake_server.hpp"
#include "updater/signing.hpp"
#include "updater/updater.hpp"

namespace tw {
namespace {

using test::FakeServer;
using test::FakeServerOptions;
using test::raw_step;
using test::TlsFiles;

// Gives the call an event loop of its own and blocks until that loop has no work left. The
// optional lets T do without a default constructor. The call must end with a value, because the
// result is taken without a check.
template <typename T>
T run_to_end(boost::asio::awaitable<T> call) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(call)); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}

FakeServerOptions tls_server() {
  // Written once per process, next to the CA file, and shared by all servers of this program.
  static const TlsFiles files = [] {
    const auto& pki = test::test_pki();
    const auto dir = std::filesystem::path(pki.ca_file).parent_path();
    TlsFiles out{dir / "updater-server.pem", dir / "updater-server.key"};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server reads it.
    std::ofstream(out.cert_file) << pki.server.cert_pem;
    std::ofstream(out.key_file) << pki.server.key_pem;
    return out;
  }();
  return {.tls = files, .tls_from_start = true};
}

// One HTTP exchange: the request line, the rest of the request, the answer.
std::string exchange(const std::string& path, const std::vector<std::string>& answer_steps) {
  // The request line has to match exactly, while the headers are not spelled out. Answer steps are
  // written with doubled backslashes, so that \r\n reaches the script as text; a real line break
  // there would end the step.
  std::string script = "C: GET " + path + " HTTP/1.1\nU:\n";
  for (const auto& step : answer_steps) script += step + "\n";
  return script;
}

// The port is known only once the server runs, so addresses are built from the server object.
std::string url_of(const FakeServer& server, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + path;
}

// What a download reported: one entry in started for each call, nullopt when the length was
// unknown, and the size of each piece in chunks.
struct Seen {
  std::vector<std::optional<std::uint64_t>> started;
  std::vector<std::size_t> chunks;
  std::size_t total() const {
    std::size_t sum = 0;
    for (const auto c : chunks) sum += c;
    return sum;
  }
};

// The callbacks keep a reference to seen, which must therefore outlive the request they are given
// to.
BodyProgress recorder(Seen& seen) {
  return {.started = [&seen](std::optional<std::uint64_t> length) { seen.started.push_back(length); },
          .chunk = [&seen](std::size_t n) { seen.chunks.push_back(n); }};
}

TlsClientConfig client_tls() {
  // The result is dropped; the call makes sure that the test PKI is there before the configuration
  // is made.
  test::test_pki();
  auto made = make_tls_client_config();
  EXPECT_TRUE(made);
  return *made;
}

TEST(HttpsGet, ReportsProgressWithAndWithoutALength) {
  const std::string body = "0123456789abcdefghij";
  // The same 20 bytes in three framings: a stated length (8 + 12), an end marked by closing the
  // connection (5 + 15), and chunks (6 + 14, the E being hexadecimal). The W step between the
  // pieces keeps them from arriving as one, which the check for at least two reports depends on.
  FakeServer server({
      exchange("/sized", {"R: HTTP/1.1 200 OK\\r\\nContent-Length: 20\\r\\n\\r\\n", raw_step(body.substr(0, 8)),
                          "W: 50", raw_step(body.substr(8))}),
      exchange("/unsized", {"R: HTTP/1.1 200 OK\\r\\nConnection: close\\r\\n\\r\\n", raw_step(body.substr(0, 5)),
                            "W: 50", raw_step(body.substr(5)), "X"}),
      exchange("/chunked", {"R: HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n",
                            "R: 6\\r\\n012345\\r\\n", "W: 50", "R: E\\r\\n6789abcdefghij\\r\\n0\\r\\n\\r\\n"}),
  }, tls_server());
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"/sized", 20}, {"/unsized", std::nullopt}, {"/chunked", std::nullopt}};
  for (const auto& [path, length] : cases) {
    Seen seen;
    const auto got = run_to_end(https_get(url_of(server, path), client_tls(), {}, recorder(seen)));
    ASSERT_TRUE(got) << path << ": " << format_command_error(got.error());
    EXPECT_EQ(got->status, 200u);
    EXPECT_EQ(got->body, body) << path;
    ASSERT_EQ(seen.started.size(), 1u) << path;
    EXPECT_EQ(seen.started[0], length) << path;
    // Only body bytes count: for /chunked the total is 20, without the chunk sizes and line ends.
    EXPECT_EQ(seen.total(), body.size()) << path;
    EXPECT_GE(seen.chunks.size(), 2u) << path;
  }
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(HttpsGet, FollowsHttpsRedirectsOnlyAndKeepsItsLimits) {
  // /moved and /there serve a single call, which follows the relative Location with a second
  // request. The other exchanges serve one call each.
  FakeServer server({
      exchange("/moved", {"R: HTTP/1.1 302 Found\\r\\nLocation: /there\\r\\nContent-Length: 0\\r\\n\\r\\n"}),
      exchange("/there", {"R: HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok"}),
      exchange("/downgrade",
               {"R: HTTP/1.1 301 Moved\\r\\nLocation: http://127.0.0.1/x\\r\\nContent-Length: 0\\r\\n\\r\\n"}),
      exchange("/big", {"R: HTTP/1.1 200 OK\\r\\nContent-Length: 100\\r\\n\\r\\n", raw_step(std::string(100, 'x'))}),
      exchange("/cut", {"R: HTTP/1.1 200 OK\\r\\nContent-Length: 100\\r\\n\\r\\nonly a part", "X"}),
      exchange("/silent", {"X"}),
  }, tls_server());
  const auto moved = run_to_end(https_get(url_of(server, "/moved"), client_tls(), {}));
  ASSERT_TRUE(moved) << format_command_error(moved.error());
  EXPECT_EQ(moved->body, "ok");

  const auto downgrade = run_to_end(https_get(url_of(server, "/downgrade"), client_tls(), {}));
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().detail, "only https addresses are allowed");

  // The answer announces 100 bytes against a limit of 50.
  const auto big = run_to_end(https_get(url_of(server, "/big"), client_tls(), {.max_body = 50}));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::tooLarge);

  // Only 11 of the 100 announced bytes arrive before the connection closes. A short body must be
  // an error and not a result.
  const auto cut = run_to_end(https_get(url_of(server, "/cut"), client_tls(), {}));
  EXPECT_FALSE(cut);

  // A connection closed before the first byte of an answer is no answer at all.
  const auto silent = run_to_end(https_get(url_of(server, "/silent"), client_tls(), {}));
  ASSERT_FALSE(silent) << "HTTP " << silent->status;
  EXPECT_EQ(silent.error().detail, "the connection closed before the answer was complete");
  // A client that gives up on /big may hang up before the server has sent it all, so the returned
  // list is not compared.
  server.finish();
}

TEST(HttpsUrl, AcceptsHttpsOnly) {
  const auto ok = parse_https_url("https://updates.example.test:8443/Mail/latest.json?x=1#frag");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, "updates.example.test");
  EXPECT_EQ(ok->port, 8443);
  // The query stays in the target, while the fragment is dropped because it is never sent to a
  // server.
  EXPECT_EQ(ok->target, "/Mail/latest.json?x=1");
  // The scheme is matched without regard to case, the brackets around an IPv6 address are removed,
  // and an empty path becomes "/".
  const auto bare = parse_https_url("HTTPS://[::1]");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "::1");
  EXPECT_EQ(bare->target, "/");
  // Besides other schemes, this refuses an empty host, a user name, ports outside 1 to 65535, and
  // blanks. A line break in the address would otherwise put a header line of its own into the
  // request.
  for (const char* url : {"http://example.test/a", "ftp://example.test/a", "example.test/a", "https://",
                          "https://user@example.test/", "https://example.test:0/", "https://example.test:99999/",
                          "https://exa mple.test/", "https://example.test/a b", "https://example.test/\r\nX: y"}) {
    EXPECT_FALSE(parse_https_url(url)) << url;
  }
}

class UpdateFlow : public testing::Test {
 protected:
  // One key pair serves the whole suite, so the public key in config_for() fits what any of its
  // tests signs.
  static void SetUpTestSuite() { signer = new test::Signer(); }
  static void TearDownTestSuite() { delete signer; }
  static inline test::Signer* signer = nullptr;

  UpdaterConfig config_for(const FakeServer& server) {
    // Called only to have the test PKI in place; the configuration it returns is not used.
    client_tls();
    UpdaterConfig config;
    config.endpoint = url_of(server, "/latest.json");
    config.pubkey = signer->public_key_base64();
    config.current_version = "1.0.0-beta.6";
    config.target = "linux-x86_64";
    config.installation_kind = "appimage";
    return config;
  }

  // The values go into the JSON without escaping, so they must hold no double quotes or
  // backslashes.
  static std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"d","platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":")" + signature + R"("}}})";
  }

  static std::vector<std::string> answer(const std::string& body) {
    // The length counts the bytes of the body itself, before raw_step() turns it into script text.
    return {"R: HTTP/1.1 200 OK\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n\\r\\n",
            raw_step(body)};
  }
};

TEST_F(UpdateFlow, OffersOnlyANewerVersionWithAnHttpsPackage) {
  const std::string sig = test::base64(signer->sign("pkg", "version:1.0.0"));
  const std::string pkg = "https://127.0.0.1:1/pkg";  // never fetched by a check
  // Each check takes the next exchange, so the order here must match the calls below. In the
  // fifth, beta.10 is newer than beta.6 because the numbers are compared as numbers; the refusal
  // there is due to the http address and not to the version.
  FakeServer feeds({
      exchange("/latest.json", answer(feed("1.0.0", pkg, sig))),
      exchange("/latest.json", answer(feed("1.0.0-beta.6", pkg, sig))),
      exchange("/latest.json", answer(feed("1.0.0-beta.5", pkg, sig))),
      exchange("/latest.json", answer(feed("0.9.0", pkg, sig))),
      exchange("/latest.json", answer(feed("1.0.0-beta.10", "http://127.0.0.1/pkg", sig))),
      exchange("/latest.json", {"R: HTTP/1.1 204 No Content\\r\\n\\r\\n"}),
      exchange("/latest.json", {"R: HTTP/1.1 404 Not Found\\r\\nContent-Length: 0\\r\\n\\r\\n"}),
  }, tls_server());
  const UpdaterConfig config = config_for(feeds);

  const auto newer = run_to_end(check_for_update(config));
  ASSERT_TRUE(newer) << format_command_error(newer.error());
  // Two levels: the outer result says whether the check worked, the inner optional whether there
  // is an update. A release ranks above its own betas, so 1.0.0 is newer than 1.0.0-beta.6.
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "1.0.0");
  EXPECT_EQ((*newer)->current_version, "1.0.0-beta.6");
  EXPECT_EQ((*newer)->body, "n");
  EXPECT_EQ((*newer)->date, "d");

  const auto same = run_to_end(check_for_update(config));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());

  // An older release, as a feed rolled back or replayed offers it.
  for (const char* older : {"1.0.0-beta.5", "0.9.0"}) {
    const auto offered = run_to_end(check_for_update(config));
    ASSERT_TRUE(offered) << older;
    EXPECT_FALSE(offered->has_value()) << older;
  }

  const auto plain = run_to_end(check_for_update(config));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().detail, "only https addresses are allowed");

  // A 204 is a successful check without an update, while the 404 after it is an error.
  const auto none = run_to_end(check_for_update(config));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  EXPECT_FALSE(run_to_end(check_for_update(config)));
  EXPECT_EQ(feeds.finish(), std::vector<std::string>{});
}

TEST_F(UpdateFlow, DownloadsOnlyAPackageSignedForTheOfferedVersion) {
  const std::string package = "new program bytes";
  FakeServer server({
      exchange("/pkg", answer(package)),
      exchange("/pkg", answer(package)),
      exchange("/pkg", answer(package + "!")),
  }, tls_server());
  const UpdaterConfig config = config_for(server);
  UpdateOffer offer{.version = "1.0.0", .current_version = "1.0.0-beta.6", .url = url_of(server, "/pkg")};

  // The signature carries a text that names the version, and the download must hold this against
  // the version of the offer as well as check the bytes.
  offer.signature = test::base64(signer->sign(package, "timestamp:1 version:1.0.0"));
  Seen seen;
  const auto good = run_to_end(download_update(config, offer, recorder(seen)));
  ASSERT_TRUE(good) << format_command_error(good.error());
  EXPECT_EQ(good->bytes, package);
  EXPECT_EQ(seen.total(), package.size());

  // A genuine signature of an older release replayed as this one.
  offer.signature = test::base64(signer->sign(package, "timestamp:1 version:1.0.0-beta.5"));
  // The bytes are the same as in the good case, so only the version in the signed text,
  // 1.0.0-beta.5 against the offered 1.0.0, can cause the refusal.
  const auto replayed = run_to_end(download_update(config, offer, {}));
  ASSERT_FALSE(replayed);

  // Here the version fits, but the third answer carries one byte more than was signed.
  offer.signature = test::base64(signer->sign(package, "timestamp:1 version:1.0.0"));
  EXPECT_FALSE(run_to_end(download_update(config, offer, {})));  // the bytes differ
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw
