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
// as this client prints them, then the request heads of the case's <protocol> in the
// transcripts' terms (or "requests N" and "range-header V"), and "disk ...". The heads byte for
// byte, Host and CR LF included, are checked by the library's case harness on each build.
void PrintCaseExpectations();
