// The end-to-end scenarios that both builds run against the scripted test server. Each runs
// once per channel it names; the client prints what it saw, and the driver compares.
#pragma once

#include <cstddef>

enum Channel : unsigned {
    kSinkFile = 1u,  // StartWithNotify with a save file
    kSinkData = 2u,  // StartWithNotify without a save file: the body comes through OnData
    kWindow = 4u,    // StartWithWindow with a save file
};

enum class Action {
    kNone,
    kRemoveAfterBlock,    // RemoveByUrl once the first block has been reported
    kRemoveWhileWaiting,  // RemoveByUrl while the server holds back its answer
    kPauseAtStart,        // PauseByUrl right after the start (the server answers later);
                          // resume a second after progress 0
    kPauseAfterBlock,     // PauseByUrl once the first block has been reported; resume a second later
    kRemoveWhileReadPendsThenNext,  // RemoveByUrl while a read waits for the stalled body; once
                                    // the stall is over, a small download from the same server
                                    // ("next ...") may find the connection in the pool
};

struct Scenario {
    const char* name;
    // The URL: "/..." is a path on the test server under /t/<token>; anything else is used as
    // it is. "{port}" and "{token}" stand for the server's port and the run's token.
    const char* target;
    unsigned channels;
    unsigned long rangeStart = 0;
    unsigned long rangeLength = 0;
    // Non-zero year: the start passes this If-Modified-Since (UTC), fields in SYSTEMTIME order.
    struct Since {
        unsigned short year, month, dayOfWeek, day, hour, minute, second;
    } since = {0, 0, 0, 0, 0, 0, 0};
    Action action = Action::kNone;
    unsigned long prefill = 0;  // bytes of 0xEE already in the save file before the start
    // Run in a client process of its own: a fault it provokes cannot take the other runs along.
    bool isolated = false;
};

extern const Scenario kScenarios[];
extern const std::size_t kScenarioCount;
