/*
 * Sorts a Boost error code by category first and by value second, keeping its message as the text.
 */
#include "net/io_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tw {

IoError io_error_from(const boost::system::error_code& ec) {
  const auto& category = ec.category();
  if (category == boost::asio::error::get_ssl_category() ||
      category == boost::asio::ssl::error::get_stream_category()) {
    return {IoErrorKind::tls, ec.message()};
  }
  // A system timeout keeps its message, unlike deadline_expired().
  if (ec == boost::asio::error::timed_out) return {IoErrorKind::timeout, ec.message()};
  return {IoErrorKind::other, ec.message()};
}

}  // namespace tw
