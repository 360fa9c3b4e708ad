// The command line of zrget, parsed into what the downloads need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrget {

// Exit statuses; for several downloads the largest one wins.
enum ExitCode : int {
    kExitOk = 0,
    kExitNotModified = 1,
    kExitStopped = 2,
    kExitFailed = 3,
    kExitHttpStatus = 4,
    kExitUsage = 5,
};

struct Options {
    std::vector<std::string> urls;
    std::string output;                   // -o FILE; empty: name from the URL, or standard output
    bool remoteName = false;              // -O: a file named after the URL even for one URL
    std::string directory;                // -P DIR
    std::uint32_t rangeStart = 0;         // -r START[-END]
    std::uint32_t rangeLength = 0;        // 0: to the end of the resource
    bool hasRange = false;
    bool resume = false;                  // -c
    std::string timeCondition;            // -z DATE|FILE, as given
    bool window = false;                  // --window
    bool quiet = false;                   // -q
    bool help = false;
    bool version = false;

    // Whether the body goes to standard output (one URL, no -o, -O or -P).
    bool ToStdout() const { return output.empty() && !remoteName && directory.empty() && urls.size() == 1; }
};

struct ParseResult {
    Options options;
    std::string error;  // empty on success; one line, without the program name
};

// args excludes the program name.
ParseResult ParseArguments(const std::vector<std::string>& args);

// Parses START[-END] into a start and a length (0 when END is missing). nullopt on bad input.
struct ByteRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};
std::optional<ByteRange> ParseRange(const std::string& text);

const char* UsageText();

}  // namespace zrget
