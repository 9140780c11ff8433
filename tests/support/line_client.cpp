/*
 * Each network step is a coroutine that run() spawns on the client's own io_context and drives to
 * its end, which makes the asynchronous calls blocking. The connection starts in socket_ and moves
 * into stream_ when start_tls() is called, so connect() has to come first, and reads and writes
 * use stream_ whenever it is set. Received bytes go both to pending_, which read_line() empties
 * line by line, and to read_since_sent_, which a timeout message quotes. The IMAP and SMTP helpers
 * are built on write_line() and read_line().
 */
#include "support/line_client.hpp"

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace tw::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

LineClient::LineClient(LineClientOptions options) : options_(std::move(options)) {}

namespace {

// What a failure message may show of bytes written: a command's tag and
// verb, never its arguments (a password, a token) nor a line that is not a
// command (a literal, a SASL response).
std::string shown_of_written(std::string_view bytes) {
  // Capitals and hyphens only, at most 12: "LOGIN" passes, while a word holding a lower-case
  // letter or a digit does not.
  const auto is_verb = [](std::string_view word) {
    return !word.empty() && word.size() <= 12 &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; });
  };
  const auto is_tag = [](std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  };
  std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
  std::vector<std::string_view> words;
  // The <= makes an empty line still yield one empty word, so words[0] below exists for any input.
  for (std::size_t at = 0; at <= line.size() && words.size() < 3;) {
    std::size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  std::string shown;
  // An SMTP line such as "DATA" starts with its verb. An IMAP line such as "t1 LOGIN ..." fails
  // this test on its lower-case tag and is taken by the next branch.
  if (is_verb(words[0])) {
    shown = words[0];
  } else if (words.size() > 1 && is_tag(words[0]) && is_verb(words[1])) {
    shown = std::string(words[0]) + " " + std::string(words[1]);
  } else {
    return std::to_string(bytes.size()) + " bytes that are not a command";
  }
  // The 2 stands for CR LF: "DATA" shows 4 of 6 bytes and gets no dots, because nothing but the
  // line end was left out.
  if (shown.size() + 2 < bytes.size()) shown += " ...";
  return "\"" + shown + "\"";
}

// The last bytes read, as a C string literal would show them.
std::string shown_of_read(std::string_view bytes) {
  constexpr std::size_t shown_at_most = 2000;
  std::string out = "\"";
  // The tail is kept, being nearest to the failure: of 2500 bytes the message counts 500 and shows
  // the last 2000.
  if (bytes.size() > shown_at_most) {
    out = "... " + std::to_string(bytes.size() - shown_at_most) + " bytes, then \"";
    bytes.remove_prefix(bytes.size() - shown_at_most);
  }
  // Taken as unsigned so that a byte such as 0xc3 shifts to the indexes 12 and 3 and prints as
  // \xc3; a negative char would index outside the digits.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out + "\"";
}

}  // namespace

template <typename T, typename Op>
T LineClient::run(std::string_view step, Op op) {
  // The coroutine uses the captures held in op, which refer to the caller's variables, so op has
  // to stay alive in this frame while the coroutine runs.
  auto future = asio::co_spawn(io_, op(), asio::use_future);
  // The previous step left the context stopped when it ran out of work; without the restart
  // run_for() would return at once. Work already spawned is kept.
  io_.restart();
  // Returns as soon as no work is left, so the full limit is spent only on a step that hangs. The
  // future then tells the two cases apart.
  io_.run_for(options_.limit);
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::string message = "line client: no answer within " + std::to_string(options_.limit.count()) +
                          " ms while " + std::string(step) + "; last sent: " +
                          (sent_.empty() ? std::string("nothing") : sent_) + "; read since: " +
                          shown_of_read(read_since_sent_);
    // Abandon the connection: the operation still pending dies with it.
    close();
    io_.restart();
    io_.poll();
    throw std::runtime_error(message);
  }
  // Rethrows whatever the coroutine threw, such as the system_error of a refused connection.
  return future.get();
}

void LineClient::note_read(std::string_view bytes) {
  pending_.append(bytes);
  read_since_sent_.append(bytes);
}

// The host must be a numeric address, since make_address() throws on a name. The tag counter and
// the TLS context carry over from an earlier connection.
void LineClient::connect(const std::string& host, std::uint16_t port) {
  close();
  sent_.clear();
  read_since_sent_.clear();
  run<void>("connecting to " + host + " port " + std::to_string(port), [&]() -> awaitable<void> {
    socket_.emplace(io_);
    co_await socket_->async_connect(tcp::endpoint(asio::ip::make_address(host), port), use_awaitable);
  });
}

void LineClient::start_tls(const std::string& server_name) {
  if (!tls_) {
    tls_.emplace(asio::ssl::context::tls_client);
    if (options_.ca_file)
      tls_->load_verify_file(options_.ca_file->string());
    else
      tls_->set_default_verify_paths();
    tls_->set_verify_mode(asio::ssl::verify_peer);
  }
  stream_.emplace(std::move(*socket_), *tls_);
  socket_.reset();
  run<void>("in the TLS handshake with " + server_name, [&]() -> awaitable<void> {
    // SNI carries host names only, never IP addresses.
    boost::system::error_code not_an_address;
    (void)asio::ip::make_address(server_name, not_an_address);
    if (not_an_address) SSL_set_tlsext_host_name(stream_->native_handle(), server_name.c_str());
    // Has to be set before the handshake, which fails if the certificate does not match. An IP
    // address is checked too, although it sends no SNI.
    stream_->set_verify_callback(asio::ssl::host_name_verification(server_name));
    co_await stream_->async_handshake(asio::ssl::stream_base::client, use_awaitable);
  });
}

// The write is noted before it starts, so a timeout during it names this command. pending_ is left
// alone: lines that arrived earlier are still returned by the next reads.
void LineClient::write(std::string_view bytes) {
  sent_ = shown_of_written(bytes);
  read_since_sent_.clear();
  run<void>("writing " + std::to_string(bytes.size()) + " bytes", [&]() -> awaitable<void> {
    if (stream_)
      co_await asio::async_write(*stream_, asio::buffer(bytes), use_awaitable);
    else
      co_await asio::async_write(*socket_, asio::buffer(bytes), use_awaitable);
  });
}

void LineClient::write_line(std::string_view line) { write(std::string(line) + "\r\n"); }

// One read may bring several lines: from "a\r\nb" this returns "a" and leaves "b" for the next
// call, which looks in pending_ before it touches the network. A close before the LF throws.
std::string LineClient::read_line() {
  return run<std::string>("awaiting a line", [&]() -> awaitable<std::string> {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return line;
      }
      char buffer[8192];
      std::size_t n = 0;
      if (stream_) {
        n = co_await stream_->async_read_some(asio::buffer(buffer), use_awaitable);
      } else {
        n = co_await socket_->async_read_some(asio::buffer(buffer), use_awaitable);
      }
      note_read({buffer, n});
    }
  });
}

void LineClient::close() {
  stream_.reset();
  socket_.reset();
  pending_.clear();
}

// Unread bytes in pending_ give false without a read. Only a clean end of stream counts: a reset,
// or a TLS connection dropped without its closing alert, gives a different error and so false.
// Bytes that do arrive are kept for read_line().
bool LineClient::closed_by_server() {
  return run<bool>("awaiting the server's close", [&]() -> awaitable<bool> {
    if (!pending_.empty()) co_return false;
    char buffer[256];
    boost::system::error_code ec;
    std::size_t n = 0;
    if (stream_) {
      n = co_await stream_->async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
    } else {
      n = co_await socket_->async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
    }
    note_read({buffer, n});
    co_return n == 0 && ec == asio::error::eof;
  });
}

// The space after the tag keeps "t1" from matching "t10 OK". A NO or BAD completion is returned
// like an OK, for the caller to judge with imap_ok().
std::vector<std::string> LineClient::imap(std::string_view command) {
  std::string tag = "t" + std::to_string(++tag_);
  write_line(tag + " " + std::string(command));
  std::vector<std::string> lines;
  for (;;) {
    lines.push_back(read_line());
    if (lines.back().rfind(tag + " ", 0) == 0) return lines;
  }
}

// A hyphen after the code announces more lines: "250-SIZE" reads on, "250 OK" or a bare "250" ends
// the reply. The code and text are those of the last line.
SmtpReply LineClient::smtp_reply() {
  SmtpReply reply;
  for (;;) {
    std::string line = read_line();
    reply.lines.push_back(line);
    if (line.size() < 3) throw std::runtime_error("line client: not an SMTP reply: " + line);
    reply.code = std::stoi(line.substr(0, 3));
    reply.text = line.size() > 4 ? line.substr(4) : "";
    if (line.size() == 3 || line[3] == ' ') return reply;
  }
}

SmtpReply LineClient::smtp(std::string_view command) {
  write_line(command);
  return smtp_reply();
}

bool imap_ok(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  const std::string& last = lines.back();
  auto space = last.find(' ');
  return space != std::string::npos && last.compare(space + 1, 3, "OK ") == 0;
}

// From "* SEARCH 4 7" the part after the eighth character gives 4 and 7. Reading stops at the
// first word that is not a number, and an answer without hits adds nothing.
std::vector<std::uint32_t> search_numbers_of(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> found;
  for (const auto& line : lines) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::uint32_t number = 0;
    while (words >> number) found.push_back(number);
  }
  return found;
}

std::vector<std::vector<std::string>> imap_commands_in(const std::string& host, std::uint16_t port,
                                                       const std::string& user, const std::string& password,
                                                       std::string_view folder,
                                                       const std::vector<std::string>& commands) {
  LineClient client;
  client.connect(host, port);
  // The certificate is checked against this address whatever host was connected to, with OpenSSL's
  // default trust anchors, as no ca_file is given.
  client.start_tls("127.0.0.1");
  client.read_line();
  client.imap("LOGIN \"" + user + "\" \"" + password + "\"");
  client.imap("SELECT \"" + std::string(folder) + "\"");
  std::vector<std::vector<std::string>> answers;
  answers.reserve(commands.size());
  for (const auto& command : commands) answers.push_back(client.imap(command));
  client.imap("LOGOUT");
  return answers;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends: 5 bytes need 8 + 1. The resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tw::test
