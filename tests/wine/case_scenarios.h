// The case files (tests/cases) as scenarios of this client: each case that gives a script for
// the test server runs on the channels its starts name, as "case-<name>", and its expected
// block of the transcript is printed from the case file.
#pragma once

#include <string>
#include <vector>

#include "scenarios.h"

// Loads the folder; false with every error in `errors` when a file does not parse or none is found.
bool LoadCaseScenarios(const std::string& folder, std::string* errors);
// The loaded cases as scenarios (valid until exit).
const std::vector<Scenario>& CaseScenarios();
// Prints, per run of a case, the transcript block the driver compares it with: the notifications
// as this client prints them, then "requests N", "range-header V" and "disk ..." (a case's
// <protocol> reaches the transcripts as its count and Range only: the request heads byte for byte
// are checked by the library's case harness on each build, and the transcripts compare the
// builds' request lines and headers run by run).
void PrintCaseExpectations();
