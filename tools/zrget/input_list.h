// Input lists for -i: one download a line, as "URL [-o NAME] [--checksum TYPE=HEX]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace zrget {

struct InputList {
    std::vector<Target> targets;
    std::vector<std::string> errors;  // "NAME:N: ..." for each bad line, which is left out
};

// Blank lines and lines whose first word starts with '#' are skipped. Words are separated by
// spaces or tabs; double quotes keep spaces inside a word ("my file.bin"). A line may end in
// CR LF. The first word must be an http:// URL. name (the list's file name) starts each
// target's origin and each error.
InputList ParseInputList(std::string_view text, const std::string& name);

}  // namespace zrget
