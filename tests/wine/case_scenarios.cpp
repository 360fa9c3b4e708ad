#include "case_scenarios.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>

#include "case_file.h"

namespace {

std::vector<zrcase::Case> g_cases;
std::vector<Scenario> g_scenarios;
// A deque, because appending to it leaves earlier strings where they are; a growing vector could
// move short strings and leave the stored c_str() pointers dangling.
std::deque<std::string> g_text;  // names and targets the scenarios point at

const char* Keep(std::string text) { return g_text.emplace_back(std::move(text)).c_str(); }

Channel ChannelOf(zrcase::Start start) {
    switch (start) {
        case zrcase::Start::SinkFile: return kSinkFile;
        case zrcase::Start::SinkData: return kSinkData;
        case zrcase::Start::Window: return kWindow;
    }
    return kSinkFile;
}

const char* ChannelText(zrcase::Start start) {
    switch (start) {
        case zrcase::Start::SinkFile: return "sink-file";
        case zrcase::Start::SinkData: return "sink-data";
        case zrcase::Start::Window: return "window";
    }
    return "?";
}

// "L10" as this client prints it: "length 10".
std::string Spelled(const std::string& entry) {
    // An empty entry reads as '\0' here, matches no case and is returned unchanged.
    switch (entry[0]) {
        case 'B': return "begin";
        case 'L': return "length " + entry.substr(1);
        case 'P': return "progress " + entry.substr(1);
        case 'D': return "data " + entry.substr(1);
        case 'C': return "complete " + entry.substr(1);
    }
    return entry;
}

// The disk line as the driver classifies the file: body (i mod 251), fill (the prefill), zero.
std::string DiskLine(const zrcase::Bytes& disk) {
    if (disk.absent) return "disk absent";
    if (disk.runs.empty()) return "disk 0 bytes: empty";
    std::string runs;
    for (const zrcase::ByteRun& run : disk.runs) {
        const char* kind = run.kind == zrcase::ByteRun::Body ? "body" : run.kind == zrcase::ByteRun::Old ? "fill" : "zero";
        runs += (runs.empty() ? "" : " ") + std::string(kind) + "[" + std::to_string(run.first) + "," +
                std::to_string(run.end) + ")";
    }
    // Runs are half-open, so the last end doubles as the file size: body 0 to 100 then zero 100 to
    // 200 gives "disk 200 bytes: body[0,100) zero[100,200)".
    return "disk " + std::to_string(disk.runs.back().end) + " bytes: " + runs;
}

// A byte as the server's log writes it: printable ASCII but the backslash as it is, others \xNN.
std::string Logged(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        }
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
}

// The <protocol> in the transcript's terms: its heads as "request <line>" (without the token's
// path prefix) and "    Name: value" lines, Host left out as the transcripts leave it out, the
// ignored headers dropped and the freely placed ones sorted last; the names of both first, for
// the driver to do the same with what the server logged.
void PrintProtocol(const zrcase::Protocol& p) {
    for (const std::string& name : p.ignore) std::printf("  protocol-ignore %s\n", name.c_str());
    for (const std::string& name : p.anywhere) std::printf("  protocol-anywhere %s\n", name.c_str());
    if (p.heads.empty()) std::printf("  request none\n");
    for (const auto& head : p.heads) {
        std::string line = head[0];
        std::size_t token = line.find("/t/{token}");
        if (token != std::string::npos) line.erase(token, 10);
        std::printf("  request %s\n", Logged(line).c_str());
        std::vector<std::string> fixed, free;  // the freely placed ones sorted last, as the driver does
        for (std::size_t i = 1; i < head.size(); ++i) {
            // As the server logs a header line: the name before the first colon, the value trimmed.
            std::size_t colon = std::min(head[i].find(':'), head[i].size());
            std::string name = head[i].substr(0, colon);
            std::string lower;
            for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower == "host" || std::count(p.ignore.begin(), p.ignore.end(), lower)) continue;
            std::string value = colon < head[i].size() ? Trimmed(head[i].substr(colon + 1)) : "";
            bool placed = std::count(p.anywhere.begin(), p.anywhere.end(), lower) != 0;
            (placed ? free : fixed).push_back("    " + Logged(name) + ": " + Logged(value));
        }
        std::sort(free.begin(), free.end());
        fixed.insert(fixed.end(), free.begin(), free.end());
        for (const std::string& l : fixed) std::printf("%s\n", l.c_str());
    }
}

}  // namespace

bool LoadCaseScenarios(const std::string& folder, std::string* errors) {
    zrcase::Loaded loaded = zrcase::LoadCaseFolder(folder);
    for (const std::string& e : loaded.errors) *errors += e + "\n";
    for (const zrcase::Case& c : loaded.cases) {
        if (!zrcase::CanRun(c, zrcase::Harness::Transcripts)) continue;
        for (const std::string& e : c.notify)
            if (e == "...") *errors += c.name + ": \"...\" has no exact transcript\n";
        g_cases.push_back(c);
    }
    // Errors are appended and never cleared, so the caller must pass an empty string; leftover
    // text would make a good load fail.
    if (!errors->empty()) return false;
    for (const zrcase::Case& c : g_cases) {
        // A target starting with "/" gets the test server's address and the run's token put before
        // it in Plan.
        Scenario s{Keep("case-" + c.name), Keep(c.url.empty() ? "/" + c.script : c.url), 0};
        for (zrcase::Start start : c.starts) s.channels |= ChannelOf(start);
        s.rangeStart = c.rangeStart;
        s.rangeLength = c.rangeLength;
        s.prefill = c.oldBytes;
        if (c.since) {
            const zrcase::Since& t = *c.since;
            auto u = [](int v) { return static_cast<unsigned short>(v); };
            // Same field order as SYSTEMTIME; the client sends no date when the year is 0.
            s.since = {u(t.year), u(t.month), u(t.dayOfWeek), u(t.day), u(t.hour), u(t.minute), u(t.second)};
        }
        g_scenarios.push_back(s);
    }
    return true;
}

// Plan keeps pointers to these elements, so no load may follow it: growth could move them.
const std::vector<Scenario>& CaseScenarios() { return g_scenarios; }

void PrintCaseExpectations() {
    // In the client's order of channels, as its transcript has them.
    for (const zrcase::Case& c : g_cases) {
        for (zrcase::Start start : {zrcase::Start::SinkFile, zrcase::Start::SinkData, zrcase::Start::Window}) {
            bool named = false;
            for (zrcase::Start s : c.starts) named = named || s == start;
            if (!named) continue;
            std::printf("== case-%s %s\n", c.name.c_str(), ChannelText(start));
            for (const std::string& e : zrcase::NotifyFor(c, start)) std::printf("  %s\n", Spelled(e).c_str());
            if (c.protocol.given) {
                PrintProtocol(c.protocol);
            } else {
                if (c.requests) std::printf("  requests %d\n", *c.requests);
                if (c.rangeHeader)
                    std::printf("  range-header %s\n", c.rangeHeader->empty() ? "none" : c.rangeHeader->c_str());
            }
            if (start != zrcase::Start::SinkData) std::printf("  %s\n", DiskLine(c.disk).c_str());
        }
    }
}
