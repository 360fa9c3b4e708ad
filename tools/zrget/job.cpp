#include "job.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "ZRInternet.h"
#include "progress.h"
#include "zr_text.h"
#include "url_name.h"

namespace zrget {
namespace {

namespace fs = std::filesystem;

// The u8string makes the path read the bytes as UTF-8; a plain std::string would be taken in the
// native narrow encoding, which on Windows is a code page.
fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string PathToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

int Refuse(std::string& error, std::string message, int code) {
    error = std::move(message);
    return code;
}

// Appends to the whole name, so a.zip gives a.zip.part, where replace_extension would give a.part.
fs::path PartPathOf(const fs::path& path) {
    fs::path part = path;
    part += ".part";
    return part;
}

// The size of an existing regular file; nullopt when there is none. Sets error when it cannot
// be read or is too large to continue.
std::optional<std::uintmax_t> ExistingSize(const Job& job, const fs::path& path, std::string& error) {
    std::error_code code;
    if (!fs::exists(path, code)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, code);
    if (code) {
        error = job.name + ": cannot read the size of " + PathToUtf8(path) + ": " + code.message();
    } else if (size > 0xFFFFFFFFu) {
        error = job.name + ": too large to continue (4 GiB or more)";
    }
    // After an error this still returns a value, so callers must test error before they use the
    // size.
    return size;
}

// -c continues FILE.part when there is one (a download that did not finish), else FILE itself
// in place, else starts FILE.part afresh.
int PrepareResume(Job& job, std::string& error) {
    const fs::path part = PartPathOf(job.path);
    std::optional<std::uintmax_t> size = ExistingSize(job, part, error);
    // A .part whose size cannot be used lands here too: the error stands and FILE is not tried in
    // its place.
    if (size) {
        job.savePath = part;
        job.renameWhenDone = true;
    } else {
        size = ExistingSize(job, job.path, error);
        job.savePath = size ? job.path : part;
        job.renameWhenDone = !size;
    }
    if (!error.empty()) return kExitFailed;
    // The cast loses nothing, because ExistingSize reports anything above 32 bits as an error. An
    // empty file gives 0 and counts as a fresh start, not as resumed.
    job.askedStart = static_cast<std::uint32_t>(size.value_or(0));
    job.resumed = job.askedStart > 0;
    return kExitOk;
}

// A whole new download writes FILE.part from nothing; FILE stays as it is until it succeeds.
int PrepareWhole(Job& job, std::string& error) {
    job.savePath = PartPathOf(job.path);
    job.renameWhenDone = true;
    std::error_code code;
    // PrepareRetry takes this file's size as the point to continue from, so bytes of an older run
    // must be gone before the first attempt.
    if (fs::exists(job.savePath, code) && !fs::remove(job.savePath, code))
        return Refuse(error, job.name + ": cannot remove the old " + PathToUtf8(job.savePath) + ": " + code.message(),
                      kExitFailed);
    return kExitOk;
}

// A range takes precedence over resume. The wide path is made last, because the branches decide
// whether the library writes FILE or FILE.part.
int PrepareFile(const Options& options, Job& job, std::string& error) {
    int code = kExitOk;
    if (options.hasRange) {
        job.savePath = job.path;  // the part goes to its own place in the file
    } else if (options.resume) {
        job.wholeFile = true;
        code = PrepareResume(job, error);
    } else {
        job.wholeFile = true;
        code = PrepareWhole(job, error);
    }
    if (code != kExitOk) return code;
    auto wide = zrtext::FromUtf8Strict(PathToUtf8(job.savePath));
    if (!wide) return Refuse(error, "not valid UTF-8: " + job.name, kExitUsage);
    job.wideSavePath = std::move(*wide);
    return kExitOk;
}

// One target's job, its URL and file name checked; urls and paths hold those of the jobs before.
int BuildJob(const Options& options, const Target& target, std::set<std::string>& urls,
             std::set<std::string>& paths, Job& job, std::string& error) {
    job.url = target.url;
    if (!IsHttpUrl(target.url)) return Refuse(error, "not an http:// URL: " + target.url, kExitUsage);
    auto wide = zrtext::FromUtf8Strict(target.url);
    if (!wide) return Refuse(error, "not valid UTF-8: " + target.url, kExitUsage);
    job.wideUrl = std::move(*wide);
    // The library finds downloads by URL without regard to case.
    if (urls.count(LowerAscii(target.url)) != 0) return Refuse(error, "URL given twice: " + target.url, kExitUsage);

    const bool toStdout = options.ToStdout() || target.output == "-";
    if (!toStdout) {
        std::string file = !target.output.empty() ? target.output : options.output;
        if (file.empty()) {
            file = FileNameFromUrl(target.url);
            if (file.empty()) return Refuse(error, NoFileNameReason(target.url), kExitUsage);
        }
        job.path = PathFromUtf8(LibraryPathName(file));
        if (!options.directory.empty()) job.path = PathFromUtf8(LibraryPathName(options.directory)) / job.path;
        job.name = PathToUtf8(job.path);
        if (!zrtext::FromUtf8Strict(job.name)) return Refuse(error, "not valid UTF-8: " + job.name, kExitUsage);
        std::error_code code;
        if (fs::is_directory(job.path, code))
            return Refuse(error, job.name + " is a directory (use -P DIR to put files into it)", kExitUsage);
        // FILE.part belongs to FILE's download: no other download may write it.
        if (paths.count(job.name) != 0 || paths.count(job.name + ".part") != 0)
            return Refuse(error, "two URLs would write the same file " + job.name, kExitUsage);
    } else {
        job.name = target.url;
    }
    job.checksum = target.checksum ? target.checksum : options.checksum;
    if (job.checksum && toStdout) return Refuse(error, "--checksum verifies a file (-o FILE, -O or -P)", kExitUsage);
    job.askedStart = options.rangeStart;
    job.askedLength = options.rangeLength;
    job.maxTimeMs = options.maxTimeMs;
    urls.insert(LowerAscii(target.url));
    if (!job.path.empty()) {
        paths.insert(job.name);
        paths.insert(job.name + ".part");
    }
    return kExitOk;
}

}  // namespace

void Progress::OnProgress(std::uint32_t count, std::uint32_t) {
    // Unsigned 32-bit subtraction gives the right step across a wrap: from 4294967290 to 10 it is
    // 16. This needs fewer than 4 GiB between two reports.
    received += static_cast<std::uint32_t>(count - lastReceived);
    lastReceived = count;
}

void Progress::OnComplete(std::uint32_t code) {
    complete = true;
    result = code;
}

std::string LibraryPathName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

int PrepareJobs(const Options& options, const std::vector<Target>& targets, std::vector<Job>& jobs,
                std::string& error, std::vector<std::string>& skipped) {
    std::set<std::string> urls;
    std::set<std::string> paths;
    for (const Target& target : targets) {
        Job job;
        const int code = BuildJob(options, target, urls, paths, job, error);
        if (code == kExitOk) {
            jobs.push_back(std::move(job));
        } else if (!target.origin.empty()) {
            skipped.push_back(target.origin + ": " + error);
            error.clear();
        } else {
            return code;
        }
    }
    for (Job& job : jobs) {
        if (job.path.empty()) continue;
        if (const int code = PrepareFile(options, job, error); code != kExitOk) return code;
    }
    for (Job& job : jobs) {
        job.rangeStart = job.askedStart;
        job.rangeLength = job.askedLength;
    }
    return kExitOk;
}

void PrepareEndCheck(Job& job) {
    job.checkingEnd = true;
    job.rangeStart = job.askedStart - 1;
    job.rangeLength = 1;
}

PartCount CountPart(const Job& job, const Progress& p) {
    PartCount part;
    if (job.rangeStart == 0 && job.rangeLength == 0) {
        // Standard output has exactly what OnData handed over.
        part.done = job.path.empty() ? p.delivered : p.received;
        part.total = p.announced;
        return part;
    }
    // An announced length above the asked one also gives an ignored range away, such as 1000 bytes
    // announced when 100 were asked for.
    part.rangeIgnored = p.rangeIgnored || (job.rangeLength != 0 && p.announced > job.rangeLength);
    // An answer that ignored the range starts at byte 0; the library skips to the part.
    const std::uint64_t skip = part.rangeIgnored ? job.rangeStart : 0;
    // With rangeStart 500 and 700 bytes received from byte 0, 200 belong to the part. Until 500
    // have come the count stays 0 instead of wrapping below it.
    part.done = p.received > skip ? p.received - skip : 0;
    if (job.rangeLength != 0) part.done = std::min<std::uint64_t>(part.done, job.rangeLength);
    if (job.path.empty()) part.done = std::min(part.done, p.delivered);
    // Before the first bytes an open-ended answer's length cannot be placed: the whole
    // resource's, or the part's?
    if (job.rangeLength != 0) {
        part.total = job.rangeLength;
    } else if (p.announced > skip && p.received > 0) {
        part.total = p.announced - skip;
    }
    return part;
}

PartCount ViewOf(const Job& job, const Progress& p) {
    PartCount view = CountPart(job, p);
    // A whole file continued at byte 300 with 50 new bytes shows 350. A range asked from 1000 and
    // retried at 1400 has base 400, the bytes of earlier attempts.
    const std::uint64_t base = job.wholeFile ? job.rangeStart : job.rangeStart - job.askedStart;
    view.done += base;
    // An unknown total must stay 0, or the base alone would pass for the full length.
    if (view.total != 0) view.total += base;
    return view;
}

// With start 1000 and 200 bytes received, a part written at its offset reaches 1200, so a file of
// 1000 bytes shows an answer from byte 0. The sum is made in 64 bits so that it cannot wrap. A
// size that cannot be read proves nothing and gives false.
bool FileShowsRangeIgnored(const fs::path& path, std::uint32_t start, std::uint64_t received) {
    if (start == 0 || received == 0) return false;
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    return !code && size < std::uint64_t{start} + received;
}

void RecordProgress(Progress& p, const Job& job, std::uint32_t received, std::uint32_t total) {
    // Must be read before OnProgress adds to received, since the range is judged only on the first
    // report that brings bytes. For standard output, delivered must already include those bytes,
    // or an honoured range would look ignored.
    const bool first = p.received == 0;
    p.OnProgress(received, total);
    if (!first || p.received == 0 || job.rangeStart == 0) return;
    p.rangeIgnored = job.path.empty() ? p.delivered < p.received
                                      : FileShowsRangeIgnored(job.savePath, job.rangeStart, p.received);
}

bool PrepareRetry(Job& job) {
    if (job.checkingEnd) {
        PrepareEndCheck(job);
        return true;
    }
    const PartCount part = CountPart(job, job.progress);
    std::uint64_t next = std::uint64_t{job.rangeStart} + part.done;
    if (job.wholeFile) {
        // A whole file holds everything from byte 0: continue from its size.
        std::error_code code;
        const std::uintmax_t size = fs::file_size(job.savePath, code);
        if (!code) next = size;
    }
    if (next > 0xFFFFFFFFu) return false;
    if (job.rangeLength != 0) {
        if (part.done >= job.rangeLength) return false;
        job.rangeLength -= static_cast<std::uint32_t>(part.done);
    }
    job.earlierBytes += next > job.rangeStart ? next - job.rangeStart : 0;
    job.rangeStart = static_cast<std::uint32_t>(next);
    return true;
}

Outcome DecideOutcome(const Job& job, std::uint64_t elapsedSeconds) {
    const Progress& p = job.progress;
    if (job.cancelled) return {kExitStopped, "stopped", true};
    if (!job.started) {
        return {kExitFailed, "the download could not be started (bad URL, or the file's directory cannot be made)",
                true};
    }
    if (job.timedOut) return {kExitTimedOut, "timed out: stopped after " + FormatSeconds(job.maxTimeMs), true};
    if (p.binaryRefused) {
        return {kExitFailed,
                "binary output can mess up your terminal; use -o FILE, or -o - to write it to the terminal anyway",
                true};
    }
    if (p.writeFailed) return {kExitFailed, "cannot write to standard output", true};
    if (!p.complete) return {kExitStopped, "stopped", true};
    if (job.checkingEnd) {
        // The last byte exists and the bytes after it do not: the file is whole.
        if (p.result == HTTP_RESULT_OK) return {kExitOk, "already complete", false};
        if (p.result == 416)
            return {kExitFailed,
                    PathToUtf8(job.savePath) + " (" + std::to_string(job.askedStart) +
                        " bytes) is longer than the resource; it is left as it is (download again without -c)",
                    true};
    }
    switch (p.result) {
        case HTTP_RESULT_OK: {
            const std::uint64_t bytes = job.earlierBytes + CountPart(job, p).done;
            return {kExitOk, "done, " + FormatBytes(bytes) + " in " + FormatDuration(elapsedSeconds), false};
        }
        case HTTP_RESULT_NOT_MODIFIED: return {kExitNotModified, "not modified", false};
        case HTTP_RESULT_STOPPED: return {kExitStopped, "stopped", true};
        case HTTP_RESULT_FAILED: return {kExitFailed, "download failed (network, protocol or file error)", true};
        default: break;
    }
    std::string text = "HTTP status " + std::to_string(p.result);
    if (const char* reason = StatusReason(p.result); *reason != '\0') text += std::string(" (") + reason + ")";
    return {kExitHttpStatus, text, true};
}

const char* StatusReason(std::uint32_t status) {
    switch (status) {
        case 204: return "No Content";
        case 300: return "Multiple Choices";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

const char* ResultName(std::uint32_t result) {
    switch (result) {
        case HTTP_RESULT_OK: return "HTTP_RESULT_OK";
        case HTTP_RESULT_NOT_MODIFIED: return "HTTP_RESULT_NOT_MODIFIED";
        case HTTP_RESULT_STOPPED: return "HTTP_RESULT_STOPPED";
        case HTTP_RESULT_FAILED: return "HTTP_RESULT_FAILED";
        default: return "HTTP_STATUS";
    }
}

// Covers the library's general failure and statuses that may pass with time. Others, such as 404
// or 501, end the download at once.
bool IsRetryable(std::uint32_t result) {
    switch (result) {
        case HTTP_RESULT_FAILED:
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504: return true;
        default: return false;
    }
}

std::uint32_t RetryDelayMs(const std::optional<std::uint32_t>& fixedMs, unsigned retry) {
    constexpr std::uint32_t kFirstMs = 1000;
    constexpr std::uint32_t kCapMs = 600000;
    if (fixedMs) return *fixedMs;
    std::uint32_t delay = kFirstMs;
    // Retry 1 waits 1000 ms, retry 4 waits 8000 and retry 10 waits 512000; retry 11 reaches
    // 1024000 and is cut to 600000. Stopping at the cap keeps a large retry number from
    // overflowing the delay.
    for (unsigned i = 1; i < retry && delay < kCapMs; ++i) delay *= 2;
    return std::min(delay, kCapMs);
}

}  // namespace zrget
