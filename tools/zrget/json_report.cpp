/*
 * Builds the JSON object for one download by joining its fields by hand. Text goes through
 * JsonString for quotes and escapes, while numbers come from the job's reports and the outcome.
 */
#include "json_report.h"

#include <cstdio>

namespace zrget {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // As a signed char, a UTF-8 byte of 0x80 or more would be negative and be escaped as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonReport(const Job& job, const Outcome& outcome, double seconds) {
    const Progress& p = job.progress;
    // Without a completion report, result still holds its initial 0, so the fields become null.
    const bool reported = job.started && p.complete;
    std::string file = "null";
    if (!job.path.empty()) {
        const std::u8string name = job.path.u8string();
        file = JsonString(std::string(name.begin(), name.end()));
    }
    // Bytes of earlier attempts count even when the last one did not start.
    const std::uint64_t bytes = job.earlierBytes + (job.started ? CountPart(job, p).done : 0);
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", seconds);
    std::string json = "{\"url\":" + JsonString(job.url) + ",\"file\":" + file;
    json += ",\"result\":" + (reported ? std::to_string(p.result) : std::string("null"));
    json += ",\"result_name\":" + (reported ? JsonString(ResultName(p.result)) : std::string("null"));
    json += ",\"http_status\":" + (reported && p.result > 3 ? std::to_string(p.result) : std::string("null"));
    json += ",\"bytes\":" + std::to_string(bytes) + ",\"seconds\":" + number;
    json += ",\"exit_code\":" + std::to_string(outcome.exitCode) + ",\"message\":" + JsonString(outcome.text) + "}";
    return json;
}

}  // namespace zrget
