// Downloads one URL into a file and follows it through window messages.
//
//   window_messages URL FILE
//
// A message-only window receives WM_INTERNETHTTP_NOTIFY on the thread that made it; every
// message carries an InternetNotifyData block, which is freed with FreeMessageData. The README
// shows this program's lines (tests/package checks that they stay the same).
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRInternet.h"

static std::wstring Widen(const char* text) {  // ASCII URLs and paths
  return std::wstring(text, text + std::strlen(text));
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_messages URL FILE\n");
    return 2;
  }
  const std::wstring url = Widen(argv[1]);
  const std::wstring file = Widen(argv[2]);

  IZRInternet* net = ZRInternet_GetInterface();
  HWND wnd = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (wnd == nullptr) {
    std::fprintf(stderr, "window_messages: no window\n");
    return 1;
  }
  // A window download always has a save path.
  if (!net->StartWithWindow(url.c_str(), wnd, file.c_str(), 0, 0, nullptr)) {
    std::fprintf(stderr, "window_messages: the download was not started\n");
    DestroyWindow(wnd);
    return 1;
  }

  DWORD result = HTTP_RESULT_FAILED;
  MSG msg;
  for (bool done = false; !done && GetMessageW(&msg, nullptr, 0, 0) > 0;) {
    if (msg.message != WM_INTERNETHTTP_NOTIFY) {
      DispatchMessageW(&msg);
      continue;
    }
    InternetNotifyData* data = reinterpret_cast<InternetNotifyData*>(msg.lParam);
    if (msg.wParam == NOTIFY_PROGRESS) {
      std::printf("%lu of %lu\n", static_cast<unsigned long>(data->param1),
                  static_cast<unsigned long>(data->param2));
    }
    if (msg.wParam == NOTIFY_COMPLETE) {
      result = data->param1;  // the last message of the download
      done = true;
    }
    net->FreeMessageData(data);
  }
  net->RemoveByWindow(wnd);
  DestroyWindow(wnd);

  std::printf("result %lu\n", static_cast<unsigned long>(result));
  return result == HTTP_RESULT_OK ? 0 : 1;
}
