// Creating the missing directories of a save path.
#pragma once

#include <string>

// Creates every missing directory of `path` (a directory path; a separator is appended when
// missing). Both '\\' and '/' separate.
bool CreateDirectoryTree(std::wstring path);
