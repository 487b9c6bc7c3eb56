/*
 * Keeps the parts of a gateway answer that may be shown: a meaning for the status and an excerpt
 * with the API key masked. mask_key first replaces the raw key and its form-encoded variant
 * (spaces as +), peeling up to four layers of percent-encoding with replacement between layers. It
 * then scans for hex and base64 runs long enough to carry the key and masks each run whose
 * decoding contains it. answer_excerpt masks before cleaning and shortening, so the cut works on
 * text that is already masked. answer_meaning maps the status through fixed cases.
 */
#include "notify/gateway_answer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <QByteArray>
#include <QString>

#include "common/text.h"

namespace qx {
namespace {

constexpr const char* MASK = "***";

// Value of one hex digit in either case, or -1 for any other character; the run scanner and the
// decoders share it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded (either case); whatever else stays as it is.
std::string percent_decoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `i + 2 < size` needs both digits present, so a "%4" at the very end is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For "%41", 4 * 16 + 1 = 65 becomes one byte and i moves past both digits.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replace_all(std::string& text, const std::string& form) {
    if (form.empty()) return;
    // The search resumes at `at + 3`, just past the inserted three-character mask, so the mask
    // itself is not searched again.
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) text.replace(at, form.size(), MASK);
}

bool is_hex(char c) { return hex_value(c) >= 0; }
bool is_base64(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_';
}

bool hex_run_holds(const std::string& run, const std::string& key) {
    // Offsets 0 and 1 cover both pair alignments, for when the key's hex starts at an odd position
    // inside the run.
    for (std::size_t offset = 0; offset < 2 && offset < run.size(); ++offset) {
        std::string piece = run.substr(offset);
        piece.resize(piece.size() / 2 * 2);  // an odd length would shift every pair
        // fromHex reads upper, lower and mixed case alike.
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(piece));
        if (bytes.toStdString().find(key) != std::string::npos) return true;
    }
    return false;
}

bool base64_run_holds(const std::string& run, const std::string& key) {
    // Where the encoded text starts inside the run is not known: each of the four alignments is tried.
    for (std::size_t offset = 0; offset < 4 && offset < run.size(); ++offset) {
        std::string piece = run.substr(offset);
        // Padding is often left off (or lies beyond the run): supplied again.
        const std::size_t rest = piece.size() % 4;
        // A length of 4n+1 can never be valid base64, so the stray character is dropped; 4n+2 or
        // 4n+3 gets two or one '='. For example, 22 characters leave a rest of 2, and two '=' make
        // 24.
        if (rest == 1) {
            piece.pop_back();
        } else if (rest) {
            piece.append(4 - rest, '=');
        }
        // The URL-safe alphabet is mapped to the standard one before decoding.
        std::replace(piece.begin(), piece.end(), '-', '+');
        std::replace(piece.begin(), piece.end(), '_', '/');
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(piece));
        // A decode that fails by its returned status is not searched.
        if (decoded && decoded.decoded.toStdString().find(key) != std::string::npos) return true;
    }
    return false;
}

// Masks every run of `belongs` characters at least `min_length` long whose decoding holds the key.
template <typename Belongs, typename Holds>
std::string mask_runs(const std::string& text, const std::string& key, std::size_t min_length, Belongs belongs, Holds holds,
                      bool padded) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Characters outside the run's class are copied one at a time.
        if (!belongs(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && belongs(text[end])) ++end;
        const std::string run = text.substr(i, end - i);
        // min_length is a lower bound on the encoded key: an 8-byte key needs at least 16 hex
        // characters, or 8 * 4 / 3 = 10 base64 characters.
        if (run.size() >= min_length && holds(run, key)) {
            out += MASK;
            // A base64 run's padding goes with it.
            for (int pad = 0; padded && pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
        } else {
            out += run;
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string mask_key(const std::string& text_in, const std::string& key) {
    // Keys shorter than MIN_MASKED_KEY (4) leave the text unchanged.
    if (key.size() < MIN_MASKED_KEY) return text_in;
    std::string form_key = key;
    // Form encoding writes spaces as '+', so a key with spaces may come back in that form.
    std::replace(form_key.begin(), form_key.end(), ' ', '+');
    std::string text = text_in;
    // Encoded more than once ("%254B") comes apart a layer at a time.
    for (int layer = 0; layer < 4; ++layer) {
        replace_all(text, key);
        replace_all(text, form_key);
        const std::string decoded = percent_decoded(text);
        if (decoded == text) break;
        text = decoded;
    }
    // The last decode may have produced new plain copies of the key, so both forms are replaced
    // once more.
    replace_all(text, key);
    replace_all(text, form_key);
    // Hex goes first: every hex digit is also a base64 character, and once a hex run has become
    // "***" the base64 pass cannot read it again.
    text = mask_runs(text, key, key.size() * 2, is_hex, hex_run_holds, false);
    text = mask_runs(text, key, key.size() * 4 / 3, is_base64, base64_run_holds, true);
    return text;
}

std::string answer_excerpt(const std::string& body, const std::string& key) {
    // The masked text has control characters removed, and simplified collapses every whitespace
    // run to one space and trims the ends.
    const QString text = printable_text(QString::fromStdString(mask_key(body, key)), false).simplified();
    // The size counts QString UTF-16 units, so a long text is cut at 160 units and the ellipsis is
    // added.
    if (static_cast<std::size_t>(text.size()) <= GATEWAY_EXCERPT_CHARS) return text.toStdString();
    return (text.left(static_cast<qsizetype>(GATEWAY_EXCERPT_CHARS)) + QStringLiteral("…")).toStdString();
}

std::string answer_meaning(long status) {
    // Exact codes are checked before the ranges: 201 counts as accepted, 204 falls to the general
    // 2xx case, and anything below 200 or an unlisted 4xx reaches the last line.
    if (status == 200 || status == 201) return "the gateway accepted the message";
    if (status == 401 || status == 403) return "the gateway refused the API key";
    if (status == 404) return "the gateway does not know this instance";
    if (status == 400 || status == 422) return "the gateway refused the message (is the number on WhatsApp?)";
    if (status == 429) return "the gateway is busy";
    if (status >= 500) return "the gateway had a problem of its own";
    if (status >= 300 && status < 400) return "the gateway sent the request elsewhere (not followed)";
    if (status >= 200 && status < 300) return "the gateway answered without accepting the message";
    return "the gateway refused the message";
}

}  // namespace qx
