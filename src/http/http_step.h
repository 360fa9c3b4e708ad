// The download task's run loop: its states and what a step gives back to it.
#pragma once

#include <cstdint>

// One state per step of a download; the loop (CInternetHttp::DoLoop) runs the step of the
// current state, and that step names the state that follows it. http_run_loop.md has the graph.
enum class HttpState : std::uint8_t {
    OpenSession,     // a new session with the status callback, for every pass
    Connect,         // crack the pass's URL and connect to its server
    OpenRequest,     // the GET on the open connection, with its time-out and headers
    Send,            // send it and wait for the answer's head
    DispatchStatus,  // read the status and choose what follows
    ReceiveBody,     // 200 and 206: the body, into the save file or to the sink
    Redirect,        // take the Location, end the pass, begin a new one
    Resend,          // 404 with a resend left: a new request on the same connection
    Complete,        // close the pass's handles and report the one completion
    Done,            // the loop ends
};

// What a step gives back to the loop. Ok goes on to the state the step chose; anything else
// ends the download and is what its completion reports.
enum class HttpStep : std::uint8_t {
    Ok,       // the step succeeded; from the body transfer: body received to its end
    Stopped,  // a stop request was seen while waiting
    Failed,   // a network, protocol or file failure
    Status,   // the answer's status (m_dwStatus) ends the download
};
