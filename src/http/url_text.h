// Text work on URLs that the download does itself, the same on every build: resolving a
// redirect's Location against the URL that received it, and the request target's wire form.
#pragma once

#include <string>

// Resolves `reference` (absolute, network-path, absolute-path or relative) against the absolute
// URL `base`, with "." and ".." segments removed. A network-path reference ("//host/x") takes
// the scheme "http:". The result still has to be cracked; a non-http result fails there.
std::wstring ResolveUrlReference(const std::wstring& base, const std::wstring& reference);

// A Location header's text as the internet client hands it out, each byte widened to one
// character (as ISO-8859-1, or as the Western code page 1252): decoded as UTF-8 when those bytes
// are valid UTF-8 (as browsers read it), else as it is. Text widened from another code page is
// taken as it is.
std::wstring LocationFromHeader(const std::wstring& text);

// A cracked path with its query as it goes on the wire: the fragment dropped, every character
// outside printable ASCII (the space included) and the characters that a request target may not
// carry ("<>\^`{|} and the double quote) percent-encoded as UTF-8. Existing escapes stay.
std::wstring RequestTargetOf(const std::wstring& pathAndQuery);
