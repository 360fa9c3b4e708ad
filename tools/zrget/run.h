// The main loop: starts the downloads, at most -j at once and the rest as others end, shows
// progress, reacts to Ctrl-C, SIGTERM, SIGHUP and "p", starts failed downloads again (--retry),
// stops those that run too long (--max-time), checks a 416 of -c, finishes each file (checksum,
// then the rename) as its download ends, and reports how each one ended.
#pragma once

#include <vector>

#include "ZRInternet.h"
#include "channel.h"
#include "event_log.h"
#include "job.h"
#include "options.h"

namespace zrget {

// Returns the exit status: the largest of the downloads' statuses, or 128 + the signal's number
// when a signal ended the run. log: -v, or null.
int RunDownloads(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
                 const SYSTEMTIME* ifModifiedSince, const EventLog* log);

}  // namespace zrget
