// The scenario table. Bodies stay small: every read is paced at 500 ms, so a block of the body
// costs half a second of the run.
#include "scenarios.h"

namespace {
constexpr unsigned kFiles = kSinkFile | kWindow;
}  // namespace

const Scenario kScenarios[] = {
    // What the case files (tests/cases) cannot state: URLs outside ASCII, answers that differ by
    // build, a connection no other download touched, and the client acting during the download.
    // The request target: non-ASCII (in and outside the ANSI code page) as UTF-8.
    {"non-ascii", "/m\xC3\xBCnchen x\xE2\x82\xAC.bin?size=100", kSinkFile},
    {"non-ansi", "/\xE4\xB8\xAD\xF0\x9F\x98\x80.bin?size=100", kSinkFile},
    // An answer that is not HTTP: the builds differ (the POSIX variant in scenarios.expected).
    {"not-http", "/bad?bad=1", kSinkFile},
    // No answer at all, on a connection of its own: a host name of its own, so no kept-alive
    // connection of another run is at hand (a request on a reused connection that dies unanswered
    // is sent again, on a new one it is not). The library's test program cannot promise that
    // (under Wine its tests share one process, and the removal tests park connections on
    // localhost), so this stays here rather than in a case file.
    {"no-reply", "http://localhost:{port}/t/{token}/nr?noreply=1", kSinkFile},
    // The client acts during the download.
    {"remove-mid-transfer", "/rm?size=600000", kFiles, 0, 0, {}, Action::kRemoveAfterBlock},
    {"remove-while-waiting", "/rmw?stall_before=4000", kFiles, 0, 0, {}, Action::kRemoveWhileWaiting},
    {"remove-while-read-pends", "/rr?size=300000&stall_at=1000&stall_ms=3000", kFiles, 0, 0, {},
     Action::kRemoveWhileReadPendsThenNext, 0, true},
    {"pause-at-start", "/ps?size=200000&stall_before=500", kFiles, 0, 0, {}, Action::kPauseAtStart},
    {"pause-mid-transfer", "/pm?size=300000", kFiles, 0, 0, {}, Action::kPauseAfterBlock},
};

const std::size_t kScenarioCount = sizeof(kScenarios) / sizeof(kScenarios[0]);
