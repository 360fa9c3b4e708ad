#include "options.h"

#include <charconv>
#include <string_view>

namespace zrget {
namespace {

// Options that take a value, by short and long name.
struct ValueOption {
    char shortName;
    std::string_view longName;
};
constexpr ValueOption kValueOptions[] = {
    {'o', "output"}, {'P', "directory-prefix"}, {'r', "range"}, {'z', "time-cond"}};

struct FlagOption {
    char shortName;
    std::string_view longName;
};
constexpr FlagOption kFlagOptions[] = {{'O', "remote-name"}, {'c', "continue"}, {'q', "quiet"},
                                       {'h', "help"},        {0, "window"},     {0, "version"}};

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    ParseResult Run() {
        bool optionsEnded = false;
        for (m_index = 0; m_index < m_args.size() && m_result.error.empty(); ++m_index) {
            const std::string& arg = m_args[m_index];
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                m_result.options.urls.push_back(arg);
            } else if (arg == "--") {
                optionsEnded = true;
            } else if (arg.starts_with("--")) {
                LongOption(std::string_view(arg).substr(2));
            } else {
                ShortOptions(std::string_view(arg).substr(1));
            }
        }
        if (m_result.error.empty()) Check();
        return std::move(m_result);
    }

private:
    void Fail(std::string message) {
        if (m_result.error.empty()) m_result.error = std::move(message);
    }

    // The value of an option: the rest of its argument, or the next argument.
    std::optional<std::string> TakeValue(std::string_view attached, std::string_view name) {
        if (!attached.empty()) return std::string(attached);
        if (m_index + 1 < m_args.size()) return m_args[++m_index];
        Fail("option " + std::string(name) + " needs a value");
        return std::nullopt;
    }

    void LongOption(std::string_view text) {
        const size_t eq = text.find('=');
        const std::string_view name = text.substr(0, eq);
        for (const auto& option : kFlagOptions) {
            if (option.longName == name) {
                if (eq != std::string_view::npos) return Fail("option --" + std::string(name) + " takes no value");
                return Flag(option.shortName, name);
            }
        }
        for (const auto& option : kValueOptions) {
            if (option.longName == name) {
                const std::string_view attached = eq == std::string_view::npos ? "" : text.substr(eq + 1);
                if (eq != std::string_view::npos && attached.empty())
                    return Fail("option --" + std::string(name) + " needs a value");
                if (auto value = TakeValue(attached, "--" + std::string(name))) Value(option.shortName, *value);
                return;
            }
        }
        Fail("unknown option --" + std::string(name));
    }

    void ShortOptions(std::string_view cluster) {
        for (size_t i = 0; i < cluster.size(); ++i) {
            const char c = cluster[i];
            for (const auto& option : kValueOptions) {
                if (option.shortName == c) {
                    if (auto value = TakeValue(cluster.substr(i + 1), std::string("-") + c)) Value(c, *value);
                    return;
                }
            }
            bool known = false;
            for (const auto& option : kFlagOptions) {
                if (option.shortName != 0 && option.shortName == c) {
                    Flag(c, option.longName);
                    known = true;
                }
            }
            if (!known) return Fail(std::string("unknown option -") + c);
        }
    }

    void Flag(char shortName, std::string_view longName) {
        Options& o = m_result.options;
        switch (shortName) {
            case 'O': o.remoteName = true; break;
            case 'c': o.resume = true; break;
            case 'q': o.quiet = true; break;
            case 'h': o.help = true; break;
            default:
                if (longName == "window") o.window = true;
                if (longName == "version") o.version = true;
        }
    }

    void Value(char shortName, const std::string& value) {
        Options& o = m_result.options;
        switch (shortName) {
            case 'o': o.output = value; break;
            case 'P': o.directory = value; break;
            case 'z': o.timeCondition = value; break;
            case 'r':
                if (const auto range = ParseRange(value)) {
                    o.rangeStart = range->start;
                    o.rangeLength = range->length;
                    o.hasRange = true;
                } else {
                    Fail("bad range '" + value + "' (expected START[-END] in bytes, below 4 GiB)");
                }
                break;
        }
    }

    void Check() {
        const Options& o = m_result.options;
        if (o.help || o.version) return;
        if (o.urls.empty()) return Fail("no URL given");
        if (!o.output.empty() && o.urls.size() > 1) return Fail("-o takes one URL; use -P DIR for several");
        if (!o.output.empty() && o.remoteName) return Fail("-o and -O cannot be combined");
        if (o.resume && o.hasRange) return Fail("-c and -r cannot be combined");
        if (o.resume && o.ToStdout()) return Fail("-c needs a file to continue (-o FILE or -O)");
        if (o.window && o.ToStdout()) return Fail("--window writes to a file only (-o FILE or -O)");
    }

    const std::vector<std::string>& m_args;
    size_t m_index = 0;
    ParseResult m_result;
};

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) { return Parser(args).Run(); }

std::optional<ByteRange> ParseRange(const std::string& text) {
    const size_t dash = text.find('-');
    const auto start = ParseNumber(std::string_view(text).substr(0, dash));
    if (!start || *start > 0xFFFFFFFFu) return std::nullopt;
    ByteRange range;
    range.start = static_cast<std::uint32_t>(*start);
    if (dash == std::string::npos || dash + 1 == text.size()) return range;
    const auto end = ParseNumber(std::string_view(text).substr(dash + 1));
    // END, like START, is a 32-bit file offset; so is the length.
    if (!end || *end > 0xFFFFFFFFu || *end < *start || *end - *start + 1 > 0xFFFFFFFFu) return std::nullopt;
    range.length = static_cast<std::uint32_t>(*end - *start + 1);
    return range;
}

const char* UsageText() {
    return "Usage: zrget [options] URL...\n"
           "Downloads http:// URLs. One URL goes to standard output unless -o, -O or -P is given;\n"
           "several URLs download at once, each to a file named after its URL.\n"
           "\n"
           "  -o, --output FILE            write the body to FILE (one URL)\n"
           "  -O, --remote-name            write to a file named after the URL's last path segment\n"
           "  -P, --directory-prefix DIR   put the files into DIR\n"
           "  -r, --range START[-END]      fetch bytes START to END (END included); in a file they\n"
           "                               are written at their place, offset START\n"
           "  -c, --continue               continue a partial file from its current size\n"
           "  -z, --time-cond DATE|FILE    download only if newer than DATE (an HTTP date, or\n"
           "                               ISO 8601 UTC such as 1994-11-06T08:49:37Z) or than FILE\n"
           "      --window                 receive reports as window messages instead of callbacks\n"
           "  -q, --quiet                  no progress display (failures are still reported)\n"
           "  -h, --help                   show this help\n"
           "      --version                show the library's version\n"
           "\n"
           "While running on a terminal, p + Enter pauses and resumes; Ctrl-C stops.\n"
           "Exit status: 0 ok, 1 not modified, 2 stopped, 3 failed, 4 HTTP error status,\n"
           "5 bad arguments; for several URLs the largest.\n";
}

}  // namespace zrget
