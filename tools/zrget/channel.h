// How the downloads report back: through callback sinks on worker threads, or through messages
// posted to a window of the main thread. The controller drives either through this interface.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZRInternet.h"
#include "event_log.h"
#include "job.h"

namespace zrget {

class Channel {
public:
    virtual ~Channel() = default;

    // Starts an attempt of the download with the job's current range, its reports afresh;
    // false when the library refuses it.
    virtual bool Start(Job& job, const SYSTEMTIME* ifModifiedSince) = 0;
    // Removes the download from the library; a running one reports stopped before this returns
    // (or, for a window, before the next Wait).
    virtual void Remove(Job& job) = 0;
    // Takes in reports for up to ms milliseconds; returns early when one arrives.
    virtual void Wait(unsigned ms) = 0;
    // The reports so far, one entry per job, in job order.
    virtual std::vector<Progress> Snapshot() = 0;
};

// out: where OnData bytes go (the one download without a file), or null; refuseBinary: out is a
// terminal that did not ask for the body (-o -), so a binary body is refused. log: -v, or null.
std::unique_ptr<Channel> MakeSinkChannel(IZRInternet& host, std::vector<Job>& jobs, std::FILE* out,
                                         bool refuseBinary, const EventLog* log);

// Null with error set when the window cannot be made.
std::unique_ptr<Channel> MakeWindowChannel(IZRInternet& host, std::vector<Job>& jobs, const EventLog* log,
                                           std::string& error);

}  // namespace zrget
