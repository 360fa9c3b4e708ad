#include "run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console.h"
#include "progress.h"

namespace zrget {
namespace {

constexpr unsigned kTickMs = 100;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

class Controller {
public:
    Controller(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options)
        : m_host(host),
          m_channel(channel),
          m_jobs(jobs),
          m_mode(options.quiet                    ? DisplayMode::kQuiet
                 : console::StderrIsTerminal() ? DisplayMode::kTerminal
                                               : DisplayMode::kPlain),
          m_display(m_mode, stderr, console::TerminalColumns()),
          m_interactive(console::StdinIsTerminal()),
          m_meters(jobs.size()),
          m_finishedMs(jobs.size(), -1),
          m_start(std::chrono::steady_clock::now()) {}

    int Run(const SYSTEMTIME* ifModifiedSince) {
        console::WatchInterrupt();
        for (Job& job : m_jobs) m_channel.Start(job, ifModifiedSince);
        const bool interrupted = Loop();
        // A download that finished stays listed in the library until it is removed.
        for (Job& job : m_jobs) m_channel.Remove(job);
        std::vector<Progress> final = m_channel.Snapshot();
        for (size_t i = 0; i < m_jobs.size(); ++i) m_jobs[i].progress = final[i];
        return Report(interrupted);
    }

private:
    // Returns true when Ctrl-C ended it; then every unfinished download has been removed.
    bool Loop() {
        for (;;) {
            m_snapshot = m_channel.Snapshot();
            const std::int64_t now = NowMs();
            bool allDone = true;
            for (size_t i = 0; i < m_jobs.size(); ++i) {
                const Progress& p = m_snapshot[i];
                m_meters[i].Add(now, p.received);
                if (p.complete && m_finishedMs[i] < 0) m_finishedMs[i] = now;
                if (m_jobs[i].started && !p.complete) allDone = false;
                // Standard output is gone: the download cannot deliver anything more.
                if (p.writeFailed && !p.complete) m_channel.Remove(m_jobs[i]);
            }
            if (allDone) return false;
            if (console::Interrupted()) {
                for (Job& job : m_jobs) m_channel.Remove(job);
                return true;
            }
            if (m_interactive) ReadCommands();
            m_display.Update(Lines(), now);
            m_channel.Wait(kTickMs);
        }
    }

    void ReadCommands() {
        while (auto line = console::PollLine()) {
            m_display.InputEchoed();
            if (Trim(*line) != "p") continue;
            m_paused = !m_paused;
            for (size_t i = 0; i < m_jobs.size(); ++i) {
                if (!m_jobs[i].started || m_snapshot[i].complete) continue;
                const wchar_t* url = m_jobs[i].wideUrl.c_str();
                m_paused ? m_host.PauseByUrl(url) : m_host.ResumeByUrl(url);
            }
            if (m_mode == DisplayMode::kPlain) std::fputs(m_paused ? "zrget: paused\n" : "zrget: resumed\n", stderr);
        }
    }

    std::vector<LineView> Lines() const {
        std::vector<LineView> lines;
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            const Job& job = m_jobs[i];
            const Progress& p = i < m_snapshot.size() ? m_snapshot[i] : job.progress;
            // A continued file shows its whole length, the part that was there included.
            const std::uint64_t base = job.cutAtEnd ? job.rangeStart : 0;
            LineView line;
            line.name = job.name;
            line.begun = p.responded;
            line.done = base + p.received;
            line.total = p.announced != 0 ? base + p.announced : 0;
            line.rate = m_meters[i].BytesPerSecond();
            line.paused = m_paused;
            line.finished = !job.started || p.complete;
            if (line.finished) {
                Job view = job;
                view.progress = p;
                line.finalText = DecideOutcome(view, ElapsedSeconds(i)).text;
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    int Report(bool interrupted) {
        int worst = kExitOk;
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            Outcome outcome = DecideOutcome(m_jobs[i], ElapsedSeconds(i));
            std::string error;
            if (!outcome.failure && !FinishFile(m_jobs[i], error)) outcome = {kExitFailed, error, true};
            outcomes.push_back(std::move(outcome));
        }
        m_snapshot.clear();
        std::vector<LineView> lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            lines[i].finished = true;
            lines[i].finalText = outcomes[i].text;
        }
        m_display.Update(lines, NowMs(), true);
        if (interrupted) std::fputs("zrget: interrupted\n", stderr);
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            const Outcome& outcome = outcomes[i];
            worst = std::max(worst, outcome.exitCode);
            if (outcome.failure || m_mode == DisplayMode::kPlain)
                std::fprintf(stderr, "zrget: %s: %s\n", m_jobs[i].name.c_str(), outcome.text.c_str());
        }
        std::fflush(stderr);
        return worst;
    }

    std::int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

    std::uint64_t ElapsedSeconds(size_t i) const {
        const std::int64_t end = m_finishedMs[i] >= 0 ? m_finishedMs[i] : NowMs();
        return static_cast<std::uint64_t>((end + 500) / 1000);
    }

    IZRInternet& m_host;
    Channel& m_channel;
    std::vector<Job>& m_jobs;
    DisplayMode m_mode;
    Display m_display;
    bool m_interactive;
    bool m_paused = false;
    std::vector<Progress> m_snapshot;
    std::vector<RateMeter> m_meters;
    std::vector<std::int64_t> m_finishedMs;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

int RunDownloads(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
                 const SYSTEMTIME* ifModifiedSince) {
    return Controller(host, channel, jobs, options).Run(ifModifiedSince);
}

}  // namespace zrget
