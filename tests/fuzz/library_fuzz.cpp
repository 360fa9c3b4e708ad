// The library end to end on the internet-client double: the input is a script of answers
// (statuses, Location and Content-Range headers, body chunks, calls that complete at once, later,
// during the call, never, or fail), a way to start (sink or window, to a file or to the sink,
// a range, a date) and actions at chosen moments (pause, resume, removal by URL, sink or window,
// from outside or from inside a callback). Checked for every input:
// - a start that returns true gets exactly one completion, one that returns false none, and
//   nothing reaches a sink after its completion or after a removal from outside has returned;
// - a removal from outside returns within the 3000 ms stop bound;
// - every internet handle is closed once, none twice;
// - the file changes only inside the asked range, never grows past it, and (when every answer
//   tells the truth about where its bytes lie) holds the resource's own bytes where it changed;
//   a sink receives the resource's bytes from the range start on.
// Pacing and pause polls are shortened (fast_waits.cpp) so that an input takes milliseconds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "ZRInternet.h"
#include "inet_double.h"

using namespace inetdouble;
using Clock = std::chrono::steady_clock;

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\ncalls of the internet client:\n", what);
        for (const std::string& line : inetdouble::Log()) std::fprintf(stderr, "  %s\n", line.c_str());
        std::abort();
    }
}

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

enum class Act { Pause, Resume, RemoveByUrl, RemoveByOwner };

struct Action {
    Act act;
    bool inCallback;  // done on the worker, inside the notification numbered `at`
    int at;           // notification count that triggers it
};

// A sink that records what it gets and runs the in-callback actions.
class Sink : public IInternetHttpNotify {
public:
    IZRInternet* host = nullptr;
    std::wstring url;
    std::vector<Action> actions;  // inCallback ones only

    void STDMETHODCALLTYPE OnBegin(BSTR) override { Event(); }
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override { Event(); }
    void STDMETHODCALLTYPE OnProgress(BSTR, DWORD, DWORD) override { Event(); }
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_data.insert(m_data.end(), data, data + size);
        }
        Event();
    }
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Check(m_completes == 0, "a second completion");
            ++m_completes;
            m_result = result;
        }
        m_changed.notify_all();
        Event();
    }

    int Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    int Completes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completes;
    }
    bool WaitComplete(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_completes > 0; });
    }
    std::vector<BYTE> Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    // After this, any notification is a fault.
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }

private:
    void Event() {
        int number;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Check(!m_closed, "a notification after the download ended or was removed");
            Check(m_completes == 0 || m_eventsAfterComplete++ == 0, "a notification after the completion");
            number = ++m_events;
        }
        for (const Action& a : actions) {
            if (a.at != number) continue;
            switch (a.act) {
                case Act::Pause: host->PauseByUrl(url.c_str()); break;
                case Act::Resume: host->ResumeByUrl(url.c_str()); break;
                case Act::RemoveByUrl: host->RemoveByUrl(url.c_str()); break;
                case Act::RemoveByOwner: host->RemoveByNotify(this); break;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_events = 0;
    int m_completes = 0;
    int m_eventsAfterComplete = 0;
    DWORD m_result = 0;
    bool m_closed = false;
    std::vector<BYTE> m_data;
};

// Window notifications of the fuzzing thread's message-only window.
struct WindowCounts {
    int events = 0;
    int completes = 0;
};

void Pump(HWND hwnd, WindowCounts& counts, IZRInternet* host) {
    MSG msg;
    while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_INTERNETHTTP_NOTIFY) continue;
        auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
        ++counts.events;
        if (msg.wParam == NOTIFY_COMPLETE) {
            Check(++counts.completes == 1, "a second window completion");
        }
        host->FreeMessageData(block);
    }
}

std::vector<BYTE> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Step FuzzStep(FuzzedDataProvider& in) {
    static const Mode modes[] = {Mode::Now, Mode::Now, Mode::Async, Mode::AsyncInline, Mode::Fail, Mode::AsyncFail,
                                 Mode::Hold};
    Step s;
    s.mode = modes[in.ConsumeIntegralInRange<int>(0, 6)];
    s.error = in.ConsumeBool() ? ERROR_INTERNET_CONNECTION_RESET : ERROR_INTERNET_CANNOT_CONNECT;
    return s;
}

const wchar_t kHost[] = L"http://127.0.0.1:8766";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static IZRInternet* host = ZRInternet_GetInterface();
    static std::vector<std::unique_ptr<Sink>> oldSinks;  // kept: a late call must land on a live object
    static unsigned serial = 0;
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zrfuzz-library-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    FuzzedDataProvider in(data, size);
    const bool window = in.ConsumeBool();
    const bool toFile = window || in.ConsumeBool();
    DWORD rangeStart = 0, rangeLength = 0;
    if (in.ConsumeBool()) {
        rangeStart = in.ConsumeIntegralInRange<DWORD>(0, 300000);
        rangeLength = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<DWORD>(1, 300000);
    }
    const bool conditional = in.ConsumeProbability<float>() < 0.1f;
    const std::size_t preSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 400000) : 0;
    const bool preExists = preSize > 0 || in.ConsumeBool();

    Script script;
    bool truthful = true;
    bool holds = false;
    script.connects = {FuzzStep(in)};
    if (script.connects[0].mode == Mode::Hold) holds = true;
    script.responses.clear();
    const int answers = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < answers; ++i) {
        static const int statuses[] = {200, 200, 206, 206, 301, 302, 303, 307, 404, 304, 416, 500, 100, 204};
        const int status = in.ConsumeBool() ? statuses[in.ConsumeIntegralInRange<int>(0, 13)]
                                            : in.ConsumeIntegralInRange<int>(0, 1200);
        Response r;
        r.status = std::to_wstring(status);
        r.statusQueryFails = in.ConsumeProbability<float>() < 0.05f;
        if (status >= 300 && status < 400) {
            switch (in.ConsumeIntegralInRange<int>(0, 4)) {
                case 0: r.location = std::wstring(kHost) + L"/next"; break;
                case 1: r.location = L"/relative/next"; break;
                case 2: r.location = L"https://127.0.0.1/x"; break;
                case 3: r.location = std::wstring(in.ConsumeIntegralInRange<int>(0, 3000), L'a'); break;
                default: break;
            }
        }
        DWORD bodySize = in.ConsumeIntegralInRange<DWORD>(0, 400000);
        if (status == 206) {
            r.bodyStart = in.ConsumeBool() ? rangeStart : in.ConsumeIntegralInRange<DWORD>(0, 300000);
            if (in.ConsumeProbability<float>() < 0.2f) {
                r.contentRange = std::to_wstring(in.ConsumeIntegral<std::uint32_t>());  // not a range at all
                truthful = false;
            } else if (in.ConsumeProbability<float>() < 0.8f) {
                r.contentRange = L"bytes " + std::to_wstring(r.bodyStart) + L"-" +
                                 std::to_wstring(r.bodyStart + (bodySize ? bodySize - 1 : 0)) + L"/*";
            } else {
                // A Content-Range whose start is not where the body's bytes come from.
                DWORD claimed = in.ConsumeIntegralInRange<DWORD>(0, 300000);
                r.contentRange = L"bytes " + std::to_wstring(claimed) + L"-" + std::to_wstring(claimed + bodySize) + L"/*";
                if (claimed != r.bodyStart) truthful = false;
            }
            if (!r.contentRange && r.bodyStart != rangeStart) truthful = false;
        }
        if (in.ConsumeBool()) r.contentLength = in.ConsumeBool() ? bodySize : in.ConsumeIntegralInRange<DWORD>(0, 500000);
        DWORD left = bodySize;
        while (left > 0 && r.chunks.size() < 8) {
            DWORD chunk = std::min(left, in.ConsumeIntegralInRange<DWORD>(1, 140000));
            r.chunks.push_back(chunk);
            left -= chunk;
        }
        if (in.ConsumeProbability<float>() < 0.15f) r.endError = ERROR_INTERNET_CONNECTION_ABORTED;
        r.open = FuzzStep(in);
        r.send = FuzzStep(in);
        const int readSteps = in.ConsumeIntegralInRange<int>(0, 3);
        for (int k = 0; k < readSteps; ++k) r.reads.push_back(FuzzStep(in));
        r.addHeadersFails = in.ConsumeProbability<float>() < 0.05f;
        for (const Step& s : r.reads) holds = holds || s.mode == Mode::Hold;
        holds = holds || r.open.mode == Mode::Hold || r.send.mode == Mode::Hold;
        script.responses.push_back(r);
    }
    if (in.ConsumeProbability<float>() < 0.1f) script.noise = {10, 21, 31, 41, 70};
    script.strayContexts = in.ConsumeProbability<float>() < 0.1f;
    script.readsOutliveClose = in.ConsumeBool();
    script.lateMs = in.ConsumeIntegralInRange<DWORD>(0, 20);
    script.delayMs = in.ConsumeIntegralInRange<DWORD>(0, 5);
    script.connectDelayMs = in.ConsumeIntegralInRange<DWORD>(0, 5);

    std::vector<Action> outside;
    auto sink = std::make_unique<Sink>();
    const int actionCount = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < actionCount; ++i) {
        Action a;
        a.act = static_cast<Act>(in.ConsumeIntegralInRange<int>(0, 3));
        a.inCallback = !window && in.ConsumeBool();
        a.at = in.ConsumeIntegralInRange<int>(1, 12);
        (a.inCallback ? sink->actions : outside).push_back(a);
    }
    const bool removeByOwner = in.ConsumeBool();

    // The file as it was, so that changes outside the range show.
    const std::filesystem::path file = dir / ("f" + std::to_string(serial % 4) + ".bin");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::vector<BYTE> before(preSize, 0xEE);
    if (preExists) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    }

    Reset(script);
    const std::wstring url = std::wstring(kHost) + L"/f/" + std::to_wstring(serial++);
    const std::wstring savePath = file.wstring();
    SYSTEMTIME ims = {};
    ims.wYear = 2020;
    ims.wMonth = 5;
    ims.wDay = 17;
    ims.wDayOfWeek = 0;
    sink->host = host;
    sink->url = url;
    HWND hwnd = nullptr;
    if (window) hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    WindowCounts counts;

    bool started = window ? host->StartWithWindow(url.c_str(), hwnd, savePath.c_str(), rangeStart, rangeLength,
                                                  conditional ? &ims : nullptr)
                          : host->StartWithNotify(url.c_str(), sink.get(), toFile ? savePath.c_str() : nullptr,
                                                  rangeStart, rangeLength, conditional ? &ims : nullptr);
    auto events = [&] { return window ? counts.events : sink->Events(); };
    auto completes = [&] { return window ? counts.completes : sink->Completes(); };
    auto pump = [&](int ms) {
        Clock::time_point t = Clock::now();
        do {
            if (window) Pump(hwnd, counts, host);
            if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (MsSince(t) < ms);
    };
    bool removedOutside = false;
    if (started) {
        for (const Action& a : outside) {
            Clock::time_point t = Clock::now();
            while (events() < a.at && completes() == 0 && MsSince(t) < 300) pump(1);
            switch (a.act) {
                case Act::Pause: host->PauseByUrl(url.c_str()); break;
                case Act::Resume: host->ResumeByUrl(url.c_str()); break;
                case Act::RemoveByUrl:
                case Act::RemoveByOwner: {
                    Clock::time_point r = Clock::now();
                    if (a.act == Act::RemoveByUrl) host->RemoveByUrl(url.c_str());
                    else if (window) host->RemoveByWindow(hwnd);
                    else host->RemoveByNotify(sink.get());
                    Check(MsSince(r) < 3000, "a removal took longer than the stop bound");
                    removedOutside = true;
                    break;
                }
            }
        }
        // Let it run to its end (a held call or a pause may keep it from one).
        Clock::time_point t = Clock::now();
        while (completes() == 0 && MsSince(t) < (holds ? 50 : 3000)) pump(1);
        Clock::time_point r = Clock::now();
        if (removeByOwner) {
            if (window) host->RemoveByWindow(hwnd);
            else host->RemoveByNotify(sink.get());
        } else {
            host->RemoveByUrl(url.c_str());
        }
        Check(MsSince(r) < 3000, "a removal took longer than the stop bound");
        // A removal from a callback hands the task on; its completion follows shortly.
        t = Clock::now();
        while (completes() == 0 && MsSince(t) < 3000) pump(1);
        pump(5);
        Check(completes() == 1, "a started download did not complete exactly once");
    } else {
        pump(20);
        Check(completes() == 0, "a refused start completed");
    }
    (void)removedOutside;
    // The worker closes its handles before it reports; one removed from a callback is ended by
    // the reaper, so its last closes may follow the completion.
    Clock::time_point t = Clock::now();
    while ((LiveHandles() != 0) && MsSince(t) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Check(LiveHandles() == 0, "an internet handle left open");
    Check(BadCloses() == 0, "an internet handle closed twice or unknown");
    if (!window) sink->Close();

    if (toFile && std::filesystem::exists(file)) {
        const std::vector<BYTE> after = ReadAll(file);
        const std::uint64_t end = rangeLength ? std::uint64_t(rangeStart) + rangeLength : ~std::uint64_t(0);
        if (rangeLength) Check(after.size() <= std::max<std::uint64_t>(before.size(), end), "file grew past the range");
        Check(after.size() >= std::min<std::uint64_t>(before.size(), rangeLength ? end : rangeStart),
              "the file lost bytes outside the range");
        for (std::size_t o = 0; o < after.size(); ++o) {
            const bool inside = o >= rangeStart && o < end;
            const BYTE old = o < before.size() ? before[o] : 0;
            if (!inside) {
                Check(after[o] == old, "a byte outside the range changed");
            } else if (truthful && after[o] != old) {
                Check(after[o] == Pattern(o), "a byte inside the range is not the resource's");
            }
        }
    }
    if (!toFile && truthful) {
        const std::vector<BYTE> got = sink->Data();
        if (rangeLength) Check(got.size() <= rangeLength, "the sink got more than the range");
        for (std::size_t i = 0; i < got.size(); ++i)
            Check(got[i] == Pattern(std::uint64_t(rangeStart) + i), "the sink got bytes other than the resource's");
    }
    if (window) {
        pump(2);
        DestroyWindow(hwnd);
    }
    oldSinks.push_back(std::move(sink));
    return 0;
}
