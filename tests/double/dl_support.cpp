/*
 * Records what a download reports and gives tests a fixture that starts downloads on the double
 * and clears them away. Notifications reach the same text form by two paths: a sink's calls go
 * through Recorder::Add under a mutex, because the test thread reads while a worker writes, and a
 * window's posted messages are taken out by the client's own thread in Handle. A test starts a
 * download, waits or pumps until it completes, removes it and then reads the events. The fixture
 * notes each accepted start, so TearDown can remove the tasks while their sinks still exist.
 */
#include "dl_support.h"

#include "http/pass_closer.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace dltest {

namespace {

// Takes the length from the BSTR itself rather than from a terminator; a null URL becomes an empty
// string.
std::wstring FromBstr(BSTR url) { return url ? std::wstring(url, SysStringLen(url)) : std::wstring(); }

}  // namespace

// The lock covers only the recording. It is released before the hook runs, so a hook may call
// Events() or Data(), which take the same non-recursive mutex. Waiters are woken before the hook,
// so WaitComplete can return while the hook for "Complete" is still running.
void Recorder::Add(BSTR url, std::string event) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (FromBstr(url) != m_url) m_urlsMatched = false;
        m_events.push_back(event);
        if (event.rfind("Complete", 0) == 0) ++m_completes;
    }
    m_changed.notify_all();
    if (hook) hook(event);
}

void Recorder::OnBegin(BSTR url) { Add(url, "Begin"); }
void Recorder::OnContentLength(BSTR url, DWORD length) { Add(url, "Length " + std::to_string(length)); }
void Recorder::OnProgress(BSTR url, DWORD received, DWORD total) {
    Add(url, "Progress " + std::to_string(received) + "/" + std::to_string(total));
}
void Recorder::OnData(BSTR url, const BYTE* data, DWORD size) {
    {
        // The bytes go in before the event, so whoever sees "Data n" finds those bytes in Data()
        // already.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_data.insert(m_data.end(), data, data + size);
    }
    Add(url, "Data " + std::to_string(size));
}
void Recorder::OnComplete(BSTR url, DWORD result) { Add(url, "Complete " + std::to_string(result)); }

std::vector<std::string> Recorder::Events() {
    // Returns a copy made under the lock, since the worker may append while the caller reads.
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

std::vector<BYTE> Recorder::Data() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_data;
}

int Recorder::Completes() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_completes;
}

bool Recorder::UrlsMatched() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_urlsMatched;
}

bool Recorder::WaitComplete(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked first, so a completion that came before the call returns at once; a
    // timeout gives false.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_completes > 0; });
}

WindowClient::WindowClient(std::wstring url) : m_url(std::move(url)) {
    // If the creation fails, m_hwnd stays null, and Drain, Destroy and the destructor then do
    // nothing with it.
    m_hwnd = CreateWindowExW(0, L"ZRTestClient", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

WindowClient::~WindowClient() {
    // As a client does before it destroys its window: the downloads that report to it are removed
    // first (each call takes the oldest; a removal returns after the worker's last post), then
    // what they posted is taken. Destroyed first, the window would drop blocks posted meanwhile.
    if (m_hwnd)
        for (int i = 0; i < 16; ++i) ZRInternet_GetInterface()->RemoveByWindow(m_hwnd);
    Drain();
    Destroy();
}

// May be called more than once: the handle is cleared, so the destructor after an explicit Destroy
// neither removes downloads nor destroys the window again.
void WindowClient::Destroy() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
}

void WindowClient::Handle(const MSG& msg) {
    // Other messages are dropped, as nothing here dispatches them to a window procedure.
    if (msg.message != WM_INTERNETHTTP_NOTIFY) return;
    // The message hands the block over to the receiver. What is needed is read first, and the
    // block is freed once, at the end, for unknown kinds too.
    auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
    std::wstring url = FromBstr(block->url);
    // Without a URL of its own the client serves several tasks and names each event's URL.
    std::string tag = m_url.empty() ? inetdouble::Narrow(url) + " " : "";
    if (!m_url.empty() && url != m_url) m_urlsMatched = false;
    switch (msg.wParam) {
        case NOTIFY_BEGIN: m_events.push_back(tag + "Begin"); break;
        case NOTIFY_CONTENT_LENGTH: m_events.push_back(tag + "Length " + std::to_string(block->param1)); break;
        case NOTIFY_PROGRESS:
            m_events.push_back(tag + "Progress " + std::to_string(block->param1) + "/" + std::to_string(block->param2));
            break;
        case NOTIFY_COMPLETE:
            m_events.push_back(tag + "Complete " + std::to_string(block->param1));
            ++m_completes;
            break;
        default: m_events.push_back(tag + "Kind " + std::to_string(msg.wParam)); break;
    }
    ZRInternet_GetInterface()->FreeMessageData(block);
}

void WindowClient::Drain() {
    // A null window would make PeekMessageW take messages of every window of the thread, so a
    // destroyed client must stop here.
    if (!m_hwnd) return;
    MSG msg;
    while (PeekMessageW(&msg, m_hwnd, 0, 0, PM_REMOVE)) Handle(msg);
}

// Must run on the thread that created the window, as PeekMessageW sees only that thread's queue.
// It stops at the first completion and leaves anything queued behind it to Drain.
bool WindowClient::PumpUntilComplete(DWORD timeoutMs) {
    auto start = Clock::now();
    while (m_completes == 0 && MsSince(start) < timeoutMs) {
        MSG msg;
        if (PeekMessageW(&msg, m_hwnd, 0, 0, PM_REMOVE))
            Handle(msg);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_completes > 0;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The offset is absolute in the body: from 5 and count 3 give Pattern(5), Pattern(6) and
// Pattern(7), which is what a range starting at 5 holds.
std::vector<BYTE> PatternBytes(std::uint64_t from, std::uint64_t count) {
    std::vector<BYTE> bytes;
    for (std::uint64_t i = 0; i < count; ++i) bytes.push_back(inetdouble::Pattern(from + i));
    return bytes;
}

// Replaces an existing file, but does not create its folder.
void WriteFile(const std::filesystem::path& path, std::size_t size, BYTE fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes(size, static_cast<char>(fill));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void DoubleTest::SetUp() {
    static std::atomic<int> serial{0};
    m_host = ZRInternet_GetInterface();
    ASSERT_NE(m_host, nullptr);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterized tests contain slashes, which would split the folder name into several
    // levels.
    for (char& c : name)
        if (c == '/') c = '_';
    // The process id separates test programs running at once, and the serial separates tests
    // within one of them.
    m_dir = std::filesystem::temp_directory_path() /
            ("zrdouble-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + name);
    std::filesystem::create_directories(m_dir);
    Use({});
}

void DoubleTest::TearDown() {
    // Covers tests that an ASSERT ended early; the sinks are fixture members and outlive this
    // loop.
    for (const auto& url : m_urls) m_host->RemoveByUrl(url.c_str());
    m_urls.clear();
    // A close still under way would land in the next test's script.
    EXPECT_TRUE(WaitForPassCloses(10000));
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool DoubleTest::StartSink(const std::wstring& url, IInternetHttpNotify* sink, const std::wstring* savePath,
                           DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ims) {
    bool started = m_host->StartWithNotify(url.c_str(), sink, savePath ? savePath->c_str() : nullptr, rangeStart,
                                           rangeLength, ims);
    // Only an accepted start is noted, since a refused one leaves nothing to remove.
    if (started) m_urls.push_back(url);
    return started;
}

bool DoubleTest::StartWindow(const std::wstring& url, HWND hwnd, const std::wstring& savePath, DWORD rangeStart,
                             DWORD rangeLength, const SYSTEMTIME* ims) {
    bool started = m_host->StartWithWindow(url.c_str(), hwnd, savePath.c_str(), rangeStart, rangeLength, ims);
    if (started) m_urls.push_back(url);
    return started;
}

std::vector<std::string> DoubleTest::RunSink(const std::wstring& url, const std::wstring* savePath,
                                             DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ims) {
    Recorder sink(url);
    if (!StartSink(url, &sink, savePath, rangeStart, rangeLength, ims)) {
        ADD_FAILURE() << "start refused";
        return {};
    }
    // EXPECT rather than ASSERT: after a timeout the removal below must still run, because the
    // sink is a local that the task would otherwise outlive.
    EXPECT_TRUE(sink.WaitComplete()) << "no completion; so far: " << Join(sink.Events());
    m_host->RemoveByNotify(&sink);
    EXPECT_EQ(sink.Completes(), 1);
    EXPECT_TRUE(sink.UrlsMatched());
    return sink.Events();
}

void DoubleTest::ExpectCleanClose() {
    // A stopped task's handles are closed off its worker, after its report.
    EXPECT_TRUE(WaitForPassCloses(10000));
    EXPECT_EQ(inetdouble::LiveHandles(), 0) << Join(inetdouble::Log());
    EXPECT_EQ(inetdouble::BadCloses(), 0);
    auto log = inetdouble::Log();
    // Counts the sessions really opened, leaving out failed calls: with three "InternetOpenW("
    // entries, one of them marked "-> FAIL", this is 3 - 3 + 2 = 2, and S1 and S2 are checked.
    int sessions = inetdouble::Count("InternetOpenW") - inetdouble::Count("InternetOpenW(") +
                   static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& e) {
                       return e.rfind("InternetOpenW(", 0) == 0 && e.find("-> FAIL") == std::string::npos;
                   }));
    for (int i = 1; i <= sessions; ++i) {
        // The double numbers sessions from 1 after each Reset. The closing bracket or comma after
        // the name in the entries below keeps S1 from matching S10.
        std::string s = "S" + std::to_string(i);
        std::string missing;
        EXPECT_TRUE(inetdouble::InOrder(log, {"InternetSetStatusCallbackW(" + s + ", null)", "InternetCloseHandle(" + s + ")"},
                                        &missing))
            << "missing " << missing;
    }
}

}  // namespace dltest
