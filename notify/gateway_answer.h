#pragma once
// What is kept of a gateway's answer: its status, a meaning in words and a short excerpt in which
// the API key is masked in every form a gateway may echo it (raw, percent-encoded once or more,
// hex in any case, base64 in either alphabet, padded or not, also inside a longer encoded text).
// The body itself is never printed or stored whole.
#include <cstddef>
#include <string>

namespace qx {

// Up to this many characters of an answer are shown or stored.
inline constexpr std::size_t GATEWAY_EXCERPT_CHARS = 160;
// Shorter keys would turn ordinary words into "***"; real gateway keys are long random texts.
inline constexpr std::size_t MIN_MASKED_KEY = 4;

// `text` with every form of `key` replaced by "***"; percent-escapes are decoded on the way.
std::string mask_key(const std::string& text, const std::string& key);

// The start of `body`, masked, without control characters, at most GATEWAY_EXCERPT_CHARS
// characters ("…" added when cut).
std::string answer_excerpt(const std::string& body, const std::string& key);

// A meaning of the answer's status in words ("the gateway refused the API key").
std::string answer_meaning(long status);

}  // namespace qx
