#pragma once
// A blocking, line-based TCP/TLS client on plain Boost.Asio and OpenSSL, for
// driving the testbed's servers and the fake server directly in tests
// (preparing mailbox state, checking what a server says), independent of the
// product's own protocol code.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct SmtpReply {
  int code = 0;
  std::string text;                // the last line after the code and separator
  std::vector<std::string> lines;  // every line, codes included
};

struct LineClientOptions {
  // Trust anchors; without it OpenSSL's default verify paths (SSL_CERT_FILE).
  std::optional<std::filesystem::path> ca_file;
  // Limit of every single step (a connect, a handshake, a write, a line);
  // exceeding it throws, naming the step and what was read since the last
  // write. A safety net for a test gone wrong, far beyond what any load makes
  // a step take: the servers behind it share the test's loaded cores.
  std::chrono::milliseconds limit{120000};
};

class LineClient {
 public:
  explicit LineClient(LineClientOptions options = {});

  // Each of these throws boost::system::system_error on failure, or
  // std::runtime_error naming the step when the limit passes.
  void connect(const std::string& host, std::uint16_t port);
  // TLS handshake with peer and host-name verification (IP or DNS name).
  void start_tls(const std::string& server_name);
  void write(std::string_view bytes);
  void write_line(std::string_view line);  // appends CR LF
  std::string read_line();                 // without its CR LF
  void close();
  // The limit of the steps from here on.
  void set_limit(std::chrono::milliseconds limit) { options_.limit = limit; }
  // Reads on; true when the server closed the stream before sending a byte.
  bool closed_by_server();

  // Sends "tN command" with the next tag and returns every line up to and
  // including the tagged completion.
  std::vector<std::string> imap(std::string_view command);
  SmtpReply smtp_reply();
  SmtpReply smtp(std::string_view command);

 private:
  template <typename T, typename Op>
  T run(std::string_view step, Op op);
  void note_read(std::string_view bytes);

  LineClientOptions options_;
  boost::asio::io_context io_;
  // Made on first use: loading the trust anchors is slow under the sanitizers.
  std::optional<boost::asio::ssl::context> tls_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream_;  // once TLS began
  std::string pending_;
  unsigned tag_ = 0;
  // For a step's failure message: the last write, as far as it may be shown,
  // and every byte read since it.
  std::string sent_;
  std::string read_since_sent_;
};

// "tag OK ..." with the tag of the last line.
bool imap_ok(const std::vector<std::string>& lines);
// The numbers of the untagged "* SEARCH" answers among the lines, in order.
std::vector<std::uint32_t> search_numbers_of(const std::vector<std::string>& lines);
// Another mail program's session on an IMAPS port: logs in, selects
// `folder`, sends each command and logs out. The answers, one per command.
std::vector<std::vector<std::string>> imap_commands_in(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password,
                                                       std::string_view folder,
                                                       const std::vector<std::string>& commands);
std::string base64(std::string_view bytes);

}  // namespace tw::test
