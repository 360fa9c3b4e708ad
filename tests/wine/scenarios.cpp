// The scenario table. Bodies stay small: every read is paced at 500 ms, so a block of the body
// costs half a second of the run.
#include "scenarios.h"

namespace {
constexpr unsigned kFiles = kSinkFile | kWindow;
constexpr unsigned kAll = kSinkFile | kSinkData | kWindow;
}  // namespace

const Scenario kScenarios[] = {
    // Bodies and framing.
    {"full", "/full?size=300000", kAll},
    {"empty", "/empty?size=0", kFiles},
    {"no-length", "/nolen?size=5000&framing=close", kSinkFile | kSinkData},
    {"chunked", "/chunked?size=5000&framing=chunked&chunk=1000", kSinkFile | kSinkData},
    {"truncated", "/cut?size=5000&cut=1000", kFiles},
    // The reset comes well after the request went out and the head arrived, so that neither
    // client can lose the head to it.
    {"reset", "/reset?size=200000&reset=5000&stall_at=0&stall_ms=300", kSinkFile},
    // Range and conditional requests. The range is written at its place; the bytes before it
    // that the file already held stay.
    {"range", "/range?size=3000", kAll, 1000, 500, false, Action::kNone, 1200},
    {"range-open", "/range?size=3000", kSinkFile, 2000, 0},
    {"range-ignored", "/range?size=3000&range=ignore", kSinkFile, 1000, 500},
    {"range-wrong-start", "/range?size=3000&range=wrong", kSinkFile, 1000, 500},
    {"range-unsatisfiable", "/range?size=3000", kSinkFile, 5000, 0},
    // A 206 that is not exactly the asked part fails, and the file keeps what it held.
    {"range-short", "/range?size=3000&range=short", kSinkFile, 1000, 500, false, Action::kNone, 1200},
    {"range-open-short", "/range?size=3000&range=short", kSinkFile, 2000, 0, false, Action::kNone, 2500},
    {"range-no-content-range", "/range?size=3000&range=norange", kSinkFile, 1000, 500, false, Action::kNone, 1200},
    {"range-multipart", "/range?size=3000&range=multipart", kSinkFile, 1000, 500, false, Action::kNone, 1200},
    // The last byte of a range that would pass the 32-bit offsets is their last one.
    {"range-end-capped", "/range?size=3000", kSinkData, 2, 0xFFFFFFFFul},
    // A download to the end that stops short leaves nothing of the older, longer file.
    {"truncated-over-older-file", "/cut?size=5000&cut=1000", kSinkFile, 0, 0, false, Action::kNone, 8000},
    {"not-modified", "/ims?ims=304", kFiles, 0, 0, true},
    // Statuses: redirects, 404 resends, other statuses.
    {"redirects", "/chain/3?size=2000", kFiles},
    {"redirects-too-many", "/chain/4?size=2000", kSinkFile},
    {"redirect-relative", "/chain/1?kind=rel&size=100", kSinkFile},
    {"redirect-relative-path", "/chain/2?kind=relpath&size=100", kSinkFile},
    {"redirect-dot-segments", "/chain/1?kind=dots&size=100", kSinkFile},
    {"redirect-network-path", "/chain/1?kind=netpath&size=100", kSinkFile},
    {"redirect-308", "/chain/1?redirect=308&size=100", kSinkFile},
    {"redirect-to-https", "/rh?status=302&location=https%3A%2F%2F127.0.0.1%3A{port}%2Fx", kSinkFile},
    {"redirect-location-too-long", "/rl?status=302&location_len=3000", kSinkFile},
    {"redirect-empty-location", "/re?status=302&location=", kSinkFile},
    {"redirect-then-not-found", "/chain/1?status=404", kSinkFile},
    {"not-found-resent", "/nf?seq=404,404,200&size=1000", kFiles},
    {"not-found", "/nf?status=404", kFiles},
    {"server-error", "/err?status=503", kFiles},
    {"continue-then-ok", "/cont?continue=1&size=100", kSinkFile},
    // Status codes that are no HTTP status.
    {"status-1", "/s1?status=1", kSinkFile},
    {"status-2", "/s2?status=2", kSinkFile},
    {"status-1000", "/s1000?status=1000", kSinkFile},
    // The request target: no fragment, non-ASCII (in and outside the ANSI code page) as UTF-8.
    {"fragment", "/frag?size=100#section", kSinkFile},
    {"non-ascii", "/m\xC3\xBCnchen x\xE2\x82\xAC.bin?size=100", kSinkFile},
    {"non-ansi", "/\xE4\xB8\xAD\xF0\x9F\x98\x80.bin?size=100", kSinkFile},
    // Answers that are not HTTP, or none at all.
    {"not-http", "/bad?bad=1", kSinkFile},
    // A host name of its own, so no kept-alive connection of another run is at hand: a request
    // on a reused connection that dies unanswered is sent again, on a new one it is not.
    {"no-reply", "http://localhost:{port}/t/{token}/nr?noreply=1", kSinkFile},
    // Refused before any request.
    {"https", "https://127.0.0.1:{port}/t/{token}/x", kFiles},
    {"connect-refused", "http://127.0.0.1:1/x", kSinkFile},
    // The client acts during the download.
    {"remove-mid-transfer", "/rm?size=600000", kFiles, 0, 0, false, Action::kRemoveAfterBlock},
    {"remove-while-waiting", "/rmw?stall_before=4000", kFiles, 0, 0, false, Action::kRemoveWhileWaiting},
    {"remove-while-read-pends", "/rr?size=300000&stall_at=1000&stall_ms=3000", kFiles, 0, 0, false,
     Action::kRemoveWhileReadPendsThenNext, 0, true},
    {"pause-at-start", "/ps?size=200000&stall_before=500", kFiles, 0, 0, false, Action::kPauseAtStart},
    {"pause-mid-transfer", "/pm?size=300000", kFiles, 0, 0, false, Action::kPauseAfterBlock},
};

const std::size_t kScenarioCount = sizeof(kScenarios) / sizeof(kScenarios[0]);
