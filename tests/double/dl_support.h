// What the library's unit tests share: a recording sink, a window client that pumps and frees
// its blocks, temporary files, and a fixture that drives the double and cleans up every task.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZRInternet.h"
#include "inet_double.h"

namespace dltest {

// Notifications as text: "Begin", "Length n", "Progress r/t", "Data n", "Complete c".
class Recorder : public IInternetHttpNotify {
public:
    explicit Recorder(std::wstring url) : m_url(std::move(url)) {}

    void STDMETHODCALLTYPE OnBegin(BSTR url) override;
    void STDMETHODCALLTYPE OnContentLength(BSTR url, DWORD length) override;
    void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) override;
    void STDMETHODCALLTYPE OnData(BSTR url, const BYTE* data, DWORD size) override;
    void STDMETHODCALLTYPE OnComplete(BSTR url, DWORD result) override;

    std::vector<std::string> Events();
    std::vector<BYTE> Data();
    int Completes();
    bool WaitComplete(DWORD timeoutMs = 15000);
    // True when every notification carried the URL given at construction.
    bool UrlsMatched();
    // Called on the worker after each notification has been recorded.
    std::function<void(const std::string& event)> hook;

private:
    void Add(BSTR url, std::string event);

    std::wstring m_url;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<BYTE> m_data;
    int m_completes = 0;
    bool m_urlsMatched = true;
};

// A message-only window of the calling thread; Pump records its notifications in the Recorder's
// text form and frees every block with FreeMessageData.
class WindowClient {
public:
    explicit WindowClient(std::wstring url);
    ~WindowClient();
    HWND Hwnd() const { return m_hwnd; }
    void Destroy();
    // Pumps until NOTIFY_COMPLETE arrived or the time is up; true when it arrived.
    bool PumpUntilComplete(DWORD timeoutMs = 15000);
    // Takes whatever is queued now.
    void Drain();
    std::vector<std::string> Events() const { return m_events; }
    int Completes() const { return m_completes; }
    bool UrlsMatched() const { return m_urlsMatched; }

private:
    void Handle(const MSG& msg);

    std::wstring m_url;
    HWND m_hwnd = nullptr;
    std::vector<std::string> m_events;
    int m_completes = 0;
    bool m_urlsMatched = true;
};

std::string Join(const std::vector<std::string>& items);
std::vector<BYTE> PatternBytes(std::uint64_t from, std::uint64_t count);
void WriteFile(const std::filesystem::path& path, std::size_t size, BYTE fill);
std::vector<BYTE> ReadFile(const std::filesystem::path& path);

using Clock = std::chrono::steady_clock;
inline long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DoubleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Use(inetdouble::Script script) { inetdouble::Reset(std::move(script)); }
    bool StartSink(const std::wstring& url, IInternetHttpNotify* sink, const std::wstring* savePath = nullptr,
                   DWORD rangeStart = 0, DWORD rangeLength = 0, const SYSTEMTIME* ims = nullptr);
    bool StartWindow(const std::wstring& url, HWND hwnd, const std::wstring& savePath, DWORD rangeStart = 0,
                     DWORD rangeLength = 0, const SYSTEMTIME* ims = nullptr);
    // Runs one sink download to its completion and returns its notifications.
    std::vector<std::string> RunSink(const std::wstring& url, const std::wstring* savePath = nullptr,
                                     DWORD rangeStart = 0, DWORD rangeLength = 0, const SYSTEMTIME* ims = nullptr);
    std::wstring SavePath(const std::string& name) const { return (m_dir / name).wstring(); }
    // Handles all closed, none closed twice, and the session's callback removed before its close.
    void ExpectCleanClose();

    // A sink that outlives every task of the test (tasks are removed in TearDown).
    Recorder& Sink(const std::wstring& url) { return *m_sinks.emplace_back(std::make_unique<Recorder>(url)); }

    IZRInternet* m_host = nullptr;
    std::vector<std::unique_ptr<Recorder>> m_sinks;
    std::filesystem::path m_dir;
    std::vector<std::wstring> m_urls;  // every URL started, removed at the end
};

inline const std::wstring kUrl = L"http://127.0.0.1:8766/a/b?x=1";

}  // namespace dltest
