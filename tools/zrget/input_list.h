// Input lists for -i: one download a line, as "URL [-o NAME] [--checksum TYPE=HEX]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace zrget {

struct InputList {
    std::vector<Target> targets;
    std::string error;  // "line N: ..." on the first bad line; empty on success
};

// Blank lines and lines whose first word starts with '#' are skipped. Words are separated by
// spaces or tabs; double quotes keep spaces inside a word ("my file.bin"). A line may end in
// CR LF.
InputList ParseInputList(std::string_view text);

}  // namespace zrget
