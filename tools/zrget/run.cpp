#include "run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "console.h"
#include "hash.h"
#include "json_report.h"
#include "progress.h"
#include "zr_text.h"

namespace zrget {
namespace {

// The longest sleep of one pass, so a due retry, a time limit or Ctrl-C is noticed about this soon
// even when no report comes.
constexpr unsigned kTickMs = 100;

// Quiet wins over verbose, and verbose wins over the terminal check.
DisplayMode ModeOf(const Options& options) {
    if (options.quiet) return DisplayMode::kQuiet;
    if (options.verbose) return DisplayMode::kLog;
    return console::StderrIsTerminal() ? DisplayMode::kTerminal : DisplayMode::kPlain;
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Verifies the checksum of what the library wrote, then moves a .part file into place: a file
// that fails the check never replaces the one there. The outcome becomes a failure when either
// goes wrong.
Outcome FinishFile(const Job& job, Outcome outcome) {
    if (job.path.empty()) return outcome;
    std::string error;
    std::error_code code;
    // The library wrote savePath; without it, FILE (if there is one) is not what was fetched.
    if (!std::filesystem::exists(job.savePath, code))
        return {kExitFailed, "the library reported success but wrote no file " + PathText(job.savePath), true};
    if (job.checksum) {
        const auto digest = HashFile(job.savePath, job.checksum->kind, error);
        if (!digest) return {kExitFailed, "cannot verify the checksum: " + error, true};
        if (*digest != job.checksum->hex) {
            return {kExitFailed,
                    std::string(HashName(job.checksum->kind)) + " mismatch: expected " + job.checksum->hex +
                        ", got " + *digest + " (the data is kept in " + PathText(job.savePath) + ")",
                    true};
        }
        outcome.text += ", " + std::string(HashName(job.checksum->kind)) + " verified";
    }
    if (job.renameWhenDone && !console::MoveReplacing(job.savePath, job.path, error))
        return {kExitFailed, "cannot rename the finished .part file into place: " + error, true};
    return outcome;
}

class Controller {
public:
    Controller(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
               const EventLog* log)
        : m_host(host),
          m_channel(channel),
          m_jobs(jobs),
          m_options(options),
          m_log(log),
          m_mode(ModeOf(options)),
          m_display(m_mode, stderr, console::TerminalColumns()),
          m_interactive(console::StdinIsTerminal()),
          m_slots(jobs.size()),
          m_outcomes(jobs.size()),
          m_start(std::chrono::steady_clock::now()) {}

    int Run(const SYSTEMTIME* ifModifiedSince) {
        m_ifModifiedSince = ifModifiedSince;
        console::WatchInterrupt();
        const size_t parallel = std::max<size_t>(m_options.parallel, 1);
        if (m_jobs.size() > parallel) {
            m_display.Note("zrget: " + std::to_string(m_jobs.size()) + " downloads, " + std::to_string(parallel) +
                           " at a time (-j); the others are queued");
        }
        StartQueued();
        const bool interrupted = Loop();
        // A download that finished stays listed in the library until it is removed.
        for (Job& job : m_jobs) m_channel.Remove(job);
        std::vector<Progress> final = m_channel.Snapshot();
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            if (m_outcomes[i]) continue;
            m_jobs[i].progress = final[i];
            Conclude(i);
        }
        return Report(interrupted);
    }

private:
    enum class State { kQueued, kRunning, kWaiting, kDone };

    struct Slot {
        State state = State::kQueued;
        std::int64_t firstStartMs = -1;
        std::int64_t retryAtMs = 0;
        std::int64_t finishedMs = -1;
        unsigned retriesUsed = 0;
        bool notedIgnoredRange = false;
        bool closingLineShown = false;
        RateMeter meter;
    };

    // Starts queued downloads, in order, while fewer than -j are under way (running, or waiting
    // to be started again).
    void StartQueued() {
        size_t active = 0;
        for (const Slot& slot : m_slots) active += slot.state == State::kRunning || slot.state == State::kWaiting;
        for (size_t i = 0; i < m_jobs.size() && active < m_options.parallel; ++i) {
            if (m_slots[i].state != State::kQueued) continue;
            m_slots[i].firstStartMs = NowMs();
            ++active;
            StartAttempt(i);
        }
    }

    void StartAttempt(size_t i) {
        Job& job = m_jobs[i];
        Slot& slot = m_slots[i];
        slot.state = State::kRunning;
        // The first starts run before any snapshot exists, hence the size check. On a retry the
        // old entry would otherwise be drawn as the new attempt's progress in this same pass.
        if (i < m_snapshot.size()) m_snapshot[i] = Progress{};  // the last attempt's reports are done with
        if (m_log != nullptr && job.attempts > 0) {
            m_log->Write(job.name, "attempt " + std::to_string(job.attempts + 1) + ", range from byte " +
                                       std::to_string(job.rangeStart));
        }
        // A start that fails ends the download at once; it does not count as an attempt to retry.
        if (!m_channel.Start(job, m_ifModifiedSince)) Finish(i);
    }

    // The download is over and removed from the library (or never started): its outcome is
    // decided and its file finished now, not at the end of the run, so a finished file is in
    // place whatever happens to the run later.
    void Finish(size_t i) {
        m_slots[i].state = State::kDone;
        m_slots[i].finishedMs = NowMs();
        Conclude(i);
    }

    void Conclude(size_t i) {
        Outcome outcome = DecideOutcome(m_jobs[i], ElapsedSeconds(i));
        if (outcome.exitCode == kExitOk) outcome = FinishFile(m_jobs[i], outcome);
        m_outcomes[i] = std::move(outcome);
        if (m_mode == DisplayMode::kPlain || m_mode == DisplayMode::kLog) {
            m_slots[i].closingLineShown = true;
            m_display.Note("zrget: " + m_jobs[i].name + ": " + m_outcomes[i]->text);
        }
    }

    // Returns true when a signal ended it; then every unfinished download has been removed.
    bool Loop() {
        for (;;) {
            m_snapshot = m_channel.Snapshot();
            bool allDone = true;
            for (size_t i = 0; i < m_jobs.size(); ++i) {
                Step(i);
                if (m_slots[i].state != State::kDone) allDone = false;
            }
            StartQueued();
            if (allDone) return false;
            if (console::Interrupted()) {
                for (size_t i = 0; i < m_jobs.size(); ++i) {
                    const State state = m_slots[i].state;
                    if (state == State::kWaiting || state == State::kQueued) m_jobs[i].cancelled = true;
                    m_channel.Remove(m_jobs[i]);
                    // Their outcomes are decided from the final reports, after the removals.
                    if (state != State::kDone) {
                        m_slots[i].state = State::kDone;
                        m_slots[i].finishedMs = NowMs();
                    }
                }
                return true;
            }
            if (m_interactive) ReadCommands();
            m_display.Update(Lines(), NowMs());
            m_channel.Wait(kTickMs);
        }
    }

    void Step(size_t i) {
        Slot& slot = m_slots[i];
        Job& job = m_jobs[i];
        if (slot.state == State::kQueued || slot.state == State::kDone) return;
        const std::int64_t now = NowMs();
        const bool overTime = job.maxTimeMs != 0 && now - slot.firstStartMs >= job.maxTimeMs;
        if (slot.state == State::kWaiting) {
            if (overTime) {
                job.timedOut = true;
                Finish(i);
            } else if (now >= slot.retryAtMs) {
                StartAttempt(i);
            }
            return;
        }
        const Progress& p = m_snapshot[i];
        const PartCount view = ViewOf(job, p);
        if (!m_paused) slot.meter.Add(ActiveMs(now), view.done);
        if (view.rangeIgnored && !slot.notedIgnoredRange) {
            slot.notedIgnoredRange = true;
            m_display.Note("zrget: " + job.name + ": the server ignored the range and sends the whole resource; only "
                           "the asked part is kept");
        }
        // Standard output is gone (or refused a binary body): nothing more can be delivered.
        if (p.writeFailed && !p.complete) m_channel.Remove(job);
        if (p.complete) return AttemptEnded(i);
        if (overTime) {
            job.timedOut = true;
            if (m_log != nullptr) m_log->Write(job.name, "stopping after " + FormatSeconds(job.maxTimeMs));
            m_channel.Remove(job);
            job.progress = m_channel.Snapshot()[i];
            Finish(i);
        }
    }

    // The attempt reported its completion: done, checked (-c told 416), or started again after a
    // pause (--retry).
    void AttemptEnded(size_t i) {
        Job& job = m_jobs[i];
        Slot& slot = m_slots[i];
        m_channel.Remove(job);
        job.progress = m_snapshot[i];  // no worker of this attempt runs any more
        const Progress& p = job.progress;
        // 416 to "bytes=SIZE-" says only that the resource has at most SIZE bytes.
        if (p.result == 416 && job.resumed && !job.checkingEnd) {
            PrepareEndCheck(job);
            m_snapshot[i] = Progress{};
            return StartAttempt(i);
        }
        if (p.writeFailed || !IsRetryable(p.result) || slot.retriesUsed >= m_options.retries) return Finish(i);
        const std::string why = DecideOutcome(job, 0).text;
        if (!PrepareRetry(job)) return Finish(i);
        m_snapshot[i] = Progress{};
        ++slot.retriesUsed;
        const std::uint32_t delay = RetryDelayMs(m_options.retryDelayMs, slot.retriesUsed);
        slot.state = State::kWaiting;
        slot.retryAtMs = NowMs() + delay;
        const std::string text = why + "; retrying in " + FormatSeconds(delay) + " (retry " +
                                 std::to_string(slot.retriesUsed) + " of " + std::to_string(m_options.retries) + ")";
        if (m_log != nullptr) m_log->Write(job.name, text);
        if (m_mode != DisplayMode::kLog) m_display.Note("zrget: " + job.name + ": " + text);
    }

    void ReadCommands() {
        while (auto line = console::PollLine()) {
            // Counted for every typed line, not just for "p", because each echo moves the cursor.
            m_display.InputEchoed();
            if (zrtext::Trim(*line, " \t\r") != "p") continue;
            const std::int64_t now = NowMs();
            // Only a resume adds a span. A pause at 5000 ms and a resume at 8000 ms add 3000, so
            // at 9000 ms the active time is 6000.
            if (m_paused) m_pausedMs += now - m_pauseBeganMs;
            m_paused = !m_paused;
            m_pauseBeganMs = now;
            for (size_t i = 0; i < m_jobs.size(); ++i) {
                if (m_slots[i].state != State::kRunning || !m_jobs[i].started) continue;
                const wchar_t* url = m_jobs[i].wideUrl.c_str();
                m_paused ? m_host.PauseByUrl(url) : m_host.ResumeByUrl(url);
            }
            // The progress lines of a terminal show the pause themselves, and quiet mode stays
            // silent.
            if (m_mode == DisplayMode::kPlain || m_mode == DisplayMode::kLog)
                std::fputs(m_paused ? "zrget: paused\n" : "zrget: resumed\n", stderr);
        }
    }

    std::vector<LineView> Lines() const {
        std::vector<LineView> lines;
        const std::int64_t now = NowMs();
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            const Job& job = m_jobs[i];
            const Slot& slot = m_slots[i];
            const Progress& p = i < m_snapshot.size() ? m_snapshot[i] : job.progress;
            const PartCount view = ViewOf(job, p);
            LineView line;
            line.name = job.name;
            line.queued = slot.state == State::kQueued;
            line.begun = slot.state == State::kRunning && p.responded;
            if (line.queued) line.waiting = "queued";
            if (slot.state == State::kWaiting) {
                const auto left = static_cast<std::uint32_t>(std::max<std::int64_t>(slot.retryAtMs - now, 0));
                line.waiting = "retrying in " + FormatSeconds((left + 999) / 1000 * 1000);
            }
            line.done = view.done;
            line.total = view.total;
            line.rate = slot.meter.BytesPerSecond();
            line.paused = m_paused;
            line.finished = slot.state == State::kDone;
            if (line.finished) line.finalText = m_outcomes[i] ? m_outcomes[i]->text : std::string("stopping");
            lines.push_back(std::move(line));
        }
        return lines;
    }

    int Report(bool interrupted) {
        int worst = kExitOk;
        m_snapshot.clear();
        std::vector<LineView> lines = Lines();
        for (LineView& line : lines) line.finished = true;
        m_display.Update(lines, NowMs(), true);
        const int signal = console::InterruptSignal();
        if (interrupted) std::fprintf(stderr, "zrget: interrupted (signal %d)\n", signal);
        for (size_t i = 0; i < m_jobs.size(); ++i) {
            const Outcome& outcome = *m_outcomes[i];
            worst = std::max(worst, outcome.exitCode);
            if (outcome.failure && !m_slots[i].closingLineShown)
                std::fprintf(stderr, "zrget: %s: %s\n", m_jobs[i].name.c_str(), outcome.text.c_str());
        }
        std::fflush(stderr);
        if (m_options.json) {
            for (size_t i = 0; i < m_jobs.size(); ++i) {
                const std::int64_t began = std::max<std::int64_t>(m_slots[i].firstStartMs, 0);
                const double seconds = static_cast<double>(std::max<std::int64_t>(EndMs(i) - began, 0)) / 1000.0;
                std::printf("%s\n", JsonReport(m_jobs[i], *m_outcomes[i], seconds).c_str());
            }
            std::fflush(stdout);
        }
        // A signal ended the run: its status, as a shell reports one, whatever the downloads said.
        if (interrupted) return kExitSignalBase + std::max(signal, 0);
        return worst;
    }

    std::int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }

    // The time the downloads ran: paused spans left out, so rates and ETAs ignore them.
    std::int64_t ActiveMs(std::int64_t now) const {
        // During a pause this stays at m_pauseBeganMs - m_pausedMs, whatever now is.
        return now - m_pausedMs - (m_paused ? now - m_pauseBeganMs : 0);
    }

    std::int64_t EndMs(size_t i) const { return m_slots[i].finishedMs >= 0 ? m_slots[i].finishedMs : NowMs(); }

    std::uint64_t ElapsedSeconds(size_t i) const {
        const std::int64_t began = m_slots[i].firstStartMs >= 0 ? m_slots[i].firstStartMs : EndMs(i);
        return static_cast<std::uint64_t>(std::max<std::int64_t>(EndMs(i) - began + 500, 0) / 1000);
    }

    IZRInternet& m_host;
    Channel& m_channel;
    std::vector<Job>& m_jobs;
    const Options& m_options;
    const EventLog* m_log;
    const SYSTEMTIME* m_ifModifiedSince = nullptr;
    DisplayMode m_mode;
    Display m_display;
    bool m_interactive;
    bool m_paused = false;
    std::int64_t m_pauseBeganMs = 0;
    std::int64_t m_pausedMs = 0;  // paused time before the current pause
    std::vector<Progress> m_snapshot;
    std::vector<Slot> m_slots;
    std::vector<std::optional<Outcome>> m_outcomes;  // set once each download is over
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

int RunDownloads(IZRInternet& host, Channel& channel, std::vector<Job>& jobs, const Options& options,
                 const SYSTEMTIME* ifModifiedSince, const EventLog* log) {
    // Blocks until every download has ended; the controller's references to the arguments last no
    // longer than this call.
    return Controller(host, channel, jobs, options, log).Run(ifModifiedSince);
}

}  // namespace zrget
