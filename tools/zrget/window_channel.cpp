// Window mode: a message-only window of the main thread receives WM_INTERNETHTTP_NOTIFY for
// every download; the main thread pumps it, records each report in its job's Progress and
// hands every block back with FreeMessageData. Only the main thread touches the jobs here.
#include "channel.h"
#include "console.h"
#include "unique_owner.h"

namespace zrget {
namespace {

constexpr unsigned kPollSliceMs = 20;

struct WindowDestroyer {
    void operator()(HWND window) const noexcept { DestroyWindow(window); }
};
// Owns a window; destroying it drops any messages still queued for it.
using WindowOwner = zrbase::CUniqueNull<HWND, WindowDestroyer>;

class WindowChannel final : public Channel {
public:
    WindowChannel(IZRInternet& host, std::vector<Job>& jobs, HWND window, const EventLog* log)
        : m_host(host), m_jobs(jobs), m_window(window), m_log(log) {}

    // Every task goes, and every block it posted is freed, before the window does.
    ~WindowChannel() override {
        for (Job& job : m_jobs) Remove(job);
        Drain();
    }

    // The last attempt's messages were all handled when it was removed.
    bool Start(Job& job, const SYSTEMTIME* ifModifiedSince) override {
        job.progress = Progress{};
        job.removed = false;
        ++job.attempts;
        job.started = m_host.StartWithWindow(job.wideUrl.c_str(), m_window.get(), job.wideSavePath.c_str(),
                                             job.rangeStart, job.rangeLength, ifModifiedSince);
        return job.started;
    }

    void Remove(Job& job) override {
        if (!job.started || job.removed) return;
        m_host.RemoveByUrl(job.wideUrl.c_str());
        job.removed = true;
        // The last report of a stopped download was posted before the removal returned.
        Drain();
    }

    void Wait(unsigned ms) override {
        for (unsigned waited = 0;; waited += kPollSliceMs) {
            if (Drain() > 0 || waited >= ms) return;
            console::SleepMs(kPollSliceMs);
        }
    }

    std::vector<Progress> Snapshot() override {
        std::vector<Progress> copy;
        for (const Job& job : m_jobs) copy.push_back(job.progress);
        return copy;
    }

private:
    // Handles every queued message; returns how many there were.
    size_t Drain() {
        size_t count = 0;
        MSG message;
        while (PeekMessageW(&message, m_window.get(), 0, 0, PM_REMOVE)) {
            ++count;
            if (message.message != WM_INTERNETHTTP_NOTIFY) continue;
            auto* data = reinterpret_cast<InternetNotifyData*>(message.lParam);
            if (data == nullptr) continue;
            if (Job* job = FindJob(data->url)) Apply(*job, message.wParam, *data);
            m_host.FreeMessageData(data);
        }
        return count;
    }

    // Every block carries the URL exactly as the download was started with it.
    Job* FindJob(BSTR url) {
        if (url == nullptr) return nullptr;
        for (Job& job : m_jobs) {
            if (job.wideUrl == url) return &job;
        }
        return nullptr;
    }

    void Apply(Job& job, WPARAM kind, const InternetNotifyData& data) {
        Progress& progress = job.progress;
        switch (kind) {
            case NOTIFY_BEGIN:
                Log(job, "begin");
                progress.OnBegin();
                break;
            case NOTIFY_CONTENT_LENGTH:
                Log(job, "content length " + std::to_string(data.param1));
                progress.OnContentLength(data.param1);
                break;
            case NOTIFY_PROGRESS:
                Log(job, DescribeProgress(data.param1, data.param2, progress.lastReceived));
                RecordProgress(progress, job, data.param1, data.param2);
                break;
            case NOTIFY_COMPLETE:
                Log(job, DescribeCompletion(data.param1));
                progress.OnComplete(data.param1);
                break;
            default: break;
        }
    }

    void Log(const Job& job, const std::string& what) const {
        if (m_log != nullptr) m_log->Write(job.name, what);
    }

    IZRInternet& m_host;
    std::vector<Job>& m_jobs;
    WindowOwner m_window;
    const EventLog* m_log;
};

}  // namespace

std::unique_ptr<Channel> MakeWindowChannel(IZRInternet& host, std::vector<Job>& jobs, const EventLog* log,
                                           std::string& error) {
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"zrget", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        error = "cannot create the window that receives the reports";
        return nullptr;
    }
    return std::make_unique<WindowChannel>(host, jobs, window, log);
}

}  // namespace zrget
