// How an answer's body is framed, from the header texts the internet client hands out (pure):
// its Content-Length values and its transfer codings. The same rules hold on every build, so an
// answer that one client would frame loosely fails on both.
#pragma once

#include <cstdint>
#include <string_view>

// Takes one Content-Length header's text into what the earlier ones gave (`seen`, `length`):
// a value, or a comma-separated list of them, each 1*DIGIT (leading zeros allowed) within 63
// bits. False for any other text, or for a value that differs from one seen before; identical
// repeats are one value.
bool TakeContentLength(std::wstring_view text, bool& seen, std::uint64_t& length);

enum class BodyCoding {
    None,      // no transfer coding (or only "identity"): the length, or the close, ends the body
    Chunked,   // "chunked", the only coding: the chunks frame the body, any length is not its own
    Unusable,  // a coding the download cannot undo, or chunked applied other than once and last
};

// Takes one Transfer-Encoding header's text into the codings of the earlier ones.
BodyCoding TakeTransferCodings(std::wstring_view text, BodyCoding before);
