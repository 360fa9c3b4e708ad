#include "reply_framing.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zrcase {
namespace {

constexpr std::size_t npos = std::string::npos;

std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == npos) return "";
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

struct Head {
    int status = -1;
    std::vector<std::pair<std::string, std::string>> fields;  // lower-case name, trimmed value
    std::size_t bodyAt = npos;                                 // npos: the head has no end
};

Head ReadHead(const std::string& reply, std::size_t at) {
    Head head;
    std::size_t end = reply.find("\r\n\r\n", at);
    if (end != npos) head.bodyAt = end + 4;
    else end = reply.size();  // its fields still count, up to the reply's end
    std::size_t lineEnd = std::min(reply.find("\r\n", at), reply.size());
    std::string statusLine = reply.substr(at, lineEnd - at);
    std::size_t space = statusLine.find(' ');
    std::string code = space == npos ? "" : statusLine.substr(space + 1, 3);
    if (code.size() == 3 && code.find_first_not_of("0123456789") == npos &&
        (statusLine.size() == space + 4 || statusLine[space + 4] == ' '))
        head.status = std::stoi(code);
    for (std::size_t line = lineEnd + 2; line < end + 2;) {
        std::size_t next = std::min(reply.find("\r\n", line), reply.size());
        std::string text = reply.substr(line, next - line);
        std::size_t colon = text.find(':');
        if (colon != npos) head.fields.emplace_back(Lower(Trim(text.substr(0, colon))), Trim(text.substr(colon + 1)));
        line = next + 2;
    }
    return head;
}

// The final head: interim 1xx heads that more bytes follow are passed over, as a client does.
Head FinalHead(const std::string& reply) {
    Head head = ReadHead(reply, 0);
    while (head.bodyAt != npos && head.status >= 100 && head.status < 200 && head.bodyAt < reply.size())
        head = ReadHead(reply, head.bodyAt);
    return head;
}

// Where a chunked body that begins at `at` ends (its last chunk, the trailer and the blank
// line), or npos when it does not end within `text`.
std::size_t ChunkedEnd(const std::string& text, std::size_t at) {
    for (;;) {
        std::size_t eol = text.find("\r\n", at);
        if (eol == npos) return npos;
        std::string size = Trim(text.substr(at, std::min(eol, text.find(';', at)) - at));  // without extensions
        if (size.empty() || size.size() > 8 || size.find_first_not_of("0123456789abcdefABCDEF") != npos) return npos;
        std::size_t n = std::stoul(size, nullptr, 16);
        at = eol + 2;
        if (n == 0) break;
        if (text.size() - at < n + 2 || text.compare(at + n, 2, "\r\n") != 0) return npos;
        at += n + 2;
    }
    for (;;) {  // trailer fields up to the blank line
        std::size_t eol = text.find("\r\n", at);
        if (eol == npos) return npos;
        bool blank = eol == at;
        at = eol + 2;
        if (blank) return at;
    }
}

}  // namespace

std::string ReplyFramingFault(const std::string& reply) {
    Head head = FinalHead(reply);
    if (head.bodyAt == npos) return "a head without end";
    std::size_t body = reply.size() - head.bodyAt;
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304)
        return body == 0 ? "" : "bytes after a head that has no body";
    std::vector<std::string> lengths;
    bool chunked = false;
    for (const auto& [name, value] : head.fields) {
        if (name == "content-length") lengths.push_back(value);
        if (name == "transfer-encoding" && Lower(value).find("chunked") != npos) chunked = true;
    }
    if (chunked)  // the chunks frame the body, whatever a Content-Length says
        return ChunkedEnd(reply, head.bodyAt) == reply.size() ? "" : "a chunked body that does not end at the reply's end";
    if (lengths.empty()) return body == 0 ? "" : "a body without Content-Length";
    for (const std::string& value : lengths) {
        if (value != lengths.front()) return "Content-Length values that disagree";
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != npos)
            return "a Content-Length that is no number";
    }
    if (std::stoull(lengths.front()) != body)
        return "a body of " + std::to_string(body) + " bytes for a Content-Length of " + lengths.front();
    return "";
}

bool ReplySaysClose(const std::string& reply) {
    for (const auto& [name, value] : FinalHead(reply).fields)
        if (name == "connection" && Lower(value).find("close") != npos) return true;
    return false;
}

}  // namespace zrcase
