#include "job.h"

#include <set>
#include <system_error>

#include "progress.h"
#include "text.h"
#include "url_name.h"

namespace zrget {
namespace {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string PathToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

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

// The size of an existing file for -c; 0 when there is none.
int ResumeOffset(Job& job, std::string& error) {
    std::error_code code;
    if (!fs::exists(job.path, code)) return kExitOk;
    const std::uintmax_t size = fs::file_size(job.path, code);
    if (code) return Refuse(error, job.name + ": cannot read the size of the file: " + code.message(), kExitFailed);
    if (size > 0xFFFFFFFFu) return Refuse(error, job.name + ": too large to continue (4 GiB or more)", kExitFailed);
    job.rangeStart = static_cast<std::uint32_t>(size);
    job.resumed = size > 0;
    return kExitOk;
}

int EmptyExisting(const Job& job, std::string& error) {
    std::error_code code;
    if (!fs::exists(job.path, code)) return kExitOk;
    fs::resize_file(job.path, 0, code);
    if (code) return Refuse(error, job.name + ": cannot write the file: " + code.message(), kExitFailed);
    return kExitOk;
}

}  // namespace

void Progress::OnProgress(std::uint32_t count, std::uint32_t) {
    received += static_cast<std::uint32_t>(count - lastReceived);
    lastReceived = count;
}

void Progress::OnComplete(std::uint32_t code) {
    complete = true;
    result = code;
}

int PrepareJobs(const Options& options, std::vector<Job>& jobs, std::string& error) {
    std::set<std::string> urls;
    std::set<std::string> paths;
    for (const std::string& url : options.urls) {
        Job job;
        job.url = url;
        if (!IsHttpUrl(url)) return Refuse(error, "not an http:// URL: " + url, kExitUsage);
        auto wide = Utf8ToWide(url);
        if (!wide) return Refuse(error, "not valid UTF-8: " + url, kExitUsage);
        job.wideUrl = std::move(*wide);
        // The library finds downloads by URL without regard to case.
        if (!urls.insert(LowerAscii(url)).second) return Refuse(error, "URL given twice: " + url, kExitUsage);

        if (!options.ToStdout()) {
            std::string file = options.output;
            if (file.empty()) {
                file = FileNameFromUrl(url);
                if (file.empty())
                    return Refuse(error, "no file name in URL " + url + " (use -o FILE)", kExitUsage);
            }
            job.path = PathFromUtf8(file);
            if (!options.directory.empty()) job.path = PathFromUtf8(options.directory) / job.path;
            job.name = PathToUtf8(job.path);
            auto widePath = Utf8ToWide(job.name);
            if (!widePath) return Refuse(error, "not valid UTF-8: " + job.name, kExitUsage);
            job.widePath = std::move(*widePath);
            if (!paths.insert(job.name).second)
                return Refuse(error, "two URLs would write the same file " + job.name, kExitUsage);
        } else {
            job.name = url;
        }

        job.rangeStart = options.rangeStart;
        job.rangeLength = options.rangeLength;
        job.cutAtEnd = !job.path.empty() && job.rangeLength == 0;
        jobs.push_back(std::move(job));
    }
    for (Job& job : jobs) {
        if (job.path.empty()) continue;
        int code = kExitOk;
        if (options.resume) {
            code = ResumeOffset(job, error);
        } else if (!options.hasRange && options.timeCondition.empty()) {
            // A conditional download keeps the file until new content arrives (cut at its end).
            code = EmptyExisting(job, error);
        }
        if (code != kExitOk) return code;
    }
    return kExitOk;
}

Outcome DecideOutcome(const Job& job, std::uint64_t elapsedSeconds) {
    const Progress& p = job.progress;
    if (!job.started) {
        return {kExitFailed, "the download could not be started (bad URL, or the file's directory cannot be made)",
                true};
    }
    if (p.writeFailed) return {kExitFailed, "cannot write to standard output", true};
    if (!p.complete) return {kExitStopped, "stopped", true};
    switch (p.result) {
        case 0:
            // The library counts a body that ends early as complete; a downloader must not.
            if (p.announced != 0 && p.received < p.announced) {
                return {kExitFailed,
                        "transfer ended after " + std::to_string(p.received) + " of " +
                            std::to_string(p.announced) + " bytes",
                        true};
            }
            return {kExitOk, "done, " + FormatBytes(p.received) + " in " + FormatDuration(elapsedSeconds), false};
        case 1: return {kExitNotModified, "not modified", false};
        case 2: return {kExitStopped, "stopped", true};
        case 3: return {kExitFailed, "download failed (network, protocol or file error)", true};
        default: break;
    }
    // Asked to continue from the end of a file that is whole already.
    if (p.result == 416 && job.resumed) return {kExitOk, "already complete", false};
    std::string text = "HTTP status " + std::to_string(p.result);
    if (const char* reason = StatusReason(p.result); *reason != '\0') text += std::string(" (") + reason + ")";
    return {kExitHttpStatus, text, true};
}

bool FinishFile(const Job& job, std::string& error) {
    if (!job.cutAtEnd || !job.progress.complete || job.progress.result != 0) return true;
    const std::uint64_t end = std::uint64_t{job.rangeStart} + job.progress.received;
    std::error_code code;
    const std::uintmax_t size = fs::file_size(job.path, code);
    if (code) {
        error = "cannot read the size of the file: " + code.message();
        return false;
    }
    if (size > end) fs::resize_file(job.path, end, code);
    if (code) {
        error = "cannot cut the file to its new length: " + code.message();
        return false;
    }
    return true;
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

}  // namespace zrget
