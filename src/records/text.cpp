#include "records/text.hpp"

#include <ostream>

namespace tw {

std::ostream& operator<<(std::ostream& out, const Text& text) {
  // Quoted like a std::string in a test's failure message.
  return out << '"' << text.view() << '"';
}

}  // namespace tw
