// One download as zrget sees it: what to fetch and where it goes, the reports of the current
// attempt, and how it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace zrget {

// The reports of one attempt. In sink mode the worker writes it under the Monitor; in window
// mode the main thread alone touches it.
struct Progress {
    bool begun = false;
    bool responded = false;             // the length report came: the body is on its way
    std::uint32_t announced = 0;        // Content-Length; 0 when unknown
    std::uint32_t lastReceived = 0;     // the last 32-bit count reported
    std::uint64_t received = 0;         // the same, without the 32-bit wrap
    std::uint64_t delivered = 0;        // bytes handed over through OnData
    bool rangeIgnored = false;          // the answer starts at byte 0 although a range was asked
    bool complete = false;
    std::uint32_t result = 0;           // the completion code, once complete
    bool writeFailed = false;           // standard output refused bytes
    bool binaryRefused = false;         // the body looked binary and standard output is a terminal

    void OnBegin() { begun = true; }
    void OnContentLength(std::uint32_t length) {
        responded = true;
        announced = length;
    }
    void OnProgress(std::uint32_t count, std::uint32_t total);
    void OnComplete(std::uint32_t code);
};

struct Outcome {
    int exitCode = kExitOk;
    std::string text;  // "done, 1.2 MiB in 0:04", "not modified", "HTTP status 404 (Not Found)", ...
    bool failure = false;
};

struct Job {
    std::string url;                 // as given, UTF-8
    std::wstring wideUrl;
    std::string name;                // shown in messages: the file name, or the URL for stdout
    std::filesystem::path path;      // the file the user asked for; empty: standard output
    std::filesystem::path savePath;  // what the library writes: path, or path + ".part"
    std::wstring wideSavePath;
    bool renameWhenDone = false;     // savePath is the .part file, renamed to path on success
    std::optional<Checksum> checksum;

    // The range as asked, and the one of the current attempt (a retry continues after the
    // bytes already there).
    std::uint32_t askedStart = 0;
    std::uint32_t askedLength = 0;
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeLength = 0;
    bool wholeFile = false;          // progress shows the whole file (a continued or whole download)
    bool resumed = false;            // -c found a non-empty file to continue
    // -c was told 416 (the file's size is at least the resource's length): this attempt asks
    // for the file's last byte, which exists only if the resource is exactly as long as the file.
    bool checkingEnd = false;

    Progress progress;               // of the current attempt
    std::uint64_t earlierBytes = 0;  // bytes of the asked part that earlier attempts brought
    unsigned attempts = 0;           // attempts started
    bool started = false;            // the library accepted the current attempt
    bool removed = false;            // the current attempt was handed back to the library
    bool timedOut = false;           // --max-time removed it
    bool cancelled = false;          // Ctrl-C came while it waited to be started again
    std::uint32_t maxTimeMs = 0;     // --max-time, for the message
};

// Builds the jobs from the targets, checks names, and prepares the files: a whole new download
// starts an empty FILE.part and leaves FILE alone; -c continues FILE.part or FILE. A target of an
// input list that cannot be a download is left out with "origin: why" in skipped; any other
// failure returns the exit code and sets error.
int PrepareJobs(const Options& options, const std::vector<Target>& targets, std::vector<Job>& jobs,
                std::string& error, std::vector<std::string>& skipped);

// A name as the library reads a save path: a backslash separates directories on both builds.
std::string LibraryPathName(std::string name);

// After -c got 416: sets up the attempt that asks for the file's last byte.
void PrepareEndCheck(Job& job);

// The asked part as this attempt's reports show it: its own bytes and length, whatever the
// server sent around it.
struct PartCount {
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0: unknown
    bool rangeIgnored = false;
};
PartCount CountPart(const Job& job, const Progress& progress);

// What the progress display shows: the whole file for a whole or continued download into a
// file, otherwise the asked part; earlier attempts included.
PartCount ViewOf(const Job& job, const Progress& progress);

// Whether the file shows that an answer to a ranged request started at byte 0: after `received`
// answer bytes, a part written at its offset reaches at least start + received.
bool FileShowsRangeIgnored(const std::filesystem::path& path, std::uint32_t start, std::uint64_t received);

// Takes one progress report into the attempt's reports: the count, and once, after the first
// bytes, whether the answer ignored the asked range (standard output: fewer bytes handed over
// than received; a file: FileShowsRangeIgnored).
void RecordProgress(Progress& progress, const Job& job, std::uint32_t received, std::uint32_t total);

// Sets up the next attempt after the current one ended: its range continues after what
// arrived. False when nothing is left to fetch.
bool PrepareRetry(Job& job);

// How a download ended, from its reports. elapsedSeconds is for the "done" text.
Outcome DecideOutcome(const Job& job, std::uint64_t elapsedSeconds);

// "Not Found" for 404, and so on; empty for unknown codes.
const char* StatusReason(std::uint32_t status);

// "HTTP_RESULT_OK" .. "HTTP_RESULT_FAILED", or "HTTP_STATUS" for an HTTP status.
const char* ResultName(std::uint32_t result);

// Whether an attempt that ended this way is worth starting again (--retry).
bool IsRetryable(std::uint32_t result);

// The wait before retry number `retry` (1 for the first): fixed when given, else 1 s doubling
// to at most 10 minutes.
std::uint32_t RetryDelayMs(const std::optional<std::uint32_t>& fixedMs, unsigned retry);

}  // namespace zrget
