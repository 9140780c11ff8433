#pragma once
// Scratch folders, a small stand-in record reader and file helpers for the
// storage tests. Nothing here touches the user's real folders.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tw::testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-store-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

// Sets or clears an environment variable and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvGuard() { set(old_ ? old_->c_str() : nullptr); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Makes every write that would grow a regular file beyond `bytes` fail with
// EFBIG ("File too large (os error 27)") for the guard's lifetime: a failing
// save while the data directory stays readable, also for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// While it lives, opening any further file fails with "Too many open
// files", as in a process that has run out of descriptors for a moment.
class OpenFileLimit {
 public:
  OpenFileLimit() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~OpenFileLimit() { lift(); }
  void lift() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit old_{};
};

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `text` is `prefix`, then `count` characters out of `alphabet`, then `suffix`.
inline bool matches_shape(std::string_view text, std::string_view prefix, std::size_t count,
                          std::string_view alphabet, std::string_view suffix) {
  if (text.size() != prefix.size() + count + suffix.size()) return false;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  const auto middle = text.substr(prefix.size(), count);
  return middle.find_first_not_of(alphabet) == std::string_view::npos;
}

// Stands in for a record's whole-text reader: a JSON list of plain strings
// (no escapes), with the strict reader's error texts and positions.
using WordList = std::vector<std::string>;
// The cap the tests read a word list with.
inline constexpr std::size_t WORD_LIST_LIMIT = std::size_t{1} << 20;

inline std::optional<WordList> parse_word_list(std::string_view text, std::string& error) {
  std::size_t i = 0;
  // `at` is the number of bytes read when the error is found.
  const auto fail = [&](std::string_view message, std::size_t at) -> std::optional<WordList> {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k < at && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    std::ostringstream out;
    out << message << " at line " << line << " column " << column;
    error = out.str();
    return std::nullopt;
  };
  const auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  skip_ws();
  if (i == text.size()) return fail("EOF while parsing a value", i);
  if (text[i] == '{') return fail("invalid type: map, expected a sequence", i + 1);
  if (text[i] != '[') return fail("expected value", i + 1);
  ++i;
  WordList words;
  skip_ws();
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip_ws();
      if (i == text.size()) return fail("EOF while parsing a list", i);
      if (text[i] != '"') return fail("invalid type: not a string, expected a string", i + 1);
      const auto end = text.find('"', i + 1);
      if (end == std::string_view::npos) return fail("EOF while parsing a string", text.size());
      words.emplace_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
      skip_ws();
      if (i == text.size()) return fail("EOF while parsing a list", i);
      if (text[i] == ']') {
        ++i;
        break;
      }
      if (text[i] != ',') return fail("expected `,` or `]`", i + 1);
      ++i;
    }
  }
  skip_ws();
  if (i != text.size()) return fail("trailing characters", i + 1);
  return words;
}

inline void write_word_list(std::string& out, const WordList& words) {
  out += '[';
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += ',';
    out += '"';
    out += words[k];
    out += '"';
  }
  out += ']';
}

}  // namespace tw::testing
