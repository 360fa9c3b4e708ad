// The command line of zrget, parsed into what the downloads need. ParseArguments is pure apart
// from getopt_long's own state, which it resets on every call: arguments in, options or one
// error line out, nothing printed. That state is global, so one thread parses at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    kExitTimedOut = 6,  // --max-time ended a download
};

// A run ended by a signal (Ctrl-C, SIGTERM, SIGHUP) exits with 128 + the signal's number, as a
// shell reports a program that the signal ended; the downloads' own statuses do not count then.
constexpr int kExitSignalBase = 128;

// Downloads running at once unless -j says otherwise.
constexpr unsigned kDefaultParallel = 5;
constexpr unsigned kMaxParallel = 64;

enum class HashKind { kSha1, kSha256 };

// --checksum sha-256=HEX: the expected digest, in lower-case hexadecimal.
struct Checksum {
    HashKind kind = HashKind::kSha256;
    std::string hex;
    bool operator==(const Checksum&) const = default;
};

// One download as the command line or an input list names it.
struct Target {
    std::string url;
    std::string output;                // -o NAME; empty: named after the URL (or standard output)
    std::optional<Checksum> checksum;  // verified after the download
    std::string origin;                // "list.txt:3" for a line of an input list; empty otherwise
    bool operator==(const Target&) const = default;
};

struct Options {
    std::vector<std::string> urls;
    std::string output;                   // -o FILE; "-" is standard output
    bool remoteName = false;              // -O: a file named after the URL even for one URL
    std::string directory;                // -P DIR
    std::string inputFile;                // -i FILE ("-": standard input)
    std::uint32_t rangeStart = 0;         // -r START[-END]
    std::uint32_t rangeLength = 0;        // 0: to the end of the resource
    bool hasRange = false;
    bool resume = false;                  // -c
    std::string timeCondition;            // -z DATE|FILE, as given
    unsigned retries = 0;                 // --retry N
    std::optional<std::uint32_t> retryDelayMs;  // --retry-delay S; none: doubling from 1 s
    std::uint32_t maxTimeMs = 0;          // --max-time S; 0: no limit
    unsigned parallel = kDefaultParallel;  // -j N: downloads running at once; the rest wait in order
    std::optional<Checksum> checksum;     // --checksum TYPE=HEX
    bool window = false;                  // --window
    bool quiet = false;                   // -q, -s
    bool verbose = false;                 // -v
    std::string traceFile;                // --trace FILE: the library's trace goes there
    bool json = false;                    // --json
    bool help = false;
    bool version = false;

    bool OutputIsStdout() const { return output == "-"; }
    // Whether the body goes to standard output: -o -, or one URL without -o, -O, -P or -i.
    bool ToStdout() const {
        if (OutputIsStdout()) return true;
        return output.empty() && !remoteName && directory.empty() && inputFile.empty() && urls.size() == 1;
    }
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

// "sha-256=HEX" or "sha-1=HEX" (the name without regard to case, also sha256 and sha1).
std::optional<Checksum> ParseChecksum(std::string_view text);

// A number of seconds such as "2" or "0.5" (to the millisecond), at most a day, in
// milliseconds. nullopt on bad input.
std::optional<std::uint32_t> ParseSeconds(std::string_view text);

// Milliseconds as the user wrote them: "2 s", "0.5 s".
std::string FormatSeconds(std::uint32_t ms);

// The checks that concern the downloads as a whole, once the targets are known (the command
// line's URLs and the input list's lines). Empty when they pass.
std::string CheckTargets(const Options& options, const std::vector<Target>& targets);

// The text of --help: usage.txt, built in (usage_text.cpp.in); the manual page is made from the
// same file (make_man.py).
const char* UsageText();

}  // namespace zrget
