// CPendingStart: a start that the host has listed and whose task is being made and is creating
// its worker with the host's lock left (host_starts.md beside this file).
//
// The starting thread makes `task` (a list of one entry, so that it moves into the host's list
// without an allocation) and uses it until the start is settled: nobody else uses or destroys it
// meanwhile.
// `keys` holds copies of the start's keys, for the operations that must wait for the start's
// outcome, and its signal is the settling. A start that ran its worker sets
// bStarted and then signals, touching nothing of the host; the next host operation moves the task
// into the host's list. A start that failed takes its record out under the host's lock and then
// signals. The entry moves out only under the host's lock.
#pragma once

#include <atomic>
#include <memory>

#include "front/task_reaper.h"
#include "http/task_end.h"

struct CPendingStart {
    CTaskEnd keys;
    // The stopping task from whose final report the start was made, or null (internet_http.h).
    std::shared_ptr<CTaskEnd> predecessor;
    std::atomic<bool> bStarted{false};
    CTaskReaper::TaskList task;
};
