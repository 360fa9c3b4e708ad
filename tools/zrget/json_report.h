// --json: one object per download at the end, for scripts.
#pragma once

#include <string>

#include "job.h"

namespace zrget {

// {"url":..,"file":..|null,"result":N|null,"result_name":..,"http_status":N|null,"bytes":N,
//  "seconds":S,"exit_code":N,"message":..} on one line, without the newline.
std::string JsonReport(const Job& job, const Outcome& outcome, double seconds);

// A JSON string literal, quotes included; the text is UTF-8 and passes as it is.
std::string JsonString(const std::string& text);

}  // namespace zrget
