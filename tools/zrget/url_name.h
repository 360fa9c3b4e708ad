// What zrget needs to know about a URL before handing it to the library.
#pragma once

#include <string>
#include <string_view>

namespace zrget {

// True for an absolute http:// URL with a non-empty host (the library fetches nothing else).
bool IsHttpUrl(std::string_view url);

// The local file name for a URL, as curl -O picks it: the last segment of the path (query and
// fragment dropped), percent-decoded. Empty when the URL gives no usable name ("http://h/",
// "http://h/a/", a segment "..", or one that decodes to a path separator or NUL).
std::string FileNameFromUrl(std::string_view url);

// Why FileNameFromUrl found no name: "no file name in URL ...", or that the decoded segment
// holds a separator (%2F, %5C), which would put the file into another directory.
std::string NoFileNameReason(std::string_view url);

}  // namespace zrget
