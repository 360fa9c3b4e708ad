/*
 * Turns the library's notifications into short text entries, so that a test can compare a whole
 * download with one string. RecordingSink is called directly by the library and WindowClient reads
 * posted messages on its own thread; both write into a NotificationLog, and the test thread reads
 * copies of it. An entry is logged before the event that announces it is set, so a woken waiter
 * finds it. The remaining helpers run code on other threads, check the split of a body into
 * blocks, and read or write files as raw bytes.
 */
#include "library_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zr_test_server.h"

IZRInternet* Host() { return ZRInternet_GetInterface(); }

DWORD NowMs() {
    using namespace std::chrono;
    // The steady clock is not moved by changes of the system time. The cast wraps after about 49.7
    // days, which callers survive by subtracting unsigned values: from 0xFFFFFFF0 to 0x10 is still
    // 32 ms.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
    DWORD start = NowMs();
    // The condition is asked before the clock is read, so it runs at least once even with a
    // timeout of 0.
    while (!done()) {
        if (NowMs() - start >= timeoutMs) return false;
        Sleep(stepMs);
    }
    return true;
}

// Cuts each character down to one char, so it is right for ASCII text alone; U+20AC would become
// the byte 0xAC.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

NotificationLog::NotificationLog() { InitializeCriticalSection(&m_lock); }

NotificationLog::~NotificationLog() { DeleteCriticalSection(&m_lock); }

// The entry and its URL are pushed under one lock, so the same index in Entries() and Urls()
// belongs to the same notification. Data blocks are joined without borders; their sizes remain in
// the entries.
void NotificationLog::Add(const std::string& entry, const wchar_t* url, const BYTE* data, DWORD size) {
    EnterCriticalSection(&m_lock);
    m_entries.push_back(entry);
    m_urls.push_back(url != nullptr ? std::wstring(url) : std::wstring(L"<null>"));
    if (data != nullptr) m_data.append(reinterpret_cast<const char*>(data), size);
    LeaveCriticalSection(&m_lock);
}

// Returns a copy, so the caller can walk it without the lock while a worker keeps adding.
std::vector<std::string> NotificationLog::Entries() {
    EnterCriticalSection(&m_lock);
    std::vector<std::string> entries = m_entries;
    LeaveCriticalSection(&m_lock);
    return entries;
}

// Entries() takes the lock itself, so this method must not hold it. An empty log gives "".
std::string NotificationLog::Trace() {
    std::string trace;
    for (const std::string& e : Entries()) trace += (trace.empty() ? "" : " ") + e;
    return trace;
}

std::string NotificationLog::Data() {
    EnterCriticalSection(&m_lock);
    std::string data = m_data;
    LeaveCriticalSection(&m_lock);
    return data;
}

std::vector<std::wstring> NotificationLog::Urls() {
    EnterCriticalSection(&m_lock);
    std::vector<std::wstring> urls = m_urls;
    LeaveCriticalSection(&m_lock);
    return urls;
}

RecordingSink::RecordingSink() : m_hChanged(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

RecordingSink::~RecordingSink() { CloseHandle(m_hChanged); }

// The hook runs before the entry is recorded, so a test that has seen an entry knows that its
// hook has returned.
void RecordingSink::Record(BSTR url, const std::string& entry, const BYTE* data, DWORD size) {
    // The log's lock is not held here, so a hook may sleep, call the host or read the trace. The
    // hook itself is read without a lock: assign it before the download starts.
    if (hook) hook(entry);
    m_log.Add(entry, url, data, size);
    // Set after the entry is in the log; the other way round, a waiter could wake, find nothing
    // and sleep on.
    SetEvent(m_hChanged);
}

void STDMETHODCALLTYPE RecordingSink::OnBegin(BSTR url) { Record(url, "B", nullptr, 0); }
void STDMETHODCALLTYPE RecordingSink::OnContentLength(BSTR url, DWORD length) {
    Record(url, "L" + std::to_string(length), nullptr, 0);
}
void STDMETHODCALLTYPE RecordingSink::OnProgress(BSTR url, DWORD received, DWORD total) {
    Record(url, "P" + std::to_string(received) + "/" + std::to_string(total), nullptr, 0);
}
void STDMETHODCALLTYPE RecordingSink::OnData(BSTR url, const BYTE* data, DWORD size) {
    Record(url, "D" + std::to_string(size), data, size);
}
void STDMETHODCALLTYPE RecordingSink::OnComplete(BSTR url, DWORD result) {
    Record(url, "C" + std::to_string(result), nullptr, 0);
}

// Scans the log first and then sleeps on the event. The auto-reset event stays set until a wait
// consumes it, so a notification between scan and wait is not lost. Several may merge into one
// wake-up, which is harmless because the whole log is scanned again.
bool RecordingSink::WaitFor(const std::string& prefix, DWORD timeoutMs) {
    DWORD start = NowMs();
    for (;;) {
        bool found = false;
        // True when the entry starts with the prefix: "D" matches "D10", and "C1" would match
        // "C12" too.
        for (const std::string& e : m_log.Entries()) found = found || e.rfind(prefix, 0) == 0;
        if (found) return true;
        DWORD elapsed = NowMs() - start;
        // Also keeps the subtraction in the wait below from wrapping to a huge timeout.
        if (elapsed >= timeoutMs) return false;
        WaitForSingleObject(m_hChanged, timeoutMs - elapsed);
    }
}

bool RecordingSink::WaitComplete(DWORD timeoutMs) { return WaitFor("C", timeoutMs); }

int RecordingSink::CompleteCount() {
    int count = 0;
    for (const std::string& e : m_log.Entries()) count += e[0] == 'C' ? 1 : 0;
    return count;
}

std::string DownloadTrace(const std::wstring& url, const std::filesystem::path& save, DWORD rangeStart,
                          DWORD rangeLength, const SYSTEMTIME* since) {
    RecordingSink sink;
    std::wstring path = save.wstring();
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void; after a failure
    // the code goes on to the removal.
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, path.c_str(), rangeStart, rangeLength, since));
    EXPECT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    // The sink is a local, so its task has to be removed before this function returns.
    Host()->RemoveByNotify(&sink);
    return sink.Trace();
}

WindowClient::WindowClient()
    : m_hThread(nullptr), m_hReady(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hCompleted(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_hWnd(nullptr) {
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WindowClient::ThreadProc, this, 0, nullptr));
    // Once this returns, m_hWnd is settled and can be read without a lock. The pump also sets the
    // event when creating the window failed, and Window() is then null.
    WaitForSingleObject(m_hReady, INFINITE);
}

WindowClient::~WindowClient() {
    // A window can be destroyed only by the thread that created it, hence a message. After
    // DestroyNow the handle is null and the thread has ended, so the wait below returns at once.
    if (m_hWnd != nullptr) PostMessageW(m_hWnd, WM_USER, 0, 0);  // asks the pump to end
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    CloseHandle(m_hReady);
    CloseHandle(m_hCompleted);
}

unsigned __stdcall WindowClient::ThreadProc(void* param) {
    static_cast<WindowClient*>(param)->Pump();
    return 0;
}

void WindowClient::Pump() {
    // Created on this thread because messages go to the queue of the thread that owns the window.
    m_hWnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetEvent(m_hReady);
    if (m_hWnd == nullptr) return;
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_USER && msg.hwnd == m_hWnd) {
            DestroyWindow(m_hWnd);
            // Blocks that were still queued are gone with the window; drain what else is there.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            }
            return;
        }
        if (msg.message != WM_INTERNETHTTP_NOTIFY) continue;
        auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
        std::string entry;
        switch (msg.wParam) {
            case NOTIFY_BEGIN: entry = "B"; break;
            case NOTIFY_CONTENT_LENGTH: entry = "L" + std::to_string(block->param1); break;
            case NOTIFY_PROGRESS:
                entry = "P" + std::to_string(block->param1) + "/" + std::to_string(block->param2);
                break;
            case NOTIFY_COMPLETE: entry = "C" + std::to_string(block->param1); break;
            // An unknown code shows up in the trace instead of vanishing.
            default: entry = "?"; break;
        }
        // The log copies the URL, so the block can be freed right after. The completion event
        // comes last, so its waiter sees the full trace.
        m_log.Add(entry, block->url);
        Host()->FreeMessageData(block);
        if (msg.wParam == NOTIFY_COMPLETE) SetEvent(m_hCompleted);
    }
}

void WindowClient::DestroyNow() {
    PostMessageW(m_hWnd, WM_USER, 0, 0);
    WaitForSingleObject(m_hThread, INFINITE);
    // Keeps the destructor from posting to the dead window. A caller that still wants the old
    // handle must copy it before this call.
    m_hWnd = nullptr;
}

bool WindowClient::WaitComplete(DWORD timeoutMs) { return WaitForSingleObject(m_hCompleted, timeoutMs) == WAIT_OBJECT_0; }

TestThread::TestThread(std::function<void()> body) : m_body(std::move(body)), m_hThread(nullptr) {
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TestThread::ThreadProc, this, 0, nullptr));
}

// Waits without a limit, so whatever the body is blocked on must be released before the object
// goes out of scope.
TestThread::~TestThread() {
    if (m_hThread == nullptr) return;
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
}

// Leaves the handle open, and a finished thread stays signalled, so it can be called again after a
// timeout or a success.
bool TestThread::Join(DWORD timeoutMs) { return WaitForSingleObject(m_hThread, timeoutMs) == WAIT_OBJECT_0; }

unsigned __stdcall TestThread::ThreadProc(void* param) {
    static_cast<TestThread*>(param)->m_body();
    return 0;
}

TempDir::TempDir() {
    m_path = std::filesystem::temp_directory_path() / ("zrlib_" + ZrUniqueToken());
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw, and an exception leaving a destructor would
    // end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string CheckBodyTrace(const std::string& trace, DWORD total, bool withData, DWORD result) {
    std::istringstream in(trace);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    const std::string t = "/" + std::to_string(total);
    // The size check comes first and guards the indexes. An empty body passes with four tokens: "B
    // L0 P0/0 C0".
    if (tokens.size() < 4 || tokens[0] != "B" || tokens[1] != "L" + std::to_string(total) || tokens[2] != "P0" + t) {
        return "bad opening: " + trace;
    }
    if (tokens.back() != "C" + std::to_string(result)) return "bad completion: " + trace;
    unsigned long long sum = 0;
    // Stops before the completion token. For "B L10 P0/10 D10 P10/10 C0" it starts at D10, steps
    // on to P10/10 and ends with a sum of 10.
    for (std::size_t i = 3; i + 1 < tokens.size(); ++i) {
        unsigned long long block = 0;
        if (withData) {
            if (tokens[i][0] != 'D') return "expected a block at " + std::to_string(i) + ": " + trace;
            block = std::stoull(tokens[i].substr(1));
            ++i;
            if (i + 1 >= tokens.size()) return "block without progress: " + trace;
        }
        if (tokens[i][0] != 'P' || tokens[i].size() <= t.size() ||
            tokens[i].compare(tokens[i].size() - t.size(), t.size(), t) != 0) {
            return "expected progress at " + std::to_string(i) + ": " + trace;
        }
        // stoull stops at the slash, so "P131072/300000" gives 131072.
        unsigned long long received = std::stoull(tokens[i].substr(1));
        // Without D entries the block is the step from the previous sum: 131072, 262144, 300000
        // gives a last block of 37856. A sum that falls wraps to a huge value and fails the size
        // limit.
        if (!withData) block = received - sum;
        if (block == 0 || block > 131072 || received != sum + block) return "bad block sizes: " + trace;
        sum = received;
    }
    if (sum != total) return "body incomplete: " + trace;
    return "";
}

// The minimum keeps the start from wrapping: 3 characters of "B C3" are " C3", and 10 are all of
// it.
std::string Tail(const std::string& trace, std::size_t n) { return trace.substr(trace.size() - std::min(n, trace.size())); }

// A file that cannot be opened reads as "", which lets tests poll for one that does not exist yet.
std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The pattern depends on the position in the resource, so PatternBytes(100, 50) equals bytes 100
// to 149 of the whole body.
std::string PatternBytes(std::size_t first, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(ZrBodyByte(first + i));
    return bytes;
}
