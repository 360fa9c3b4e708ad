// The main loop: starts every download, shows progress, reacts to Ctrl-C and "p", removes every
// download from the library at the end and reports how each one ended.
#pragma once

#include <vector>

#include "ZRInternet.h"
#include "channel.h"
#include "job.h"
#include "options.h"

namespace zrget {

// Returns the exit status: the largest of the downloads' statuses.
int RunDownloads(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
                 const SYSTEMTIME* ifModifiedSince);

}  // namespace zrget
