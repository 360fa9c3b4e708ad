// Downloads one URL and receives the body through a callback sink, block by block.
//
//   callback_sink URL
//
// The sink is called on the download's worker thread; it hands the completion to the main
// thread under a lock, and the main thread removes the download once it has completed.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ZRInternet.h"

struct Sink : IInternetHttpNotify {
  void STDMETHODCALLTYPE OnBegin(BSTR) override {}
  void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD length) override { total = length; }
  void STDMETHODCALLTYPE OnProgress(BSTR, DWORD received, DWORD) override { got = received; }
  void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override {
    body.append(reinterpret_cast<const char*>(data), size);
  }
  void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
    std::lock_guard<std::mutex> hold(lock);
    code = result;
    done = true;
    completed.notify_one();
  }
  void WaitForCompletion() {
    std::unique_lock<std::mutex> hold(lock);
    completed.wait(hold, [this] { return done; });
  }

  std::string body;  // written on the worker thread, read after the completion
  DWORD total = 0, got = 0, code = HTTP_RESULT_FAILED;
  std::mutex lock;
  std::condition_variable completed;
  bool done = false;
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: callback_sink URL\n");
    return 2;
  }
  const std::wstring url(argv[1], argv[1] + std::strlen(argv[1]));  // an ASCII URL

  IZRInternet* net = ZRInternet_GetInterface();
  Sink sink;
  // No save path: the body arrives through OnData. Give a path to have it written to a file.
  if (!net->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr)) {
    std::fprintf(stderr, "callback_sink: the download was not started\n");
    return 1;
  }
  sink.WaitForCompletion();
  net->RemoveByNotify(&sink);  // a finished download stays listed until it is removed

  // sink.code: HTTP_RESULT_OK, _NOT_MODIFIED, _STOPPED, _FAILED or an HTTP status.
  std::printf("result %lu, %lu bytes (length %lu)\n", static_cast<unsigned long>(sink.code),
              static_cast<unsigned long>(sink.body.size()), static_cast<unsigned long>(sink.total));
  return sink.code == HTTP_RESULT_OK ? 0 : 1;
}
