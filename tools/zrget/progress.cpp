#include "progress.h"

#include <algorithm>
#include <cinttypes>

namespace zrget {
namespace {

constexpr std::int64_t kRateWindowMs = 5000;
constexpr std::int64_t kTerminalIntervalMs = 100;
constexpr std::int64_t kPlainIntervalMs = 1000;

// The result is exactly width bytes long, which keeps the columns aligned: "download.iso" at width
// 8 becomes "downl...". Up to width 3 there is no room for dots beside text, so it is simply cut.
std::string Fit(const std::string& text, size_t width) {
    if (text.size() <= width) return text + std::string(width - text.size(), ' ');
    if (width <= 3) return text.substr(0, width);
    return text.substr(0, width - 3) + "...";
}

}  // namespace

// Divides by 1024 until the value fits or the units run out at TiB. One decimal is shown below
// 100: 1536 is "1.5 KiB", 153600 is "150 KiB".
std::string FormatBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

// 65 gives "1:05" and 3725 gives "1:02:05".
std::string FormatDuration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", seconds / 3600,
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
    return text;
}

std::string FormatLine(const LineView& line, size_t nameWidth, size_t columns) {
    std::string text = Fit(line.name, nameWidth) + "  ";
    if (line.finished) {
        text += line.finalText;
    } else if (!line.begun) {
        text += line.waiting.empty() ? "connecting" : line.waiting;
    } else {
        if (line.total > 0) {
            // Capped, since done may exceed the announced total.
            const auto percent = static_cast<unsigned>(std::min<std::uint64_t>(line.done * 100 / line.total, 100));
            char head[16];
            std::snprintf(head, sizeof head, "%3u%%  ", percent);
            text += head + FormatBytes(line.done) + " of " + FormatBytes(line.total);
        } else {
            text += FormatBytes(line.done);
        }
        if (line.paused) {
            text += "  paused";
        } else {
            text += "  " + FormatBytes(static_cast<std::uint64_t>(line.rate)) + "/s";
        }
        // total > done keeps the unsigned subtraction from wrapping, and a rate of at least 1
        // avoids a division by zero.
        if (!line.paused && line.total > line.done && line.rate >= 1) {
            text += "  ETA " + FormatDuration(static_cast<std::uint64_t>((line.total - line.done) / line.rate + 0.5));
        }
    }
    // Leaves the last column free: a row that wrapped would take two lines and upset
    // DrawTerminal's count.
    if (columns > 1 && text.size() > columns - 1) text.resize(columns - 1);
    return text;
}

// Drops the oldest sample only once the next one is itself 5 seconds old, so the span still covers
// the window. With samples at 0, 1000 and 6500 ms, the first goes.
void RateMeter::Add(std::int64_t ms, std::uint64_t bytes) {
    m_samples.push_back({ms, bytes});
    while (m_samples.size() > 2 && m_samples[1].ms <= ms - kRateWindowMs) m_samples.pop_front();
}

double RateMeter::BytesPerSecond() const {
    if (m_samples.size() < 2) return 0;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    // No time elapsed, or a count that fell, gives 0 instead of a meaningless rate.
    if (last.ms <= first.ms || last.bytes < first.bytes) return 0;
    return static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(last.ms - first.ms);
}

Display::Display(DisplayMode mode, std::FILE* out, size_t columns) : m_mode(mode), m_out(out), m_columns(columns) {}

void Display::Update(const std::vector<LineView>& lines, std::int64_t nowMs, bool force) {
    if (m_mode == DisplayMode::kTerminal) {
        // force and the first draw bypass the interval; plain mode ignores force.
        if (!force && m_drawn && nowMs - m_lastDrawMs < kTerminalIntervalMs) return;
        m_drawn = true;
        m_lastDrawMs = nowMs;
        DrawTerminal(lines);
    } else if (m_mode == DisplayMode::kPlain) {
        DrawPlain(lines, nowMs);
    }
}

void Display::DrawTerminal(const std::vector<LineView>& all) {
    // The queued downloads are one line, naming the next, so that a long list does not push
    // the running ones off the screen.
    std::vector<LineView> lines;
    size_t queued = 0;
    const LineView* next = nullptr;
    for (const auto& line : all) {
        if (!line.queued) {
            lines.push_back(line);
        } else if (queued++ == 0) {
            next = &line;
        }
    }
    if (next != nullptr) {
        LineView summary;
        summary.name = std::to_string(queued) + " queued";
        summary.waiting = "next: " + next->name;
        lines.push_back(std::move(summary));
    }
    size_t nameWidth = 0;
    for (const auto& line : lines) nameWidth = std::max(nameWidth, line.name.size());
    nameWidth = std::min<size_t>(nameWidth, std::max<size_t>(m_columns / 3, 8));
    std::string frame;
    // Back to the block's first line; the user's echoed input lines sit below the block.
    const size_t up = m_drawnLines + m_echoedLines;
    if (up > 0) frame += "\x1b[" + std::to_string(up) + "A";
    for (const auto& line : lines) frame += "\r" + FormatLine(line, nameWidth, m_columns) + "\x1b[K\n";
    if (m_echoedLines > 0) frame += "\x1b[J";
    m_drawnLines = lines.size();
    m_echoedLines = 0;
    std::fputs(frame.c_str(), m_out);
    std::fflush(m_out);
}

void Display::Note(const std::string& text) {
    if (m_mode == DisplayMode::kQuiet) return;
    if (m_mode == DisplayMode::kTerminal) {
        // Over the block's first line; the next Update draws the block below the note.
        const size_t up = m_drawnLines + m_echoedLines;
        std::string frame = up > 0 ? "\x1b[" + std::to_string(up) + "A\r\x1b[J" : std::string();
        frame += text + "\n";
        // The old block is erased, so the next draw must not move up, and clearing m_drawn lets it
        // happen at once.
        m_drawnLines = 0;
        m_echoedLines = 0;
        m_drawn = false;
        std::fputs(frame.c_str(), m_out);
    } else {
        std::fprintf(m_out, "%s\n", text.c_str());
    }
    std::fflush(m_out);
}

void Display::DrawPlain(const std::vector<LineView>& lines, std::int64_t nowMs) {
    // States belong to lines by index, so the order must stay the same between calls.
    m_plain.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineView& line = lines[i];
        PlainState& state = m_plain[i];
        if (!line.begun || line.finished) continue;
        // After its first line, a download prints again only when bytes have arrived and a second
        // has passed.
        if (state.printed && (line.done == state.lastDone || nowMs - state.lastMs < kPlainIntervalMs)) continue;
        state.printed = true;
        state.lastMs = nowMs;
        state.lastDone = line.done;
        std::string text = line.name + ": " + std::to_string(line.done);
        if (line.total > 0) {
            text += " of " + std::to_string(line.total) + " bytes (" +
                    std::to_string(std::min<std::uint64_t>(line.done * 100 / line.total, 100)) + "%)";
        } else {
            text += " bytes";
        }
        if (line.paused) text += ", paused";
        std::fprintf(m_out, "%s\n", text.c_str());
    }
    std::fflush(m_out);
}

}  // namespace zrget
