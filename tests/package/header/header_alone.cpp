// The public header on its own: an application's whole use of it compiles with nothing else
// included and with -pedantic warnings as errors.
#include "ZRInternet.h"

struct QuietSink : IInternetHttpNotify {
  void STDMETHODCALLTYPE OnBegin(BSTR) override {}
  void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override {}
  void STDMETHODCALLTYPE OnProgress(BSTR, DWORD, DWORD) override {}
  void STDMETHODCALLTYPE OnData(BSTR, const BYTE*, DWORD) override {}
  void STDMETHODCALLTYPE OnComplete(BSTR, DWORD) override {}
};

static_assert(WM_INTERNETHTTP_NOTIFY == 0x7E8, "message number");
static_assert(sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1, "Win32 widths");
// Eight WORD fields of two bytes each, without padding.
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");

// Returns the major version, the top byte of GetVersion, when both starts succeed, and
// HTTP_RESULT_FAILED otherwise.
int UseEverything(const wchar_t* url, const wchar_t* path) {
  IZRInternet* net = ZRInternet_GetInterface();
  QuietSink sink;
  // The third field is the day of the week, 0 for Sunday, so this is Sunday, 6 November 1994,
  // 08:49:37.
  SYSTEMTIME since = {1994, 11, 0, 6, 8, 49, 37, 0};
  HWND wnd = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  const bool started = net->StartWithWindow(url, wnd, path, 0, 0, &since) &&
                       net->StartWithNotify(url, &sink, nullptr, 100, 50, nullptr);
  MSG msg;
  // PeekMessageW does not wait: the loop ends at the first moment the queue is empty, whether or
  // not a completion has been posted.
  while (PeekMessageW(&msg, wnd, 0, 0, PM_REMOVE) != 0) {
    if (msg.message == WM_INTERNETHTTP_NOTIFY && msg.wParam == NOTIFY_COMPLETE) {
      net->FreeMessageData(reinterpret_cast<InternetNotifyData*>(msg.lParam));
    }
  }
  net->PauseByUrl(url);
  net->ResumeByUrl(url);
  net->RemoveByUrl(url);
  // The sink lives on this stack frame, so it has to be removed before the function returns.
  net->RemoveByNotify(&sink);
  net->RemoveByWindow(wnd);
  DestroyWindow(wnd);
  SysFreeString(SysAllocString(L"x"));
  return started ? static_cast<int>(net->GetVersion() >> 24) : HTTP_RESULT_FAILED;
}
