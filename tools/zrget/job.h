// One download as zrget sees it: what to fetch and where it goes, the reports received so far,
// and how it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"

namespace zrget {

// The reports of one download. In sink mode the worker writes it under the Monitor; in window
// mode the main thread alone touches it.
struct Progress {
    bool begun = false;
    bool responded = false;             // the length report came: the body is on its way
    std::uint32_t announced = 0;        // Content-Length; 0 when unknown
    std::uint32_t lastReceived = 0;     // the last 32-bit count reported
    std::uint64_t received = 0;         // the same, without the 32-bit wrap
    bool complete = false;
    std::uint32_t result = 0;           // the completion code, once complete
    bool writeFailed = false;           // standard output refused bytes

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
    std::filesystem::path path;      // empty: standard output
    std::wstring widePath;
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeLength = 0;
    bool cutAtEnd = false;           // an open-ended body into a file: cut the file where it ends
    bool resumed = false;            // -c found a non-empty file to continue

    Progress progress;
    bool started = false;            // the library accepted the download
    bool removed = false;            // handed back to the library
};

// Builds the jobs from the options, checks names and sizes, and empties existing files that a
// whole new download will replace. On failure returns the exit code and sets error.
int PrepareJobs(const Options& options, std::vector<Job>& jobs, std::string& error);

// How a download ended, from its reports. elapsedSeconds is for the "done" text.
Outcome DecideOutcome(const Job& job, std::uint64_t elapsedSeconds);

// After a successful open-ended download into a file: cut away what lies beyond the new end.
// Returns false (and sets error) when the file cannot be cut.
bool FinishFile(const Job& job, std::string& error);

// "Not Found" for 404, and so on; empty for unknown codes.
const char* StatusReason(std::uint32_t status);

}  // namespace zrget
