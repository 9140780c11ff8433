#pragma once
// Signatures of update packages in the minisign format: Ed25519 over the
// file (legacy, "Ed") or over its BLAKE2b-512 hash (prehashed, "ED"), plus a
// global signature that binds the trusted comment to the file signature.

#include <string>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// Verifies `signature_file` (the text of a .sig file) over `data` with the
// public key `public_key_file` (the text of a .pub file). Answers the trusted
// comment when the key id matches and both the file signature and the
// global signature over the trusted comment hold; an "unknown" error with
// the reason otherwise.
Result<std::string> verify_minisign(std::string_view public_key_file, std::string_view signature_file,
                                    std::string_view data);

// Standard base64 with padding, strictly: no blanks, no other alphabet.
Result<std::string> decode_base64(std::string_view text);

// The value of the "version:" field of a trusted comment whose fields are
// separated by blanks or tabs ("timestamp:… version:1.0.0 file:…"); empty
// when there is none.
std::string trusted_comment_version(std::string_view trusted_comment);

}  // namespace tw
