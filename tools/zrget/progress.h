// The progress display: one line per download, redrawn in place on a terminal, plain lines
// (at most one a second per download) elsewhere, nothing when quiet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace zrget {

// What one line shows. Byte counts are those of the asked part, or of the whole file for a whole
// or continued download (the part that was there before included).
struct LineView {
    std::string name;
    bool begun = false;       // the body is on its way
    bool queued = false;      // waits for a free place (-j); a terminal shows these as one line
    std::string waiting;      // shown before the body comes: "connecting", "retrying in 2 s"
    std::uint64_t done = 0;
    std::uint64_t total = 0;  // 0: unknown
    double rate = 0;          // bytes per second of the time the download ran
    bool paused = false;      // shown in place of rate and ETA
    bool finished = false;
    std::string finalText;    // shown once finished, e.g. "done, 2.6 MiB in 0:09"
};

std::string FormatBytes(std::uint64_t bytes);         // "999 B", "1.2 KiB", "3.4 MiB"
std::string FormatDuration(std::uint64_t seconds);    // "0:04", "1:02:03"
std::string FormatLine(const LineView& line, size_t nameWidth, size_t columns);

// Transfer rate over the last few seconds of samples (times in milliseconds).
class RateMeter {
public:
    void Add(std::int64_t ms, std::uint64_t bytes);
    double BytesPerSecond() const;

private:
    struct Sample {
        std::int64_t ms;
        std::uint64_t bytes;
    };
    std::deque<Sample> m_samples;
};

// kLog: the verbose log has the standard error; only notes and closing lines join it.
enum class DisplayMode { kTerminal, kPlain, kLog, kQuiet };

class Display {
public:
    Display(DisplayMode mode, std::FILE* out, size_t columns);

    // Draws the lines (terminal: at most every 100 ms unless forced).
    void Update(const std::vector<LineView>& lines, std::int64_t nowMs, bool force = false);
    // The user typed a line on the terminal, whose echo moved the cursor one line down.
    void InputEchoed() { ++m_echoedLines; }
    // A line of its own above the progress lines (which the next Update draws again).
    void Note(const std::string& text);

private:
    void DrawTerminal(const std::vector<LineView>& lines);
    void DrawPlain(const std::vector<LineView>& lines, std::int64_t nowMs);

    DisplayMode m_mode;
    std::FILE* m_out;
    size_t m_columns;
    size_t m_drawnLines = 0;
    size_t m_echoedLines = 0;
    bool m_drawn = false;
    std::int64_t m_lastDrawMs = 0;
    struct PlainState {
        bool printed = false;
        std::int64_t lastMs = 0;
        std::uint64_t lastDone = 0;
    };
    std::vector<PlainState> m_plain;
};

}  // namespace zrget
