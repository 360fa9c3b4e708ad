// The main loop: starts every download, shows progress, reacts to Ctrl-C and "p", starts failed
// downloads again (--retry), stops those that run too long (--max-time), removes every download
// from the library at the end, finishes the files and reports how each one ended.
#pragma once

#include <vector>

#include "ZRInternet.h"
#include "channel.h"
#include "event_log.h"
#include "job.h"
#include "options.h"

namespace zrget {

// Returns the exit status: the largest of the downloads' statuses. log: -v, or null.
int RunDownloads(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
                 const SYSTEMTIME* ifModifiedSince, const EventLog* log);

}  // namespace zrget
