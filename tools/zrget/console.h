// The terminal and process facilities zrget needs beyond the library: the command line in
// UTF-8, terminal detection, Ctrl-C, reading "p" lines without blocking, and sleeping.
// One implementation file per platform (console_posix.cpp, console_windows.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zrget::console {

// The arguments after the program name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Binary standard output, UTF-8 terminal output, no death by a closed pipe.
void Prepare();

bool StderrIsTerminal();
bool StdoutIsTerminal();
bool StdinIsTerminal();
size_t TerminalColumns();  // of standard error; 80 when unknown

// After WatchInterrupt, Ctrl-C (and on POSIX SIGTERM and SIGHUP) sets the flag that Interrupted
// reads; a second one ends the process as usual. InterruptSignal: the signal's number (SIGINT's
// for Ctrl-C on Windows), 0 before any.
void WatchInterrupt();
bool Interrupted();
int InterruptSignal();

// A complete line typed on standard input, if one is waiting; never blocks.
std::optional<std::string> PollLine();

void SleepMs(unsigned ms);

// This process's environment (UTF-8 names and values), as the library reads it.
bool HasEnvironment(const std::string& name);
void SetEnvironment(const std::string& name, const std::string& value);

// Renames from to to, replacing a file that is there. Returns false with error set.
bool MoveReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace zrget::console
