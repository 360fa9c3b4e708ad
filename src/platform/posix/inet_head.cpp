// Collecting a response head line by line.
#include "inet_head.h"

namespace zrinet {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view TrimBlanks(std::string_view text) {
    text = TrimLeadingBlanks(text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 200 OK": the version up to the first space, the reason after the second.
void TakeStatusLine(std::string_view line, ResponseHead& head) {
    std::size_t space = line.find(' ');
    head.version = std::string(line.substr(0, space));
    std::size_t reasonAt = space == std::string_view::npos ? line.size() : line.find(' ', space + 1);
    if (reasonAt != std::string_view::npos && reasonAt < line.size()) head.reason = std::string(line.substr(reasonAt + 1));
}

// "Name: value"; a line without a colon carries no field.
void TakeField(std::string_view line, ResponseHead& head) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(TrimBlanks(line.substr(colon + 1)))});
}

}  // namespace

HeadLine AddHeadLine(std::string_view data, ResponseHead& head) {
    std::string_view line = data;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // curl ends the head at any line that begins with CR; one that holds more than that is no
    // blank line, and what curl then frames as the body is not the body of this head.
    if (!line.empty() && data.front() == '\r') return HeadLine::Invalid;
    if (line.empty()) return HeadLine::Ended;
    head.raw.append(line).append("\r\n");
    if (head.version.empty()) {
        TakeStatusLine(line, head);
    } else if (IsBlank(line.front()) && !head.headers.empty()) {
        // A folded line continues the last field's value, joined by one space.
        head.headers.back().value.append(" ").append(TrimLeadingBlanks(line));
    } else {
        TakeField(line, head);
    }
    return HeadLine::Taken;
}

}  // namespace zrinet
