#pragma once
// tarnwick-ipc, the headless command driver, as a child process of a live
// test: calls in, replies and events out, and kill -9 when the test ends it.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace tw::testing {

// tarnwick-ipc as a child process with a pipe each way.
class Driver {
 public:
  // `pause_at`, when given, is passed as --pause-at.
  explicit Driver(const std::filesystem::path& data_dir, const std::string& pause_at = "") {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (pause_at.empty()) {
        ::execl(TARNWICK_IPC, TARNWICK_IPC, data_dir.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(TARNWICK_IPC, TARNWICK_IPC, data_dir.c_str(), "--pause-at", pause_at.c_str(),
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = out[0];
  }
  ~Driver() {
    if (to_) std::fclose(to_);
    ::close(from_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }

  // The next output line; none at the end of the output or when no line
  // comes within a minute (a test waiting for a reply never hangs).
  std::optional<std::string> next_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    lines.push_back(line);
    return line;
  }

  // Reads until the reply of call `id`; the events met on the way stay in
  // `lines`.
  std::string reply(int id) {
    const std::string head = R"({"id":)" + std::to_string(id) + ",";
    while (auto line = next_line())
      if (line->starts_with(head)) return *line;
    throw std::runtime_error("the driver ended before replying to call " + std::to_string(id));
  }

  std::string call(int id, const std::string& cmd, const std::string& args) {
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    return reply(id);
  }

  bool seen(const std::string& needle) const {
    for (const auto& line : lines)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  // Waits until an output line holds `needle`.
  bool wait_for(const std::string& needle) {
    if (seen(needle)) return true;
    while (auto line = next_line())
      if (line->find(needle) != std::string::npos) return true;
    return false;
  }

  // The most memory the running driver has held so far (VmHWM), in KiB.
  std::size_t peak_memory_kib() const {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
  }

  // kill -9, then reaps the process.
  void kill9() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }

  int finish() {
    std::fclose(to_);
    to_ = nullptr;
    while (next_line()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::FILE* to_ = nullptr;
  int from_ = -1;
  std::string pending_;
};

// The value at a path of keys in a reply line.
inline std::string field(const std::string& line, std::initializer_list<std::string_view> path) {
  auto value = json::parse_ipc_value(line);
  if (!value) return {};
  const json::IpcValue* at = &value.value();
  for (auto key : path) {
    at = at->find(key);
    if (!at) return {};
  }
  return at->kind() == json::IpcValue::Kind::string ? at->text() : at->describe();
}

// The accounts_add arguments for a testbed user, both servers over TLS.
inline std::string account_input(std::string_view name, const std::string& email, const std::string& password,
                                 const std::string& host, std::uint16_t imaps_port, std::uint16_t smtps_port) {
  std::string input = R"({"input":{"name":)";
  json::write_string(input, name);
  input += R"(,"email":)";
  json::write_string(input, email);
  input += R"(,"password":)";
  json::write_string(input, password);
  input += R"(,"server":)";
  json::write(input, ServerSettings{host, imaps_port, Security::tls, host, smtps_port, Security::tls});
  input += "}}";
  return input;
}

}  // namespace tw::testing
