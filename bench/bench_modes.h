// The driver's measurements; each prints one JSON object and returns the process exit code.
#pragma once

#include <map>
#include <string>

namespace zrbench {

using Options = std::map<std::string, std::string>;

// N downloads of one URL at once (each with its own query and save file); per-download times,
// process CPU and resident set.
int RunDownloads(const Options& options);

// A bare thread start beside each StartWithNotify return, start to request arrival,
// RemoveByUrl during transfers, PauseByUrl to the last delivered block.
int RunLatencies(const Options& options);

// Helpers shared by the modes.
std::wstring Widen(const std::string& s);
std::string WithQuery(const std::string& url, const std::string& key, int value);
long OptionLong(const Options& options, const std::string& key, long fallback);
std::string OptionString(const Options& options, const std::string& key);

}  // namespace zrbench
