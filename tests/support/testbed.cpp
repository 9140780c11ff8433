/*
 * Turns the env file of a running set of mail servers into a Testbed and lets tests act on those
 * servers. get() finds and loads the file on first use and hands out the same object afterwards.
 * Accounts and bulk mail are made by running the testbed's script, and a single message is
 * delivered over SMTP with LineClient. Received mail, maildirs and the SMTP control rules are
 * reached directly as files, so these calls need the servers' directories on this machine.
 */
#include "support/testbed.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "support/line_client.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("testbed: cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// KEY=VALUE lines; a value may be wrapped in single quotes (it never holds one).
std::map<std::string, std::string> read_env(const fs::path& path) {
  std::map<std::string, std::string> env;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Split at the first '=', so a value may hold more of them: A='x=y' gives the key A and the
    // value x=y. A repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    env[line.substr(0, eq)] = value;
  }
  return env;
}

// A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
// quote added and the quoting reopened: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a command line and returns its standard output; a failure throws.
std::string run(const std::string& command) {
  // The line goes through the shell, so callers pass each variable text through shell_quote().
  // Standard error is not captured.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("testbed: cannot run " + command);
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  int status = pclose(pipe);
  // A command ended by a signal counts as failed too, not just one with a non-zero exit status.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("testbed: command failed: " + command);
  return out;
}

// The testbed the CTest fixture keeps at the top of the build tree, found
// from this program's place in that tree. No path is compiled in: one would
// differ between two clones and cost the second the compiler cache's hits.
fs::path build_tree_testbed() {
  std::error_code ec;
  const auto program = fs::read_symlink("/proc/self/exe", ec);
  // From /b/tests/prog this looks in /b/tests, then /b. The has_relative_path() test ends the walk
  // at the root, whose parent is itself. If the link cannot be read, the loop is skipped and the
  // throw below follows.
  for (auto dir = program.parent_path(); !ec && dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "testbed" / "env", ec)) return dir / "testbed";
  }
  throw std::runtime_error(
      "testbed: none found above the test program; start one with `scripts/mailserver start DIR` and set "
      "TARNWICK_TESTBED=DIR");
}

}  // namespace

Testbed Testbed::load(const fs::path& dir) {
  auto env = read_env(dir / "env");
  // Each key asked for is required: a missing one throws with its name instead of leaving a field
  // empty.
  auto get = [&](const std::string& key) {
    auto it = env.find(key);
    if (it == env.end()) throw std::runtime_error("testbed: " + key + " missing in " + (dir / "env").string());
    return it->second;
  };
  auto port = [&](const std::string& key) { return static_cast<std::uint16_t>(std::stoul(get(key))); };
  auto user = [&](const std::string& n) {
    return TestbedUser{get("TESTBED_USER" + n), get("TESTBED_PASSWORD" + n), get("TESTBED_MAILDIR" + n)};
  };
  Testbed t;
  t.dir = get("TESTBED_DIR");
  t.script = get("TESTBED_SCRIPT");
  t.host = get("TESTBED_HOST");
  t.strict_host = get("TESTBED_STRICT_HOST");
  t.reduced_host = get("TESTBED_REDUCED_HOST");
  t.wrong_name_host = get("TESTBED_WRONG_NAME_HOST");
  t.imap_port = port("TESTBED_IMAP_PORT");
  t.imaps_port = port("TESTBED_IMAPS_PORT");
  t.smtp_port = port("TESTBED_SMTP_PORT");
  t.smtps_port = port("TESTBED_SMTPS_PORT");
  t.smtp_control_port = port("TESTBED_SMTP_CONTROL_PORT");
  t.smtps_control_port = port("TESTBED_SMTPS_CONTROL_PORT");
  t.smtp_control_file = get("TESTBED_SMTP_CONTROL_FILE");
  t.smtp_received_dir = get("TESTBED_SMTP_RECEIVED_DIR");
  t.smtp_size_limit = std::stoull(get("TESTBED_SMTP_SIZE_LIMIT"));
  t.domain = get("TESTBED_DOMAIN");
  t.non_ascii_folder = get("TESTBED_NON_ASCII_FOLDER");
  t.user1 = user("1");
  t.user2 = user("2");
  t.ca_file = get("TESTBED_CA_FILE");
  t.other_ca_file = get("TESTBED_OTHER_CA_FILE");
  t.server_cert = get("TESTBED_SERVER_CERT");
  t.server_key = get("TESTBED_SERVER_KEY");
  return t;
}

const Testbed& Testbed::get() {
  // Initialised once, even with several threads calling. If loading throws, the next call tries
  // again.
  static const Testbed testbed = [] {
    const char* dir = std::getenv("TARNWICK_TESTBED");
    Testbed t = load(dir != nullptr && *dir != '\0' ? fs::path(dir) : build_tree_testbed());
    // The final 0 keeps a value that is already set. Otherwise OpenSSL's default verify paths now
    // lead to the testbed's CA, which a LineClient without a ca_file relies on; get() therefore
    // has to run before such a client loads its anchors.
    setenv("SSL_CERT_FILE", t.ca_file.c_str(), 0);
    return t;
  }();
  return testbed;
}

TestbedUser Testbed::add_user(std::string_view prefix) const {
  // The script prints the name, the password and the maildir on a line each, and the reads below
  // depend on that order.
  std::istringstream out(
      run(shell_quote(script.string()) + " adduser " + shell_quote(dir.string()) + " " + shell_quote(prefix)));
  TestbedUser u;
  std::string maildir;
  std::getline(out, u.name);
  std::getline(out, u.password);
  std::getline(out, maildir);
  u.maildir = maildir;
  return u;
}

void Testbed::fill(const TestbedUser& user, std::string_view folder, int count, int seed) const {
  run(shell_quote(script.string()) + " fill " + shell_quote(dir.string()) + " " + shell_quote(user.name) + " " +
      shell_quote(folder) + " " + std::to_string(count) + " --seed " + std::to_string(seed));
}

// The user sends the message to itself. Any reply code other than the expected one throws, so a
// normal return means the server accepted the message.
void Testbed::deliver(const TestbedUser& user, std::string_view subject) const {
  LineClient smtp;
  smtp.connect(host, smtps_port);
  smtp.start_tls(host);
  auto expect = [](const SmtpReply& reply, int code) {
    if (reply.code != code) throw std::runtime_error("testbed: SMTP said " + reply.text);
  };
  expect(smtp.smtp_reply(), 220);
  expect(smtp.smtp("EHLO test"), 250);
  // Each NUL is built with an explicit length, because a plain "\0" literal would convert to an
  // empty string. The first field, the authorization identity, stays empty: user a with password b
  // gives the bytes 0, a, 0, b, in base64 AGEAYg==.
  const std::string plain = std::string("\0", 1) + user.name + std::string("\0", 1) + user.password;
  expect(smtp.smtp("AUTH PLAIN " + base64(plain)), 235);
  expect(smtp.smtp("MAIL FROM:<" + user.name + ">"), 250);
  expect(smtp.smtp("RCPT TO:<" + user.name + ">"), 250);
  expect(smtp.smtp("DATA"), 354);
  const std::string id(subject);
  // Sent with write() because the text carries its own line ends. The line with a lone dot ends
  // the DATA phase, and only then does the server reply. The subject doubles as the Message-ID, so
  // it must be valid in both places.
  smtp.write("From: <" + user.name + ">\r\nTo: <" + user.name + ">\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
             "@tarnwick.test>\r\n\r\nHello\r\n.\r\n");
  expect(smtp.smtp_reply(), 250);
  smtp.smtp("QUIT");
}

std::vector<ReceivedMessage> Testbed::received() const {
  std::vector<ReceivedMessage> messages;
  for (const auto& entry : fs::directory_iterator(smtp_received_dir)) {
    // Each message is a pair of files with one stem: 5.envelope is listed here, and its content is
    // read from 5.eml below.
    if (entry.path().extension() != ".envelope") continue;
    ReceivedMessage m;
    m.id = entry.path().stem().string();
    std::istringstream lines(read_file(entry.path()));
    std::string line;
    while (std::getline(lines, line)) {
      auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 2);
      if (key == "mail-from")
        m.mail_from = value;
      else if (key == "rcpt-to")
        m.rcpt_to.push_back(value);
      else if (key == "auth")
        m.auth = value;
      else if (key == "tls")
        m.tls = value == "yes";
      else if (key == "listener")
        m.listener = value;
    }
    m.data = read_file(smtp_received_dir / (m.id + ".eml"));
    messages.push_back(std::move(m));
  }
  // Directory order is unspecified, so sorting makes the result repeatable. The ids compare as
  // text: "10" comes before "9".
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return messages;
}

std::vector<std::string> Testbed::inbox_messages(const TestbedUser& user) const {
  std::vector<std::string> messages;
  // A maildir keeps mail no client has seen yet in new and the rest in cur. Within each the order
  // is whatever the directory gives.
  for (const char* sub : {"new", "cur"}) {
    for (const auto& entry : fs::directory_iterator(user.maildir / sub)) messages.push_back(read_file(entry.path()));
  }
  return messages;
}

void Testbed::set_smtp_control(std::string_view rules) const {
  // Replaced in one step: the server reads the file on every command.
  fs::path tmp = smtp_control_file;
  // The temporary file sits beside the real one, so the rename stays on one file system and can
  // replace it atomically.
  tmp += ".tmp";
  {
    // The enclosing block closes the stream, and so flushes it, before the rename puts the file in
    // place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << rules;
    if (!out) throw std::runtime_error("testbed: cannot write " + tmp.string());
  }
  fs::rename(tmp, smtp_control_file);
}

}  // namespace tw::test
