// Case files: one download scenario per file under tests/cases, written once and run by every
// harness that can express it. The format and what each harness does with each field are in
// tests/cases/README.md. A file that does not parse is an error that fails the harness's
// suite; nothing in a case file is skipped silently.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zrcase {

// What a malformed case file raises: "<file>:<line>: <what>".
class CaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's way of starting the download.
enum class Start { SinkFile, SinkData, Window };
const char* StartName(Start start);

// One answer of the internet-client double (one per request; the last repeats).
struct Answer {
    int status = 200;
    std::optional<std::uint32_t> contentLength;
    std::vector<std::uint32_t> chunks;  // sizes of the successive non-empty reads
    std::uint32_t from = 0;             // resource offset of the body's first byte
    std::optional<std::string> location;
    std::optional<std::string> contentRange;
    std::optional<std::string> contentType;
    std::uint32_t endError = 0;  // non-zero: the read after the chunks fails with this error
};

// A run of expected bytes [first, end): the resource's pattern at its own offsets, the bytes the
// save file held before the start, or zeros (a gap the file grew over).
struct ByteRun {
    enum Kind { Body, Old, Zero } kind;
    std::uint64_t first;
    std::uint64_t end;
};

// Expected bytes of the save file or of the OnData stream.
struct Bytes {
    bool given = false;   // the section is present
    bool absent = false;  // no file at all
    std::vector<ByteRun> runs;  // contiguous (a file's from 0); empty and not absent: zero bytes
};

// A date and time in UTC, as the client hands it over for If-Modified-Since.
struct Since {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 0 Sunday … 6 Saturday, worked out from the date
};

// <protocol>: the request heads the scripted server received, in order, each as its lines (the
// request line and the header lines, without CR LF); {port} and {token} stay as written.
struct Protocol {
    bool given = false;
    std::vector<std::vector<std::string>> heads;
    // Header names (lower case) whose lines may stand anywhere among a head's header lines:
    // still exactly the lines given, the others in their order. The builds differ in Host's place.
    std::vector<std::string> anywhere;
    // Header names (lower case) whose lines are not compared at all.
    std::vector<std::string> ignore;
};

struct Case {
    std::string name;  // the file's name
    std::string info;  // what the scenario shows, one line or more

    // <server>: the same behaviour for two kinds of server.
    std::string script;           // the scripted test server: path and query after /t/<token>/,
                                  // "{port}" standing for the server's port
    std::vector<Answer> answers;  // the internet-client double
    // <reply>: the scripted server's whole answer as literal bytes ({port} and {token} as
    // written), sent in one write to every request of the path "case/<name>"; the script is
    // that path, plus what the <server> script adds as a query.
    std::optional<std::string> reply;

    // <client>
    std::vector<Start> starts;  // each is one run of the scenario
    // The URL to start, in place of the script's on the test server; "{port}" is the test
    // server's port, "{token}" the run's token (its requests are logged under it).
    std::string url;
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeLength = 0;
    std::uint32_t oldBytes = 0;  // bytes the save file holds before the start (0: no file)
    std::optional<Since> since;  // the start asks for the resource only if modified after this

    // <wire>, or worked out from <protocol>: its number of heads, and the Range header when all
    // heads carry the same one.
    std::optional<int> requests;            // requests the server answered
    std::optional<std::string> rangeHeader;  // the Range header of every request; "" when absent
    Protocol protocol;

    // <notify>, in the notation "B L10 P0/10 D10 P10/10 C0"; "..." stands for the body's blocks
    // however the reads split them (pairs "D<n> P<sum>/<total>", the sums reaching the total).
    // D entries reach only a sink without a save file; the other starts expect the same list
    // without them.
    std::vector<std::string> notify;

    Bytes disk;  // <disk>: the save file afterwards
    Bytes data;  // <data>: the bytes handed to OnData
};

// Parses the text of one case file; `name` names it in errors. Throws CaseError.
Case ParseCase(const std::string& name, const std::string& text);

struct Loaded {
    std::vector<Case> cases;
    std::vector<std::string> errors;  // one per file that did not parse, or for an empty folder
};
// Every "*.case" file of the folder, in name order.
Loaded LoadCaseFolder(const std::string& folder);

// The fields a harness can express. A case whose server the harness cannot express is not run
// by it; the other fields it cannot express are ignored, and IgnoredFields names them.
enum class Harness {
    ScriptedServer,  // the real library against the scripted test server
    Double,          // the library against the internet-client double
    Transcripts,     // both builds' scenario client against the scripted server, compared
};
bool CanRun(const Case& c, Harness harness);
// `text` with "{port}" and "{token}" filled in.
std::string Expand(const std::string& text, int port, const std::string& token);
std::vector<std::string> IgnoredFields(const Case& c, Harness harness);
// The cases of `loaded` that the harness runs, each once per start: (case, start) pairs.
struct CaseRun {
    Case c;
    Start start;
    std::string TestName() const;  // the file name and the start, as a test name
};
void PrintTo(const CaseRun& run, std::ostream* os);
std::vector<CaseRun> RunsFor(const Loaded& loaded, Harness harness);

// The expected notifications for one start (D entries dropped where no data is handed over).
std::vector<std::string> NotifyFor(const Case& c, Start start);
// "" when `actual` matches `expected` (with "..." as described above), else what differs.
std::string MatchNotify(const std::vector<std::string>& expected, const std::vector<std::string>& actual);
std::string JoinNotify(const std::vector<std::string>& entries);

// "" when the request heads the server received (each as it arrived, its blank line included)
// match the protocol with {port} and {token} filled in, else the first difference.
std::string MatchProtocol(const Protocol& expected, const std::vector<std::string>& heads, int port,
                          const std::string& token);

// The bytes that `bytes` describes: `pattern(i)` for body bytes, `oldByte` for old ones.
std::string ExpectedBytes(const Bytes& bytes, unsigned char (*pattern)(std::uint64_t), char oldByte);

}  // namespace zrcase
