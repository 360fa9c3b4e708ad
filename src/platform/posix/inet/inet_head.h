// A response head collected from the lines libcurl's header callback hands over (pure): the
// status line, the header fields with their folded continuations, and the blank line that ends
// the head. The request decides what an ended head means (an interim answer, or the final one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inet_url.h"

namespace zrinet {

// The final response's status line and headers (bytes as received; values trimmed).
struct ResponseHead {
    long status = 0;
    std::string version;  // e.g. "HTTP/1.1"
    std::string reason;
    std::vector<HeaderLine> headers;
    std::string raw;  // status line and header lines, each ending in CR LF
    long long contentLength = -1;  // the declared body length, -1 when none is
    bool lengthByLayer = false;    // curl frames the body by the close; the layer ends it at the length
};

enum class HeadLine {
    Taken,    // a status line or header line (one without a colon is ignored)
    Ended,    // the blank line that ends the head
    Invalid,  // a line that begins with CR and holds more: the head cannot be framed
};

// Adds one line, as libcurl hands it over (with its line end), to `head`.
HeadLine AddHeadLine(std::string_view data, ResponseHead& head);

}  // namespace zrinet
