// Lists a folder the way the mail engine does: log in over TLS, SELECT, one
// UID FETCH 1:* of the message-list items. imap_listing_tarnwick stops at the
// FetchRecords of the IMAP layer; imap_listing_tarnwick_summaries goes on to
// what the user waits for, the message summaries as the engine builds them
// (fetch_list_headers), and links the engine's libraries for it.
// Usage: imap_listing_tarnwick[_summaries] HOST PORT USER PASSWORD FOLDER

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#ifdef TW_LISTING_SUMMARIES
#include "mail/message_fetch.hpp"
#endif

namespace {

constexpr std::string_view LIST_ITEMS =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
    "MESSAGE-ID IN-REPLY-TO REFERENCES)])";

boost::asio::awaitable<int> list(tw::ImapLogin login, std::string folder) {
  auto session = co_await tw::connect_with_timeout(std::move(login));
  if (!session) {
    std::fprintf(stderr, "login: %s\n", tw::format_command_error(session.error()).c_str());
    co_return 1;
  }
  auto selected = co_await tw::select_folder(*session, folder);
  if (!selected) {
    std::fprintf(stderr, "select: %s\n", tw::format_command_error(selected.error()).c_str());
    co_return 1;
  }
#ifdef TW_LISTING_SUMMARIES
  {
    auto listed = co_await tw::fetch_list_headers(*session, "bench", folder, "1:*", true);
    if (!listed) {
      std::fprintf(stderr, "fetch: %s\n", tw::format_command_error(listed.error()).c_str());
      co_return 1;
    }
    std::uint64_t subject_bytes = 0;
    for (const auto& s : *listed) subject_bytes += s.subject.size();
    std::printf("%zu summaries, %llu subject bytes\n", listed->size(),
                static_cast<unsigned long long>(subject_bytes));
  }
#else
  {
    auto records = co_await tw::uid_fetch(*session, "1:*", LIST_ITEMS, true);
    if (!records) {
      std::fprintf(stderr, "fetch: %s\n", tw::format_command_error(records.error()).c_str());
      co_return 1;
    }
    std::uint64_t header_bytes = 0;
    for (const auto& r : *records) header_bytes += r.body ? r.body->size() : 0;
    std::printf("%zu records, %llu header bytes\n", records->size(),
                static_cast<unsigned long long>(header_bytes));
  }
#endif
  co_await tw::logout(std::move(session).value());
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD FOLDER\n", argv[0]);
    return 2;
  }
  tw::ImapLogin login{argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), tw::Security::tls, argv[3],
                      argv[4]};
  boost::asio::io_context io;
  int status = 1;
  boost::asio::co_spawn(io, list(std::move(login), argv[5]), [&status](std::exception_ptr e, int s) {
    status = e ? 1 : s;
  });
  io.run();
  return status;
}
