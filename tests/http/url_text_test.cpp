// Reference resolution against the examples of RFC 3986 (section 5.4), and the request target's
// encoding, as pure functions.
#include <gtest/gtest.h>

#include "http/url_text.h"

namespace {

// Checks two text functions against fixed results: ResolveUrlReference, which joins a base address
// and a reference, and RequestTargetOf, which prepares a path and query for the request line. The
// first test resolves a table against one base, the second covers bases without a path and
// references that name their own host, and the third shows what is kept, dropped or
// percent-encoded.
struct Example {
    const wchar_t* reference;
    const wchar_t* resolved;
};

TEST(UrlReference, ResolvesTheStandardExamples) {
    // The part after the last slash, "d;p?q", gives way when a path is merged: "../g" becomes
    // /b/c/../g and then /b/g. Surplus ".." steps stop at the root, and dots after ? or # are left
    // alone.
    const std::wstring base = L"http://a/b/c/d;p?q";
    const Example examples[] = {
        // Normal examples.
        {L"g:h", L"g:h"}, {L"g", L"http://a/b/c/g"}, {L"./g", L"http://a/b/c/g"}, {L"g/", L"http://a/b/c/g/"},
        {L"/g", L"http://a/g"}, {L"//g", L"http://g"}, {L"?y", L"http://a/b/c/d;p?y"}, {L"g?y", L"http://a/b/c/g?y"},
        {L"#s", L"http://a/b/c/d;p?q#s"}, {L"g#s", L"http://a/b/c/g#s"}, {L"g?y#s", L"http://a/b/c/g?y#s"},
        {L";x", L"http://a/b/c/;x"}, {L"g;x", L"http://a/b/c/g;x"}, {L"g;x?y#s", L"http://a/b/c/g;x?y#s"},
        {L"", L"http://a/b/c/d;p?q"}, {L".", L"http://a/b/c/"}, {L"./", L"http://a/b/c/"}, {L"..", L"http://a/b/"},
        {L"../", L"http://a/b/"}, {L"../g", L"http://a/b/g"}, {L"../..", L"http://a/"}, {L"../../", L"http://a/"},
        {L"../../g", L"http://a/g"},
        // Abnormal examples.
        {L"../../../g", L"http://a/g"}, {L"../../../../g", L"http://a/g"}, {L"/./g", L"http://a/g"},
        {L"/../g", L"http://a/g"}, {L"g.", L"http://a/b/c/g."}, {L".g", L"http://a/b/c/.g"},
        {L"g..", L"http://a/b/c/g.."}, {L"..g", L"http://a/b/c/..g"}, {L"./../g", L"http://a/b/g"},
        {L"./g/.", L"http://a/b/c/g/"}, {L"g/./h", L"http://a/b/c/g/h"}, {L"g/../h", L"http://a/b/c/h"},
        {L"g;x=1/./y", L"http://a/b/c/g;x=1/y"}, {L"g;x=1/../y", L"http://a/b/c/y"},
        {L"g?y/./x", L"http://a/b/c/g?y/./x"}, {L"g?y/../x", L"http://a/b/c/g?y/../x"},
        {L"g#s/./x", L"http://a/b/c/g#s/./x"}, {L"g#s/../x", L"http://a/b/c/g#s/../x"}, {L"http:g", L"http:g"},
    };
    for (const Example& e : examples) {
        EXPECT_EQ(ResolveUrlReference(base, e.reference), e.resolved) << "reference \"" << testing::PrintToString(std::wstring(e.reference)) << "\"";
    }
}

TEST(UrlReference, BaseWithoutPathAndNetworkPaths) {
    EXPECT_EQ(ResolveUrlReference(L"http://h:8080", L"x"), L"http://h:8080/x");
    // A reference with only a query takes over the base's empty path, so no slash is put in,
    // unlike the merge above.
    EXPECT_EQ(ResolveUrlReference(L"http://h:8080", L"?q"), L"http://h:8080?q");
    // Only http is fetched: a network-path reference is an http one.
    EXPECT_EQ(ResolveUrlReference(L"http://h/a", L"//other:81/p?q#f"), L"http://other:81/p?q#f");
    // A reference with a scheme is returned whole, https included; the resolver does not filter
    // schemes.
    EXPECT_EQ(ResolveUrlReference(L"http://h/a", L"https://s/x"), L"https://s/x");
}

TEST(RequestTarget, EncodesWhatMayNotTravelAsIs) {
    // Encoding works on UTF-8 bytes, not characters: U+00FC gives two escapes, U+20AC three.
    EXPECT_EQ(RequestTargetOf(L"/m\u00FCnchen x\u20AC.bin"), L"/m%C3%BCnchen%20x%E2%82%AC.bin");
    // The fragment is dropped, and an existing escape is not encoded again: %2F must not turn into
    // %252F.
    EXPECT_EQ(RequestTargetOf(L"/a?b=c&d=%2F#frag"), L"/a?b=c&d=%2F");
    EXPECT_EQ(RequestTargetOf(L"/%zz%4"), L"/%zz%4");  // a lone % travels as it is, as elsewhere
    EXPECT_EQ(RequestTargetOf(L"/\"<>\\^`{|}"), L"/%22%3C%3E%5C%5E%60%7B%7C%7D");
    // Delimiters stay bare, since escaping & or = could change how a query is split.
    EXPECT_EQ(RequestTargetOf(L"/!$&'()*+,;=:@~-._"), L"/!$&'()*+,;=:@~-._");
    // A lone surrogate (possible only in 16-bit text) is no character: it becomes U+FFFD.
    EXPECT_EQ(RequestTargetOf(std::wstring(L"/") + static_cast<wchar_t>(0xD800) + L"x"), L"/%EF%BF%BDx");
}

}  // namespace
