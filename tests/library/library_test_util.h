// Helpers for the library's end-to-end tests: a recording sink and a download through one, a
// window client pumping its own message-only window, threads, events and waits of a test's own,
// and files in a per-test directory. Win32 names only, so the tests also build for Windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZRInternet.h"
#include "zr_platform.h"

IZRInternet* Host();

// How long a test waits for a download, or any other step of one, before it gives up.
constexpr DWORD kDownloadTimeout = 20000;

// Milliseconds since some fixed point, for the bounds that the behaviour itself sets.
DWORD NowMs();

// Calls `done` every `stepMs` until it returns true or timeoutMs have passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kDownloadTimeout, DWORD stepMs = 20);

// Notification entries in arrival order with their URLs ("<null>" for none) and the data blocks
// that came with them, under a lock.
class NotificationLog {
public:
    NotificationLog();
    ~NotificationLog();
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    void Add(const std::string& entry, const wchar_t* url, const BYTE* data = nullptr, DWORD size = 0);
    std::vector<std::string> Entries();
    std::string Trace();  // the entries, separated by spaces
    std::string Data();
    std::vector<std::wstring> Urls();

private:
    CRITICAL_SECTION m_lock;
    std::vector<std::string> m_entries;
    std::vector<std::wstring> m_urls;
    std::string m_data;
};

// Records every notification as a compact trace, e.g. "B L10 P0/10 D10 P10/10 C0".
class RecordingSink : public IInternetHttpNotify {
public:
    RecordingSink();
    ~RecordingSink();

    void STDMETHODCALLTYPE OnBegin(BSTR url) override;
    void STDMETHODCALLTYPE OnContentLength(BSTR url, DWORD length) override;
    void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) override;
    void STDMETHODCALLTYPE OnData(BSTR url, const BYTE* data, DWORD size) override;
    void STDMETHODCALLTYPE OnComplete(BSTR url, DWORD result) override;

    // Called on the worker for each notification, with its trace entry, before it is recorded.
    std::function<void(const std::string& entry)> hook;

    bool WaitComplete(DWORD timeoutMs);
    // True once an entry that begins with `prefix` has been recorded (e.g. "D", "C").
    bool WaitFor(const std::string& prefix, DWORD timeoutMs);
    std::string Trace() { return m_log.Trace(); }
    std::string Data() { return m_log.Data(); }
    int CompleteCount();
    std::vector<std::wstring> Urls() { return m_log.Urls(); }

private:
    void Record(BSTR url, const std::string& entry, const BYTE* data, DWORD size);

    NotificationLog m_log;
    HANDLE m_hChanged;  // auto-reset, set after every notification
};

// A manual-reset event owned for one test.
class Signal {
public:
    Signal() : m_h(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(m_h); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Set() { SetEvent(m_h); }
    bool Wait(DWORD timeoutMs) { return WaitForSingleObject(m_h, timeoutMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_h;
};

// Downloads `url` into `save` through a RecordingSink, waits for its completion and removes the
// task; returns the sink's trace. A start refused or a completion not seen is a test failure.
std::string DownloadTrace(const std::wstring& url, const std::filesystem::path& save, DWORD rangeStart = 0,
                          DWORD rangeLength = 0, const SYSTEMTIME* since = nullptr);

// A message-only window on a thread of its own that records WM_INTERNETHTTP_NOTIFY messages
// and frees every block with FreeMessageData.
class WindowClient {
public:
    WindowClient();
    ~WindowClient();
    HWND Window() const { return m_hWnd; }
    // Destroys the window on its thread; posts to it fail from then on.
    void DestroyNow();
    bool WaitComplete(DWORD timeoutMs);
    std::string Trace() { return m_log.Trace(); }  // as RecordingSink, without D entries
    std::vector<std::wstring> Urls() { return m_log.Urls(); }

private:
    static unsigned __stdcall ThreadProc(void* param);
    void Pump();

    HANDLE m_hThread;
    HANDLE m_hReady;
    HANDLE m_hCompleted;
    HWND m_hWnd;
    NotificationLog m_log;
};

// Runs a function on a thread of its own (through _beginthreadex, as on both builds).
class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    ~TestThread();  // joins
    // True once the function has returned, waiting up to timeoutMs.
    bool Join(DWORD timeoutMs);

private:
    static unsigned __stdcall ThreadProc(void* param);

    std::function<void()> m_body;
    HANDLE m_hThread;
};

// A fresh directory for one test, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path Path(const std::string& name) const { return m_path / name; }
    std::wstring WPath(const std::string& name) const { return Path(name).wstring(); }

private:
    std::filesystem::path m_path;
};

// Checks a trace of a whole body of `total` bytes that ended with `result`:
// "B L<total> P0/<total>", then per block "D<n>" (only withData) and "P<sum>/<total>" with
// 0 < n <= 131072, the sums reaching total, then "C<result>". How the body splits into blocks
// depends on what each paced read finds buffered. Returns "" or what is wrong.
std::string CheckBodyTrace(const std::string& trace, DWORD total, bool withData, DWORD result);

// The last n characters of a trace (all of it when shorter).
std::string Tail(const std::string& trace, std::size_t n);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// The server's body pattern for resource bytes [first, first + count).
std::string PatternBytes(std::size_t first, std::size_t count);
std::string Narrow(const std::wstring& text);
