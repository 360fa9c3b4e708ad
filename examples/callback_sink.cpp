// Downloads one URL and receives the body through a callback sink, block by block.
//
//   callback_sink URL
//
// The sink is called on the download's worker thread. It hands the completion to the main
// thread as a message to a window of that thread (the platform's message-only windows exist on
// both builds), and the main thread removes the download once it has completed. The README
// shows this program's lines (tests/package checks that they stay the same).
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRInternet.h"

const UINT kDownloadDone = WM_USER + 1;  // posted by the sink; wParam is the result

struct Sink : IInternetHttpNotify {
  explicit Sink(HWND owner) : window(owner) {}
  void STDMETHODCALLTYPE OnBegin(BSTR) override {}
  void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD length) override { total = length; }
  void STDMETHODCALLTYPE OnProgress(BSTR, DWORD received, DWORD) override { got = received; }
  void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override {
    body.append(reinterpret_cast<const char*>(data), size);
  }
  void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
    PostMessageW(window, kDownloadDone, result, 0);
  }

  HWND window;       // the main thread's window
  std::string body;  // written on the worker thread, read after the completion
  DWORD total = 0, got = 0;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: callback_sink URL\n");
    return 2;
  }
  const std::wstring url(argv[1], argv[1] + std::strlen(argv[1]));  // an ASCII URL

  IZRInternet* net = ZRInternet_GetInterface();
  HWND window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "callback_sink: no window\n");
    return 1;
  }
  Sink sink(window);
  // No save path: the body arrives through OnData. Give a path to have it written to a file.
  if (!net->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr)) {
    std::fprintf(stderr, "callback_sink: the download was not started\n");
    DestroyWindow(window);
    return 1;
  }
  MSG msg;
  DWORD code = HTTP_RESULT_FAILED;  // HTTP_RESULT_OK, _NOT_MODIFIED, _STOPPED, _FAILED or an HTTP status
  while (GetMessageW(&msg, window, 0, 0) > 0) {
    if (msg.message == kDownloadDone) { code = static_cast<DWORD>(msg.wParam); break; }
    DispatchMessageW(&msg);
  }
  net->RemoveByNotify(&sink);  // a finished download stays listed until it is removed
  DestroyWindow(window);

  std::printf("result %lu, %lu bytes (length %lu)\n", static_cast<unsigned long>(code),
              static_cast<unsigned long>(sink.body.size()), static_cast<unsigned long>(sink.total));
  return code == HTTP_RESULT_OK ? 0 : 1;
}
