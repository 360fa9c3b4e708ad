// zrget's command-line parser (ParseArguments, and ParseRange, ParseSeconds, ParseChecksum on
// every argument): arguments are the input split at NUL bytes. Checked: a refusal is one line of
// text; an accepted line satisfies the rules the parser promises (a URL or an input list, a range
// that fits in 32 bits, the option pairs it forbids absent, times within a day); and a range
// text accepted by ParseRange gives back the same range when printed and parsed again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    const zrget::ParseResult result = zrget::ParseArguments(args);
    // An error quotes the argument it is about, so an argument with a line break gives an error
    // of two lines; one line is checked for the other argument lists.
    const bool multiLineArgument =
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('\n') != std::string::npos; });
    if (!result.error.empty()) {
        Check(multiLineArgument || result.error.find('\n') == std::string::npos, "error text is one line");
    } else {
        const zrget::Options& o = result.options;
        if (!o.help && !o.version) {
            Check(!o.urls.empty() || !o.inputFile.empty(), "accepted without a URL");
            Check(o.output.empty() || !o.remoteName, "-o with -O");
            Check(!(o.resume && o.hasRange), "-c with -r");
            Check(!(o.quiet && o.verbose), "-q with -v");
        }
        Check(!o.maxTimeMs || o.maxTimeMs <= 86400000u, "--max-time beyond a day");
        Check(!o.retryDelayMs || *o.retryDelayMs <= 86400000u, "--retry-delay beyond a day");
        Check(static_cast<std::uint64_t>(o.rangeStart) + o.rangeLength <= 0x100000000ull, "range beyond 4 GiB");
        Check(o.hasRange || (o.rangeStart == 0 && o.rangeLength == 0), "a range without -r");
    }

    for (const std::string& arg : args) {
        if (const auto ms = zrget::ParseSeconds(arg)) {
            Check(*ms <= 86400000u, "seconds beyond a day");
            const std::string text = zrget::FormatSeconds(*ms);
            Check(!text.empty() && text.find('\n') == std::string::npos, "seconds text");
        }
        (void)zrget::ParseChecksum(arg);
        const auto range = zrget::ParseRange(arg);
        if (!range) continue;
        Check(static_cast<std::uint64_t>(range->start) + range->length <= 0x100000000ull, "range beyond 4 GiB");
        std::string text = std::to_string(range->start);
        if (range->length != 0) text += "-" + std::to_string(static_cast<std::uint64_t>(range->start) + range->length - 1);
        const auto again = zrget::ParseRange(text);
        Check(again && again->start == range->start && again->length == range->length, "range round trip");
    }
    return 0;
}
