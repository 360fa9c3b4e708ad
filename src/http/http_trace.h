// The download task's trace events (helper/trace.h): the names of the run loop's states and
// step results, and the line of an internet-client call. Used inside CInternetHttp's members.
#pragma once

#include "helper/trace.h"
#include "http/http_step.h"

inline const wchar_t* TraceName(HttpState state) noexcept {
    switch (state) {
        case HttpState::OpenSession: return L"OpenSession";
        case HttpState::Connect: return L"Connect";
        case HttpState::OpenRequest: return L"OpenRequest";
        case HttpState::Send: return L"Send";
        case HttpState::DispatchStatus: return L"DispatchStatus";
        case HttpState::ReceiveBody: return L"ReceiveBody";
        case HttpState::Redirect: return L"Redirect";
        case HttpState::Resend: return L"Resend";
        case HttpState::Complete: return L"Complete";
        case HttpState::Done: return L"Done";
    }
    return L"?";
}

inline const wchar_t* TraceName(HttpStep step) noexcept {
    switch (step) {
        case HttpStep::Ok: return L"ok";
        case HttpStep::Stopped: return L"stopped";
        case HttpStep::Failed: return L"failed";
        case HttpStep::Status: return L"status";
    }
    return L"?";
}

inline const wchar_t* TraceResultName(DWORD code) noexcept {
    switch (code) {
        case HTTP_RESULT_OK: return L"ok";
        case HTTP_RESULT_NOT_MODIFIED: return L"not modified";
        case HTTP_RESULT_STOPPED: return L"stopped";
        case HTTP_RESULT_FAILED: return L"failed";
        default: return L"HTTP status";
    }
}

// A call made through AwaitCall, once it has completed or been left: its step result, the
// error of the call itself (0 when it completed at once) and the error of its completion.
#define ZR_TRACE_CALL(name, step)                                                                       \
    ZR_TRACE(m_dwTraceId, name, L": ", TraceName(step), L" (error ", m_dwTraceCallError, L", async error ", \
             m_dwAsyncError.load(), L")")

// A call that completes at once: TRUE, or FALSE with its last error.
#define ZR_TRACE_RESULT(name, ok) \
    ZR_TRACE(m_dwTraceId, name, (ok) ? L": ok (error " : L": failed (error ", (ok) ? DWORD{0} : GetLastError(), L")")
