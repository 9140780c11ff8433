#pragma once
// A GMime message turned into a ParsedMessage: the walk over its tree that
// decides which parts form the HTML view, the plain-text view and the
// attachments.

#include <gmime/gmime.h>

#include "mime/parsed_message.hpp"

namespace tw::mime {

ParsedMessage read_message(GMimeMessage* message);

}  // namespace tw::mime
