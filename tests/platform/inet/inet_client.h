// A small harness for driving the internet client the way the download library does: an
// asynchronous session whose callback records every notification, and helpers that send, wait
// and read with the library's flags.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "posix/win32/win32_inet.h"
#include "posix/win32/win32_kernel.h"
#include "zr_test_server.h"

namespace inettest {

// The library's own session and request flags.
constexpr DWORD kSessionFlags = INTERNET_FLAG_ASYNC | INTERNET_FLAG_NO_CACHE_WRITE;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr const wchar_t* kAgent = L"Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";

struct Notification {
    HINTERNET handle;
    DWORD status;
    DWORD_PTR result;
    DWORD error;
    std::thread::id thread;
    bool afterMark;  // arrived after Recorder::Mark()
};

// Collects the notifications of one context (the context value is the recorder's address).
class Recorder {
public:
    DWORD_PTR Context() { return reinterpret_cast<DWORD_PTR>(this); }

    static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
        if (context == 0) return;
        auto* self = reinterpret_cast<Recorder*>(context);
        if (status == INTERNET_STATUS_HANDLE_CLOSING) {
            // Its information is the handle being closed; kept apart from the other events.
            EXPECT_EQ(length, sizeof(HINTERNET));
            EXPECT_EQ(info != nullptr ? *static_cast<HINTERNET*>(info) : nullptr, handle);
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_closings.push_back(handle);
            return;
        }
        auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
        EXPECT_EQ(length, sizeof(INTERNET_ASYNC_RESULT));
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back({handle, status, result ? result->dwResult : 0, result ? result->dwError : 0,
                                  std::this_thread::get_id(), self->m_marked});
        if (status == INTERNET_STATUS_REQUEST_COMPLETE) ++self->m_completions;
        self->m_changed.notify_all();
    }

    // Waits for the next REQUEST_COMPLETE; false when none comes within the bound.
    bool WaitComplete(Notification& out, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, bound, [&] { return m_completions > m_consumed; })) return false;
        int seen = 0;
        for (const Notification& n : m_events) {
            if (n.status != INTERNET_STATUS_REQUEST_COMPLETE) continue;
            if (seen++ == m_consumed) {
                out = n;
                break;
            }
        }
        ++m_consumed;
        return true;
    }

    void Mark() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_marked = true;
    }

    // The handles whose INTERNET_STATUS_HANDLE_CLOSING arrived, in order.
    std::vector<HINTERNET> Closings() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closings;
    }

    std::vector<Notification> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    int CountAfterMark() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Notification& e : m_events) n += e.afterMark ? 1 : 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notification> m_events;
    std::vector<HINTERNET> m_closings;
    int m_completions = 0;
    int m_consumed = 0;
    bool m_marked = false;
};

// Result of sending a request or reading a body.
struct Outcome {
    DWORD error = 0;         // 0, or the WinINet error that ended it
    bool pending = false;    // whether the call went pending
};

class InetClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ZrServerPort(), 0) << "test server not running";
        token = ZrUniqueToken();
        session = InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, kSessionFlags);
        ASSERT_NE(session, nullptr);
        ASSERT_NE(InternetSetStatusCallbackW(session, &Recorder::Callback), INTERNET_INVALID_STATUS_CALLBACK);
    }

    void TearDown() override {
        if (session != nullptr) {
            InternetSetStatusCallbackW(session, nullptr);
            InternetCloseHandle(session);
        }
    }

    std::string Path(const std::string& rest) const { return "/t/" + token + "/" + rest; }

    HINTERNET Connect(INTERNET_PORT port = 0) {
        return InternetConnectW(session, L"127.0.0.1", port ? port : static_cast<INTERNET_PORT>(ZrServerPort()),
                                nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, recorder.Context());
    }

    HINTERNET Open(HINTERNET connect, const std::wstring& object) {
        LPCWSTR accept[] = {L"*/*", nullptr};
        return HttpOpenRequestW(connect, L"GET", object.c_str(), L"HTTP/1.1", nullptr, accept, kRequestFlags,
                                recorder.Context());
    }

    HINTERNET Open(HINTERNET connect, const std::string& rest) {
        std::string path = Path(rest);
        return Open(connect, std::wstring(path.begin(), path.end()));
    }

    // The outcome of a call that failed with `error`: a pending one ends with its REQUEST_COMPLETE
    // (0xFFFFFFFF when none comes).
    Outcome Finish(DWORD error) {
        Outcome outcome;
        outcome.error = error;
        if (error != ERROR_IO_PENDING) return outcome;
        outcome.pending = true;
        Notification n{};
        outcome.error = recorder.WaitComplete(n) ? n.error : 0xFFFFFFFFu;
        return outcome;
    }

    Outcome Send(HINTERNET request) {
        if (HttpSendRequestW(request, nullptr, 0, nullptr, 0)) return Outcome{};
        return Finish(GetLastError());
    }

    // One read of up to `size` bytes; appends what arrived.
    Outcome ReadOnce(HINTERNET request, std::vector<char>& body, DWORD size, DWORD& count,
                     DWORD flags = IRF_ASYNC) {
        Outcome outcome;
        std::vector<char> block(size);
        INTERNET_BUFFERSA buffers{};
        buffers.dwStructSize = sizeof buffers;
        buffers.lpvBuffer = block.data();
        buffers.dwBufferLength = size;
        if (!InternetReadFileExA(request, &buffers, flags, recorder.Context())) {
            DWORD error = GetLastError();
            outcome = Finish(error);
            if (error != ERROR_IO_PENDING || outcome.error != 0) return outcome;
        }
        count = buffers.dwBufferLength;
        EXPECT_LE(count, size);
        body.insert(body.end(), block.begin(), block.begin() + count);
        return outcome;
    }

    // Reads to the end of the body (or the first error); counts pending and immediate reads.
    Outcome ReadAll(HINTERNET request, std::vector<char>& body, DWORD size = 131072, int* pendingReads = nullptr,
                    int* immediateReads = nullptr) {
        for (;;) {
            DWORD count = 0;
            Outcome outcome = ReadOnce(request, body, size, count);
            if (outcome.error != 0) return outcome;
            if (outcome.pending && pendingReads) ++*pendingReads;
            if (!outcome.pending && immediateReads) ++*immediateReads;
            if (count == 0) return outcome;
        }
    }

    std::wstring QueryText(HINTERNET request, DWORD level) {
        wchar_t text[2084] = {};
        DWORD length = sizeof text;
        if (!HttpQueryInfoW(request, level, text, &length, nullptr)) return L"<error " + std::to_wstring(GetLastError()) + L">";
        return text;
    }

    std::string token;
    HINTERNET session = nullptr;
    Recorder recorder;
};

}  // namespace inettest
