#pragma once
// The debug console's password check.
#include <string>

namespace qx {

// True when `answer` is exactly (case-sensitively) the configured password; never for an empty
// configured one. Takes the same time wherever the answer first differs: both sides are hashed to
// one length and the digests compared with CRYPTO_memcmp.
bool console_password_matches(const std::string& answer, const std::string& configured);

}  // namespace qx
