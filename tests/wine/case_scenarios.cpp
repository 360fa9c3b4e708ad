/*
 * Turns parsed case files into scenarios the client can run, and prints the transcript each run
 * should give. Loading fills two lists: the cases, kept for the expected output, and the scenarios
 * built from them, which point into a shared text store. Loading has to come first, since the
 * other two entry points only read what it left behind.
 */
#include "case_scenarios.h"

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
            // A start listed twice still prints one block.
            for (zrcase::Start s : c.starts) named = named || s == start;
            if (!named) continue;
            std::printf("== case-%s %s\n", c.name.c_str(), ChannelText(start));
            for (const std::string& e : zrcase::NotifyFor(c, start)) std::printf("  %s\n", Spelled(e).c_str());
            if (c.requests) std::printf("  requests %d\n", *c.requests);
            // A header that is set but empty expects "none"; an unset one prints no line.
            if (c.rangeHeader) std::printf("  range-header %s\n", c.rangeHeader->empty() ? "none" : c.rangeHeader->c_str());
            // The sink-data channel has no save file, hence no disk line.
            if (start != zrcase::Start::SinkData) std::printf("  %s\n", DiskLine(c.disk).c_str());
        }
    }
}
