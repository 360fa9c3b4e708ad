// How long an answer's body is, from its header lines (pure functions). As HTTP/1.1 requires,
// a Content-Length that is not a number, or several that disagree, leave the framing unknowable:
// such an answer cannot be read, and its connection cannot carry another.
#pragma once

#include <string_view>
#include <vector>

#include "inet_url.h"

namespace zrinet {

// One Content-Length value: 1*DIGIT (leading zeros allowed) that fits a signed 64-bit length.
bool ParseLength(std::string_view text, long long& length);

// The body length the headers declare: -1 when no Content-Length is given or the chunked coding
// frames the body. False when the Content-Length headers (or the comma-separated values of one)
// are invalid or disagree (identical repeats are one value), or when a Transfer-Encoding names a
// coding other than chunked (once, last) and identity. `lengthByLayer`: a Transfer-Encoding
// without chunks and a length, which curl would read to the close; the layer ends it at the length.
bool DeclaredLength(const std::vector<HeaderLine>& headers, long long& length, bool& lengthByLayer);

}  // namespace zrinet
