// Sink mode: one IInternetHttpNotify object per download, called on that download's worker
// thread. Each sink records the reports in its job's Progress under the Monitor and wakes the
// main thread; OnData bytes are written to the output right away, in the order they arrive.
// The main thread never holds the Monitor while it calls the library: a removal waits for the
// worker, whose last report (OnComplete) takes the Monitor.
#include <cstdio>
#include <cstring>

#include "channel.h"
#include "monitor.h"

namespace zrget {
namespace {

// The job's name, range and paths are set by the main thread before each attempt starts and
// only read here.
class JobSink final : public IInternetHttpNotify {
public:
    JobSink(Job& job, Monitor& monitor, bool& changed, std::FILE* out, bool refuseBinary, const EventLog* log)
        : m_job(job),
          m_progress(job.progress),
          m_monitor(monitor),
          m_changed(changed),
          m_out(out),
          m_refuseBinary(refuseBinary),
          m_log(log) {}

    // A new attempt counts from 0; called while no worker of this job runs.
    void Reset() { m_lastReceived = 0; }

    void STDMETHODCALLTYPE OnBegin(BSTR) override {
        Log("begin");
        Record([](Progress& p) { p.OnBegin(); });
    }
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD length) override {
        Log("content length " + std::to_string(length));
        Record([length](Progress& p) { p.OnContentLength(length); });
    }
    void STDMETHODCALLTYPE OnProgress(BSTR, DWORD received, DWORD total) override {
        Log(DescribeProgress(received, total, m_lastReceived));
        m_lastReceived = received;
        Record([this, received, total](Progress& p) { RecordProgress(p, m_job, received, total); });
    }
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE* data, DWORD size) override {
        Log("data " + std::to_string(size) + " bytes");
        // The block is valid during this call only; it is written before the worker reads on.
        if (m_out == nullptr || m_outFailed) return;
        // As curl does: a NUL byte in the body marks it binary, which would garble the terminal.
        if (m_refuseBinary && std::memchr(data, 0, size) != nullptr) {
            m_outFailed = true;
            return Record([](Progress& p) { p.writeFailed = p.binaryRefused = true; });
        }
        if (std::fwrite(data, 1, size, m_out) != size) return OutputFailed();
        Record([size](Progress& p) { p.delivered += size; });
    }
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
        if (m_out != nullptr && !m_outFailed && std::fflush(m_out) != 0) OutputFailed();
        Log(DescribeCompletion(result));
        Record([result](Progress& p) { p.OnComplete(result); });
    }

private:
    template <class F>
    void Record(F change) {
        const Monitor::Guard guard(m_monitor);
        change(m_progress);
        m_changed = true;
        m_monitor.NotifyAll();
    }

    void OutputFailed() {
        m_outFailed = true;
        Record([](Progress& p) { p.writeFailed = true; });
    }

    void Log(const std::string& what) const {
        if (m_log != nullptr) m_log->Write(m_job.name, what);
    }

    const Job& m_job;
    Progress& m_progress;  // guarded by m_monitor
    Monitor& m_monitor;
    bool& m_changed;       // guarded by m_monitor
    std::FILE* m_out;
    const bool m_refuseBinary;
    const EventLog* m_log;
    bool m_outFailed = false;       // worker thread only
    std::uint32_t m_lastReceived = 0;  // worker thread only, for the log
};

class SinkChannel final : public Channel {
public:
    SinkChannel(IZRInternet& host, std::vector<Job>& jobs, std::FILE* out, bool refuseBinary, const EventLog* log)
        : m_host(host), m_jobs(jobs) {
        for (Job& job : jobs) {
            m_sinks.push_back(std::make_unique<JobSink>(job, m_monitor, m_changed, job.path.empty() ? out : nullptr,
                                                        refuseBinary, log));
        }
    }

    // Every task goes before its sink does.
    ~SinkChannel() override {
        for (Job& job : m_jobs) Remove(job);
    }

    // No worker of this job runs here: the last attempt was removed (or none was started).
    bool Start(Job& job, const SYSTEMTIME* ifModifiedSince) override {
        {
            const Monitor::Guard guard(m_monitor);
            job.progress = Progress{};
        }
        SinkOf(job)->Reset();
        job.removed = false;
        ++job.attempts;
        const wchar_t* savePath = job.wideSavePath.empty() ? nullptr : job.wideSavePath.c_str();
        job.started = m_host.StartWithNotify(job.wideUrl.c_str(), SinkOf(job), savePath, job.rangeStart,
                                             job.rangeLength, ifModifiedSince);
        return job.started;
    }

    void Remove(Job& job) override {
        if (!job.started || job.removed) return;
        m_host.RemoveByNotify(SinkOf(job));
        job.removed = true;
    }

    void Wait(unsigned ms) override {
        const Monitor::Guard guard(m_monitor);
        if (!m_changed) m_monitor.WaitFor(guard, ms);
        m_changed = false;
    }

    std::vector<Progress> Snapshot() override {
        std::vector<Progress> copy;
        const Monitor::Guard guard(m_monitor);
        for (const Job& job : m_jobs) copy.push_back(job.progress);
        return copy;
    }

private:
    JobSink* SinkOf(const Job& job) { return m_sinks[static_cast<size_t>(&job - m_jobs.data())].get(); }

    IZRInternet& m_host;
    std::vector<Job>& m_jobs;
    Monitor m_monitor;
    bool m_changed = false;  // guarded by m_monitor: a report came since the last Wait
    std::vector<std::unique_ptr<JobSink>> m_sinks;
};

}  // namespace

std::unique_ptr<Channel> MakeSinkChannel(IZRInternet& host, std::vector<Job>& jobs, std::FILE* out,
                                         bool refuseBinary, const EventLog* log) {
    return std::make_unique<SinkChannel>(host, jobs, out, refuseBinary, log);
}

}  // namespace zrget
