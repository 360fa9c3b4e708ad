#include "console.h"

#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "zr_text.h"

namespace zrget::console {
namespace {

std::atomic<bool> g_interrupted{false};
std::string g_typed;

// Runs on a thread of its own; the first Ctrl-C is ours, a second one ends the process.
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // exchange returns the earlier value: the first event finds false and is reported as handled,
    // the next finds true and falls through to the default handler, which ends the process.
    return g_interrupted.exchange(true) ? FALSE : TRUE;
}

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, so a redirected stream does not count as a
    // terminal.
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(zrtext::ToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

void Prepare() {
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode)) SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both window edges are inclusive, hence the 1: columns 0 to 119 make a width of 120.
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return static_cast<size_t>(width);
    }
    return 80;
}

void WatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return g_interrupted.load(); }
int InterruptSignal() { return g_interrupted.load() ? 2 : 0; }  // SIGINT's number, as the C runtime has it

// Keys are read one at a time without echo; Enter completes the line.
std::optional<std::string> PollLine() {
    while (_kbhit()) {
        const wint_t key = _getwch();
        if (key == L'\r') {
            std::string line;
            // The swap also leaves g_typed empty for the next line.
            line.swap(g_typed);
            return line;
        }
        if (key >= 32 && key < 127) g_typed.push_back(static_cast<char>(key));
    }
    return std::nullopt;
}

void SleepMs(unsigned ms) { Sleep(ms); }

// The process's own block, which GetEnvironmentVariableW reads (not the C runtime's copy).
bool HasEnvironment(const std::string& name) {
    return GetEnvironmentVariableW(zrtext::FromUtf8(name).c_str(), nullptr, 0) != 0;
}

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(zrtext::FromUtf8(name).c_str(), zrtext::FromUtf8(value).c_str());
}

bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = "system error " + std::to_string(GetLastError());
    return false;
}

}  // namespace zrget::console
