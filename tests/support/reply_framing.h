// Whether a case's literal reply ends where its own framing says, so that a connection kept
// open after it holds nothing more (tests/cases/README.md, <reply>).
#pragma once

#include <string>

namespace zrcase {

// "" when the final answer of `reply` (after any interim 1xx heads) ends exactly at the reply's
// end by its framing: a chunked body by its last chunk, else the Content-Length that every
// such header gives, else nothing after the head. Otherwise what leaves bytes over or unframed.
std::string ReplyFramingFault(const std::string& reply);

// True when the final head of `reply` carries "Connection: close".
bool ReplySaysClose(const std::string& reply);

}  // namespace zrcase
