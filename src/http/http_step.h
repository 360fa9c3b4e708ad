// Step results: what every step of a download returns to the run loop.
#pragma once

#include "zr_platform.h"

enum : DWORD {
    HTTP_STEP_OK = 0,        // the step succeeded; from the body transfer: body received to its end
    HTTP_STEP_STOPPED = 1,   // a stop request was seen while waiting
    HTTP_STEP_FAILED = 2,    // a network, protocol or file failure
    HTTP_STEP_REPORTED = 3,  // the completion has already been reported to the client
    HTTP_STEP_REDIRECT = 4,  // a new target is in m_strRedirectUrl; connect again
    HTTP_STEP_RETRY = 5,     // the answer was 404 and a resend is allowed
};
