// The binary interface that applications built by other compilers rely on. The sizes hold for
// the 32-bit Windows module (pointers of 4 bytes); the member types, with their calling
// convention, hold on every build. The slot order is checked from the client side, by a test
// that calls the host and implements a sink through plain tables of function pointers.
#include <cstddef>
#include <type_traits>

#include <ZRInternet.h>

#include "zr_platform.h"

namespace {

constexpr bool kWin32Layout = sizeof(void*) == 4;

static_assert(sizeof(bool) == 1, "bool results are one byte");

static_assert(!kWin32Layout || sizeof(InternetNotifyData) == 12);
static_assert(!kWin32Layout || offsetof(InternetNotifyData, param1) == 4);
static_assert(!kWin32Layout || offsetof(InternetNotifyData, param2) == 8);
static_assert(!kWin32Layout || sizeof(INTERNET_BUFFERSA) == 40);
static_assert(!kWin32Layout || offsetof(INTERNET_BUFFERSA, lpvBuffer) == 20);
static_assert(!kWin32Layout || offsetof(INTERNET_BUFFERSA, dwBufferLength) == 24);
static_assert(!kWin32Layout || sizeof(SYSTEMTIME) == 16);

// On 32-bit Windows STDMETHODCALLTYPE is __stdcall, which is part of a member's type: the
// checks below then also pin the convention of every operation.
static_assert(!kWin32Layout ||
              !std::is_same_v<DWORD (STDMETHODCALLTYPE IZRInternet::*)(), DWORD (IZRInternet::*)()>);

template <class Expected, class Actual>
constexpr bool kSame = std::is_same_v<Expected, Actual>;

using I = IZRInternet;
static_assert(kSame<DWORD (STDMETHODCALLTYPE I::*)(), decltype(&I::GetVersion)>);
static_assert(kSame<bool (STDMETHODCALLTYPE I::*)(const wchar_t*, HWND, const wchar_t*, DWORD, DWORD,
                                                  const SYSTEMTIME*),
                    decltype(&I::StartWithWindow)>);
static_assert(kSame<bool (STDMETHODCALLTYPE I::*)(const wchar_t*, IInternetHttpNotify*, const wchar_t*,
                                                  DWORD, DWORD, const SYSTEMTIME*),
                    decltype(&I::StartWithNotify)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(HWND), decltype(&I::RemoveByWindow)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(IInternetHttpNotify*), decltype(&I::RemoveByNotify)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(const wchar_t*), decltype(&I::RemoveByUrl)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(InternetNotifyData*), decltype(&I::FreeMessageData)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(const wchar_t*), decltype(&I::PauseByUrl)>);
static_assert(kSame<void (STDMETHODCALLTYPE I::*)(const wchar_t*), decltype(&I::ResumeByUrl)>);

using N = IInternetHttpNotify;
static_assert(kSame<void (STDMETHODCALLTYPE N::*)(BSTR), decltype(&N::OnBegin)>);
static_assert(kSame<void (STDMETHODCALLTYPE N::*)(BSTR, DWORD), decltype(&N::OnContentLength)>);
static_assert(kSame<void (STDMETHODCALLTYPE N::*)(BSTR, DWORD, DWORD), decltype(&N::OnProgress)>);
static_assert(kSame<void (STDMETHODCALLTYPE N::*)(BSTR, const BYTE*, DWORD), decltype(&N::OnData)>);
static_assert(kSame<void (STDMETHODCALLTYPE N::*)(BSTR, DWORD), decltype(&N::OnComplete)>);

// Neither interface has a destructor slot or a base: the table holds exactly its operations.
static_assert(std::is_polymorphic_v<I> && !std::has_virtual_destructor_v<I>);
static_assert(std::is_polymorphic_v<N> && !std::has_virtual_destructor_v<N>);
static_assert(!kWin32Layout || (sizeof(I) == 4 && sizeof(N) == 4));

}  // namespace
