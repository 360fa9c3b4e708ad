// An application of ZRInternet: checks the library's version against the one it was built
// for, downloads one URL to a sink and posts one message to a window of its own, so that the
// module, its internet client and the platform library are all reached.
//
//   consumer URL EXPECTED-VERSION-HEX
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ZRInternet.h"

namespace {

struct Sink : IInternetHttpNotify {
  void STDMETHODCALLTYPE OnBegin(BSTR) override {}
  void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override {}
  void STDMETHODCALLTYPE OnProgress(BSTR, DWORD, DWORD) override {}
  void STDMETHODCALLTYPE OnData(BSTR, const BYTE*, DWORD size) override { bytes += size; }
  void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
    std::lock_guard<std::mutex> hold(lock);
    code = result;
    done = true;
    completed.notify_one();
  }
  unsigned long bytes = 0;
  DWORD code = HTTP_RESULT_FAILED;
  bool done = false;
  std::mutex lock;
  std::condition_variable completed;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer URL EXPECTED-VERSION-HEX\n");
    return 2;
  }
  IZRInternet* net = ZRInternet_GetInterface();
  const unsigned long expected = std::strtoul(argv[2], nullptr, 16);
  if (net->GetVersion() != expected) {
    std::fprintf(stderr, "version %#lx, expected %#lx\n", static_cast<unsigned long>(net->GetVersion()), expected);
    return 1;
  }

  HWND wnd = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  MSG msg;
  if (wnd == nullptr || !PostMessageW(wnd, WM_INTERNETHTTP_NOTIFY, NOTIFY_BEGIN, 0) ||
      !PeekMessageW(&msg, wnd, 0, 0, PM_REMOVE) || msg.message != WM_INTERNETHTTP_NOTIFY) {
    std::fprintf(stderr, "message window failed\n");
    return 1;
  }
  DestroyWindow(wnd);

  const std::wstring url(argv[1], argv[1] + std::strlen(argv[1]));
  Sink sink;
  if (!net->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr)) {
    std::fprintf(stderr, "not started\n");
    return 1;
  }
  {
    std::unique_lock<std::mutex> hold(sink.lock);
    sink.completed.wait(hold, [&sink] { return sink.done; });
  }
  net->RemoveByNotify(&sink);
  std::printf("version %#lx, result %lu, %lu bytes\n", expected, static_cast<unsigned long>(sink.code), sink.bytes);
  return sink.code == HTTP_RESULT_OK ? 0 : 1;
}
