// zrget: downloads http:// URLs with the ZRInternet library, as an application uses it: the
// public header, the host from ZRInternet_GetInterface, and reports through callback sinks or
// window messages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

#include "ZRInternet.h"
#include "channel.h"
#include "console.h"
#include "event_log.h"
#include "http_date.h"
#include "input_list.h"
#include "job.h"
#include "options.h"
#include "run.h"

namespace {

using namespace zrget;

constexpr char kTraceVariable[] = "ZRINTERNET_TRACE";

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "zrget: %s\n", message.c_str());
    if (code == kExitUsage) std::fputs("Try 'zrget --help' for more information.\n", stderr);
    return code;
}

SYSTEMTIME ToSystemTime(const UtcTime& t) {
    // The braces zero the milliseconds, which UtcTime does not have.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDayOfWeek = static_cast<WORD>(t.weekday);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    return st;
}

// With kDate the time is set, with kBad the error; kNone sets neither and lets the download run
// without a condition.
enum class Condition { kDate, kNone, kBad };

// -z names a file (its modification time) or gives a date. A file that does not exist yet but
// is what the download writes means "no condition": the first run of -z FILE -o FILE.
Condition ResolveTimeCondition(const std::string& text, const std::vector<Job>& jobs, UtcTime& time,
                               std::string& error) {
    const std::filesystem::path path(std::u8string(text.begin(), text.end()));
    std::error_code code;
    // The file test comes first, so an existing file named 1994-11-06 gives its own modification
    // time and not that date.
    if (std::filesystem::exists(path, code)) {
        if (auto stamp = FileModificationTime(path)) {
            time = *stamp;
            return Condition::kDate;
        }
        error = "-z: cannot read the modification time of " + text;
        return Condition::kBad;
    }
    if (auto date = ParseDate(text)) {
        time = *date;
        return Condition::kDate;
    }
    for (const Job& job : jobs) {
        // Both paths are made absolute and normal, so ./a.bin matches a.bin. The comparison works
        // on the text alone, since the file does not exist yet.
        if (!job.path.empty() && std::filesystem::absolute(job.path, code).lexically_normal() ==
                                     std::filesystem::absolute(path, code).lexically_normal())
            return Condition::kNone;
    }
    error = "-z: '" + text + "' is neither a file nor a date (e.g. \"Sun, 06 Nov 1994 08:49:37 GMT\" or "
            "1994-11-06T08:49:37Z)";
    return Condition::kBad;
}

void ReportSkipped(const std::vector<std::string>& skipped) {
    for (const std::string& line : skipped) std::fprintf(stderr, "zrget: %s (line skipped)\n", line.c_str());
}

void PrintVersion(IZRInternet& host) {
    const DWORD version = host.GetVersion();
    if (version == 0) {
        std::puts("zrget, ZRInternet library version unknown");
    } else {
        std::printf("zrget, ZRInternet library %u.%u (build %u)\n", static_cast<unsigned>(version >> 24),
                    static_cast<unsigned>((version >> 16) & 0xFF), static_cast<unsigned>(version & 0xFFFF));
    }
    std::puts("License: MIT (SPDX-License-Identifier: MIT)");
}

// The command line's URLs, then the input list's lines; a bad line is left out with its reason
// in skipped.
bool ReadTargets(const Options& options, std::vector<Target>& targets, std::vector<std::string>& skipped,
                 std::string& error) {
    for (const std::string& url : options.urls) targets.push_back({url, options.output, options.checksum, {}});
    if (options.inputFile.empty()) return true;
    std::string text;
    if (options.inputFile == "-") {
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) text.append(buffer, n);
    } else {
        std::ifstream in(std::filesystem::path(std::u8string(options.inputFile.begin(), options.inputFile.end())),
                         std::ios::binary);
        if (!in) {
            error = "cannot read the input list " + options.inputFile;
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    InputList list = ParseInputList(text, options.inputFile == "-" ? "(standard input)" : options.inputFile);
    for (std::string& line : list.errors) skipped.push_back(std::move(line));
    for (Target& target : list.targets) targets.push_back(std::move(target));
    return true;
}

int Main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    console::Prepare();
    const ParseResult parsed = ParseArguments(console::Arguments(argc, argv));
    if (!parsed.error.empty()) return Fail(kExitUsage, parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }

    if (options.version) {
        IZRInternet* host = ZRInternet_GetInterface();
        if (host == nullptr) return Fail(kExitFailed, "the download library is not available");
        PrintVersion(*host);
        return kExitOk;
    }

    std::vector<Target> targets;
    std::vector<std::string> skipped;  // lines of the input list that cannot be downloads
    std::string error;
    if (!ReadTargets(options, targets, skipped, error)) return Fail(kExitUsage, error);
    // Existing files are never touched here (a whole download writes FILE.part), so -z FILE
    // reads them as they are.
    std::vector<Job> jobs;
    if (targets.empty() && !skipped.empty()) {
        error = "no download left to start";
    } else if (error = CheckTargets(options, targets); error.empty()) {
        if (const int code = PrepareJobs(options, targets, jobs, error, skipped); code != kExitOk) {
            ReportSkipped(skipped);
            return Fail(code, error);
        }
        if (jobs.empty()) error = "no download left to start";
    }
    ReportSkipped(skipped);
    if (!error.empty()) return Fail(kExitUsage, error);

    SYSTEMTIME ifModifiedSince{};
    bool conditional = false;
    if (!options.timeCondition.empty()) {
        UtcTime time;
        const Condition condition = ResolveTimeCondition(options.timeCondition, jobs, time, error);
        if (condition == Condition::kBad) return Fail(kExitUsage, error);
        conditional = condition == Condition::kDate;
        if (conditional) ifModifiedSince = ToSystemTime(time);
    }

    // The library's trace, read at its first start: into --trace's file, or beside -v's log on
    // standard error unless the environment already names a place for it.
    if (!options.traceFile.empty()) {
        console::SetEnvironment(kTraceVariable, options.traceFile);
    } else if (options.verbose && !console::HasEnvironment(kTraceVariable)) {
        console::SetEnvironment(kTraceVariable, "stderr");
    }
    IZRInternet* host = ZRInternet_GetInterface();
    if (host == nullptr) return Fail(kExitFailed, "the download library is not available");
    const EventLog log(stderr, started);
    const EventLog* verbose = options.verbose ? &log : nullptr;
    // Asked for with -o -, the body goes to the terminal whatever it holds.
    const bool refuseBinary = options.ToStdout() && !options.OutputIsStdout() && console::StdoutIsTerminal();
    std::unique_ptr<Channel> channel = options.window ? MakeWindowChannel(*host, jobs, verbose, error)
                                                      : MakeSinkChannel(*host, jobs, stdout, refuseBinary, verbose);
    if (!channel) return Fail(kExitFailed, error);
    const int code = RunDownloads(*host, *channel, jobs, options, conditional ? &ifModifiedSince : nullptr, verbose);
    // The lines left out count as a usage error among the downloads' statuses.
    return skipped.empty() ? code : std::max(code, static_cast<int>(kExitUsage));
}

}  // namespace

int main(int argc, char** argv) {
    // Turns exceptions from the work above into a message and an exit code. bad_alloc derives from
    // std::exception, so its handler must come first to be reached.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(kExitFailed, "out of memory");
    } catch (const std::exception& e) {
        return Fail(kExitFailed, e.what());
    }
}
