#include "options.h"

#include <getopt.h>

#include <deque>
#include <cstdio>
#include <cstring>

#include "zr_text.h"

namespace zrget {
namespace {

// Values of the long options that have no short form.
enum LongOnly : int {
    kWindow = 256,
    kRetry,
    kRetryDelay,
    kMaxTime,
    kChecksum,
    kJson,
    kParallelMax,
    kTrace,
    kHelpQuestion,  // /? as an argument, not an option of getopt's
};

// Leading '-': every argument comes back in order (URLs as code 1), so options and URLs mix
// whatever POSIXLY_CORRECT says; ':' makes a missing value distinguishable.
constexpr char kShortOptions[] = "-:o:OP:i:r:cz:j:qsvhVL";

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"remote-name", no_argument, nullptr, 'O'},
    {"directory-prefix", required_argument, nullptr, 'P'},
    {"output-dir", required_argument, nullptr, 'P'},
    {"input-file", required_argument, nullptr, 'i'},
    {"range", required_argument, nullptr, 'r'},
    {"continue", no_argument, nullptr, 'c'},
    {"time-cond", required_argument, nullptr, 'z'},
    {"quiet", no_argument, nullptr, 'q'},
    {"silent", no_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"location", no_argument, nullptr, 'L'},
    {"window", no_argument, nullptr, kWindow},
    {"retry", required_argument, nullptr, kRetry},
    {"retry-delay", required_argument, nullptr, kRetryDelay},
    {"max-time", required_argument, nullptr, kMaxTime},
    {"checksum", required_argument, nullptr, kChecksum},
    {"json", no_argument, nullptr, kJson},
    {"parallel-max", required_argument, nullptr, kParallelMax},
    {"trace", required_argument, nullptr, kTrace},
    {nullptr, 0, nullptr, 0},
};

// The message for a bad --retry spells this limit out as text, so the two have to change together.
constexpr unsigned kMaxRetries = 10000;
// One day, 86,400,000 ms, which fits easily in 32 bits.
constexpr std::uint32_t kMaxSecondsMs = 86400u * 1000u;

// The length limit counts leading zeros too. Twelve characters leave room for the largest values
// the callers accept, 4294967295 for a range and 86400 for seconds; the callers check those limits
// themselves.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    if (text.size() > 12) return std::nullopt;
    return zrtext::ParseDigits(text);
}

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through as
// they are.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Where two names share a value, the first row of the table is returned: 'P' gives
// directory-prefix.
const option* LongOptionOf(int value) {
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (o->val == value) return o;
    }
    return nullptr;
}

// The long options an abbreviation stands for. One that is itself a prefix of every other
// match wins, so that --out is --output although --output-dir starts the same way.
std::vector<const option*> Matches(std::string_view name) {
    // Three outcomes matter to the callers: empty for an unknown name, one entry when the name is
    // settled, several when it stays ambiguous. For example, "ret" finds retry and retry-delay and
    // settles on retry, while "ver" keeps both verbose and version.
    std::vector<const option*> found;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (std::string_view(o->name).starts_with(name)) found.push_back(o);
    }
    for (const option* candidate : found) {
        bool prefixOfAll = true;
        for (const option* other : found) prefixOfAll = prefixOfAll && std::string_view(other->name).starts_with(candidate->name);
        if (prefixOfAll) return {candidate};
    }
    return found;
}

// getopt_long works on a mutable argv; this owns one made from the arguments.
class ArgvCopy {
public:
    explicit ArgvCopy(const std::vector<std::string>& args) : m_strings(args) {
        // The program name goes in before any pointer is taken, because the insertion moves the
        // strings and a short string keeps its text inside the object.
        m_strings.insert(m_strings.begin(), "zrget");
        for (std::string& s : m_strings) m_argv.push_back(s.data());
        // argv ends with a null pointer by convention; argc() does not count it.
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_strings.size()); }
    char** argv() { return m_argv.data(); }
    // The old text stays alive: getopt may still hold a pointer into it.
    void Replace(int i, std::string text) {
        m_replaced.push_back(std::move(text));
        m_argv[static_cast<size_t>(i)] = m_replaced.back().data();
    }
    // i must be below argc(): the entry at argc() is null and cannot be made into a string.
    std::string at(int i) const { return m_argv[static_cast<size_t>(i)]; }

private:
    std::vector<std::string> m_strings;
    // A deque, because push_back leaves its existing elements in place; a vector could move them
    // and invalidate the pointers in m_argv.
    std::deque<std::string> m_replaced;
    std::vector<char*> m_argv;
};

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    // Meant for one call per Parser, since the result is moved out at the end.
    ParseResult Run() {
        // optind 0 starts getopt afresh; its messages are composed here, not printed by it.
        optind = 0;
        opterr = 0;
        while (m_result.error.empty()) {
            // The index of the argument getopt is about to read, noted beforehand because optind
            // may have moved past it when an error comes back. After the reset to 0, reading
            // starts at 1, behind the program name.
            const int examined = optind == 0 ? 1 : optind;
            const int code = getopt_long(m_args.argc(), m_args.argv(), kShortOptions, kLongOptions, nullptr);
            if (code == -1) break;
            if (code == '?' || code == ':') {
                if (Retried(examined)) continue;
                Error(code, examined);
                break;
            }
            Handle(code, optarg != nullptr ? std::string(optarg) : std::string());
        }
        if (m_result.error.empty()) {
            // What is left after a "--" is not returned by getopt, so it is taken here as URLs
            // even if it starts with a dash.
            for (int i = optind; i < m_args.argc(); ++i) Positional(m_args.at(i));
        }
        if (m_result.error.empty()) Check();
        return std::move(m_result);
    }

private:
    // Keeps the first message and drops later ones. It does not stop the caller, which is why
    // callers return right after it.
    void Fail(std::string message) {
        if (m_result.error.empty()) m_result.error = std::move(message);
    }

    // An abbreviation that getopt found ambiguous but one option's name settles: spelled out,
    // and the same argument read again.
    bool Retried(int examined) {
        // A nonzero optopt means that getopt did identify the option and objects to its value,
        // which a longer spelling would not cure.
        if (examined >= m_args.argc() || optopt != 0) return false;
        const std::string text = m_args.at(examined);
        if (!text.starts_with("--")) return false;
        const size_t eq = text.find('=');
        const std::string name = text.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const auto found = Matches(name);
        // A name that is already complete is not tried again; otherwise the same argument could be
        // read forever.
        if (found.size() != 1 || found[0]->name == name) return false;
        // A value after '=' is carried over: --out=a.bin becomes --output=a.bin.
        m_args.Replace(examined, "--" + std::string(found[0]->name) +
                                     (eq == std::string::npos ? std::string() : text.substr(eq)));
        optind = examined;
        return true;
    }

    // The messages getopt prints, for the argument that it refused.
    void Error(int code, int examined) {
        const std::string text = examined < m_args.argc() ? m_args.at(examined) : std::string();
        if (text.starts_with("--")) {
            const size_t eq = text.find('=');
            const std::string name = text.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            // optopt names the option when only its value was wrong. For --quiet=1 it is 'q',
            // which leads to the message that no argument is allowed; for an unknown or ambiguous
            // name it is 0 and the matches decide.
            const option* known = optopt != 0 ? LongOptionOf(optopt) : nullptr;
            const auto found = Matches(name);
            if (known == nullptr && found.size() == 1) known = found[0];
            // glibc answers '?' for a missing value of a long option too.
            if (known != nullptr && known->has_arg == required_argument && eq == std::string::npos)
                return Fail("option '--" + std::string(known->name) + "' requires an argument");
            if (known != nullptr) return Fail("option '--" + std::string(known->name) + "' doesn't allow an argument");
            if (found.size() > 1) {
                std::string message = "option '--" + name + "' is ambiguous; possibilities:";
                for (const option* o : found) message += " '--" + std::string(o->name) + "'";
                return Fail(message);
            }
            return Fail("unrecognized option '--" + name + "'");
        }
        const std::string letter(1, static_cast<char>(optopt));
        // The offset skips the leading "-:", which are flags for getopt and not options. Zero is
        // excluded because strchr would find the terminating null, and known[1] would then lie
        // outside the array.
        const char* known = optopt != 0 ? std::strchr(kShortOptions + 2, optopt) : nullptr;
        if (code == ':' || (known != nullptr && known[1] == ':'))
            return Fail("option requires an argument -- '" + letter + "'");
        Fail("invalid option -- '" + letter + "'");
    }

    // Takes one argument that is not an option. Right after -O it must contain "://", so "-O
    // page.html" is refused with a hint instead of being taken as a URL.
    void Positional(const std::string& arg) {
        if (arg == "/?") {
            m_result.options.help = true;
            return;
        }
        // wget's -O FILE: here -O takes no name.
        if (m_lastWasRemoteName && arg.find("://") == std::string::npos)
            return Fail("-O names the file after the URL; use -o " + arg + " to name it");
        m_result.options.urls.push_back(arg);
        m_lastWasRemoteName = false;
    }

    void Handle(int code, const std::string& value) {
        Options& o = m_result.options;
        if (code == 1) return Positional(value);
        m_lastWasRemoteName = false;
        switch (code) {
            case 'o': o.output = value; break;
            case 'O':
                o.remoteName = true;
                m_lastWasRemoteName = true;
                break;
            case 'P': o.directory = value; break;
            case 'i': o.inputFile = value; break;
            case 'r': return Range(value);
            case 'c': o.resume = true; break;
            case 'z': o.timeCondition = value; break;
            case 'q':
            case 's': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case 'h': o.help = true; break;
            case 'V': o.version = true; break;
            case 'L': break;  // redirects are always followed
            case kWindow: o.window = true; break;
            case kJson: o.json = true; break;
            case kTrace:
                if (value.empty()) return Fail("--trace needs a file name (or stderr)");
                o.traceFile = value;
                break;
            case kRetry: {
                const auto n = ParseNumber(value);
                if (!n || *n > kMaxRetries) return Fail("bad --retry '" + value + "' (a count from 0 to 10000)");
                o.retries = static_cast<unsigned>(*n);
                break;
            }
            case 'j':
            case kParallelMax: {
                const auto n = ParseNumber(value);
                if (!n || *n == 0 || *n > kMaxParallel)
                    return Fail("bad -j '" + value + "' (downloads at once, from 1 to " + std::to_string(kMaxParallel) + ")");
                o.parallel = static_cast<unsigned>(*n);
                break;
            }
            case kRetryDelay:
                o.retryDelayMs = ParseSeconds(value);
                if (!o.retryDelayMs) return Fail("bad --retry-delay '" + value + "' (seconds, such as 2 or 0.5)");
                break;
            case kMaxTime: {
                const auto ms = ParseSeconds(value);
                if (!ms || *ms == 0) return Fail("bad --max-time '" + value + "' (seconds above 0, such as 30 or 0.5)");
                o.maxTimeMs = *ms;
                break;
            }
            case kChecksum:
                o.checksum = ParseChecksum(value);
                if (!o.checksum)
                    return Fail("bad --checksum '" + value + "' (sha-256=HEX with 64 digits, or sha-1=HEX with 40)");
                break;
            default: break;
        }
    }

    void Range(const std::string& value) {
        Options& o = m_result.options;
        if (const auto range = ParseRange(value)) {
            o.rangeStart = range->start;
            o.rangeLength = range->length;
            // A flag of its own is needed, as "0-" is a valid range that leaves both start and
            // length at 0.
            o.hasRange = true;
        } else {
            Fail("bad range '" + value + "' (expected START[-END] in bytes, below 4 GiB)");
        }
    }

    // Runs after the last argument, so conflicts are found in whichever order the options came.
    // Asking for help or the version skips the checks, so neither needs a URL; an earlier parse
    // error still takes precedence.
    void Check() {
        const Options& o = m_result.options;
        if (o.help || o.version) return;
        if (o.urls.empty() && o.inputFile.empty()) return Fail("no URL given");
        if (!o.output.empty() && o.remoteName) return Fail("-o and -O cannot be combined");
        if (o.OutputIsStdout() && !o.directory.empty()) return Fail("-o - writes to standard output; -P has no use");
        if (o.resume && o.hasRange) return Fail("-c and -r cannot be combined");
        if (o.quiet && o.verbose) return Fail("-q and -v cannot be combined");
    }

    ArgvCopy m_args;
    // True from -O until the next option or accepted URL.
    bool m_lastWasRemoteName = false;
    ParseResult m_result;
};

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) { return Parser(args).Run(); }

// Reports the first check that fails. It needs the finished list because an input file can add
// targets and give each its own output and checksum.
std::string CheckTargets(const Options& o, const std::vector<Target>& targets) {
    if (targets.empty()) return "no URL given";
    if (!o.output.empty() && targets.size() > 1) return "-o takes one URL; use -P DIR for several";
    if (o.checksum && targets.size() > 1) return "--checksum takes one URL; an input list gives one per line";
    bool toStdout = o.ToStdout();
    // A target can choose standard output itself, even if the general options do not.
    for (const Target& t : targets) toStdout = toStdout || t.output == "-";
    if (toStdout && targets.size() > 1) return "standard output takes one URL";
    if (o.resume && toStdout) return "-c needs a file to continue (-o FILE or -O)";
    if (o.window && toStdout) return "--window writes to a file only (-o FILE or -O)";
    if (o.json && toStdout) return "--json uses standard output; save the body with -o FILE, -O or -P";
    return "";
}

// Without a dash the whole text is START. "100" and "100-" both give start 100 and length 0, and
// "100-199" gives length 100 because END is included.
std::optional<ByteRange> ParseRange(const std::string& text) {
    const size_t dash = text.find('-');
    const auto start = ParseNumber(std::string_view(text).substr(0, dash));
    if (!start || *start > 0xFFFFFFFFu) return std::nullopt;
    ByteRange range;
    range.start = static_cast<std::uint32_t>(*start);
    if (dash == std::string::npos || dash + 1 == text.size()) return range;
    // The arithmetic is 64-bit, so "0-4294967295" yields a length of 4294967296 and is refused; in
    // 32 bits it would wrap to 0, which means to the end.
    const auto end = ParseNumber(std::string_view(text).substr(dash + 1));
    // END, like START, is a 32-bit file offset; so is the length.
    if (!end || *end > 0xFFFFFFFFu || *end < *start || *end - *start + 1 > 0xFFFFFFFFu) return std::nullopt;
    range.length = static_cast<std::uint32_t>(*end - *start + 1);
    return range;
}

// Splits at the first '='. Name and digits are lower-cased, so "SHA256=AB..." gives the same
// Checksum as its lower-case form and two of them compare equal as plain strings.
std::optional<Checksum> ParseChecksum(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string name = LowerAscii(text.substr(0, eq));
    Checksum checksum;
    size_t digits = 0;
    if (name == "sha-256" || name == "sha256") {
        checksum.kind = HashKind::kSha256;
        digits = 64;
    } else if (name == "sha-1" || name == "sha1") {
        checksum.kind = HashKind::kSha1;
        digits = 40;
    } else {
        return std::nullopt;
    }
    checksum.hex = LowerAscii(text.substr(eq + 1));
    // Two digits per byte: 64 for the 32 bytes of SHA-256, 40 for the 20 bytes of SHA-1.
    if (checksum.hex.size() != digits) return std::nullopt;
    for (char c : checksum.hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return checksum;
}

// Works in integers, so no rounding creeps in: "1.5" is 1000 plus 5 scaled twice by ten, which
// makes 1500.
std::optional<std::uint32_t> ParseSeconds(std::string_view text) {
    const size_t dot = text.find('.');
    const auto whole = ParseNumber(text.substr(0, dot));
    if (!whole || *whole > kMaxSecondsMs / 1000) return std::nullopt;
    std::uint64_t ms = *whole * 1000;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        // "2." is refused, and so is a fourth decimal, which milliseconds could not hold.
        if (fraction.empty() || fraction.size() > 3) return std::nullopt;
        const auto digits = ParseNumber(fraction);
        if (!digits) return std::nullopt;
        std::uint64_t scaled = *digits;
        // Scales by the number of digits written, so leading zeros count: "05" becomes 50 and "5"
        // becomes 500.
        for (size_t i = fraction.size(); i < 3; ++i) scaled *= 10;
        ms += scaled;
    }
    // The earlier check lets 86400 whole seconds through; this one catches a fraction on top, such
    // as 86400.5.
    if (ms > kMaxSecondsMs) return std::nullopt;
    return static_cast<std::uint32_t>(ms);
}

// Cuts trailing zeros from a three-digit fraction: 1050 gives "1.05 s" and 2000 gives "2 s". The
// remainder is not zero inside the branch, so the trimming stops at a digit before it reaches the
// dot.
std::string FormatSeconds(std::uint32_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(ms % 1000));
        std::string f(fraction);
        while (f.back() == '0') f.pop_back();
        text += f;
    }
    return text + " s";
}

}  // namespace zrget
