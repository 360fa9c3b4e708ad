/*
 * Turns the text of test case files into Case values and compares what a harness observed with
 * what a case expects. LoadCaseFolder reads a folder, and ParseCase runs one Parser over each
 * text, which fills a Case line by line and then checks the sections against each other. RunsFor
 * pairs the runnable cases with their starts. After a run, NotifyFor, MatchNotify, MatchProtocol
 * and ExpectedBytes supply or compare the expected events, request heads and bytes; the two
 * matchers return an empty string for a match and otherwise a description of the difference.
 * Mistakes in a case travel as CaseError, which LoadCaseFolder collects as text.
 */
#include "case_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "reply_framing.h"

namespace zrcase {
namespace {

// Tag accepts these names and rejects others. A new name also needs a branch in Parser::Line, or
// its lines fall through to Wire.
const std::set<std::string> kSections = {"info",   "server", "reply", "client", "wire",
                                         "protocol", "notify", "disk",  "data"};
// Sections whose lines are bytes: kept as written (only a CR before the line end goes), blank
// lines included.
bool Literal(const std::string& section) { return section == "reply" || section == "protocol"; }

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7F can give.
std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Ends the parse of one case at its first mistake. Because it does not return, callers go on as if
// the tested condition held, without an else branch.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
    throw CaseError(file + ":" + std::to_string(line) + ": " + what);
}

// Counting '\r' as blank lets files with CR LF line ends parse like those with LF. A line of
// blanks gives an empty string.
std::string Trim(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Words of a line; a value may be quoted (key="a b"); "{c*N}" inside a value stands for N times c.
// The placeholders "{port}" and "{token}" stay as they are: a harness fills them in.
std::vector<std::string> Words(const std::string& line, const std::string& file, int at) {
    // The text is split first and repetitions are expanded afterwards, so blanks or quotes
    // produced by a repetition do not split a word.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char ch : line) {
        if (ch == '"') {
            // Quotes are dropped but mark a word as begun, so "" yields an empty word rather than
            // none. They may open in mid-word: key="a b" becomes the single word key=a b.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (ch == ' ' || ch == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (quoted) Fail(file, at, "unterminated quote");
    if (inWord) words.push_back(word);
    for (std::string& w : words) {
        std::size_t open, from = 0;
        while ((open = w.find('{', from)) != std::string::npos) {
            bool placeholder = false;
            for (const char* name : {"{port}", "{token}"})
                if (w.compare(open, std::strlen(name), name) == 0) {
                    // The search resumes after the placeholder; otherwise the same brace would be
                    // found again without end.
                    from = open + std::strlen(name);
                    placeholder = true;
                }
            if (placeholder) continue;
            std::size_t close = w.find('}', open);
            // The shortest form, {c*N} with one digit, has its closing brace four places after the
            // opening one. Testing that distance first also keeps the index open + 2 inside the
            // word.
            if (close == std::string::npos || close < open + 4 || w[open + 2] != '*')
                Fail(file, at, "bad repetition or placeholder in '" + w + "' (write {c*N}, {port} or {token})");
            std::string count = w.substr(open + 3, close - open - 3);
            // Six digits cap a repetition at 999999 characters and keep std::stoul within range.
            if (count.find_first_not_of("0123456789") != std::string::npos || count.size() > 6)
                Fail(file, at, "bad repetition count in '" + w + "'");
            // For x={a*3}b the brace is at 2 and the closing one at 6, so the count is "3" and the
            // word becomes x=aaab. A count of 0 removes the braces and leaves nothing.
            std::string run(std::stoul(count), w[open + 1]);
            w = w.substr(0, open) + run + w.substr(close + 1);
            // Continues behind the inserted run (at 5 in x=aaab), so a repeated '{' is taken as
            // text and not read as a new repetition.
            from = open + run.size();
        }
    }
    return words;
}

// Accepts decimal, or hexadecimal after 0x or 0X. The limit is inclusive and defaults to the
// largest 32-bit value.
std::uint64_t Number(const std::string& text, const std::string& file, int at, std::uint64_t max = 0xFFFFFFFFull) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // The digits are checked by hand because std::stoull would also take leading blanks, a sign,
    // or a number followed by other text. A bare "0x" counts as decimal here and fails on its 'x'.
    if (digits.empty() || digits.size() > 20 || digits.find_first_not_of(allowed) != std::string::npos)
        Fail(file, at, "not a number: '" + text + "'");
    std::uint64_t value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > max) Fail(file, at, "number out of range: '" + text + "'");
    return value;
}

// The cast loses nothing, since Number's default limit already keeps the value within 32 bits.
std::uint32_t Number32(const std::string& text, const std::string& file, int at) {
    return static_cast<std::uint32_t>(Number(text, file, at));
}

// Accepts B, the wildcard "...", L, D or C with a number, and P<n>/<n>. Entries that pass are
// non-empty and have at most ten digits per number, so later code can look at entry[0] and convert
// the digits without overflow.
bool ValidNotify(const std::string& entry) {
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (entry == "B" || entry == "...") return true;
    if (entry.size() < 2) return false;
    std::string rest = entry.substr(1);
    switch (entry[0]) {
        case 'L':
        case 'D':
        case 'C': return digits(rest);
        case 'P': {
            std::size_t slash = rest.find('/');
            return slash != std::string::npos && digits(rest.substr(0, slash)) && digits(rest.substr(slash + 1));
        }
        default: return false;
    }
}

// True when the query of `script` (after its '?') holds the parameter `param` ("name=value").
bool QueryHas(const std::string& script, const std::string& param) {
    std::size_t q = script.find('?');
    if (q == std::string::npos) return false;
    // Ampersands on both sides make the search match whole parameters: "?a=1&conn=close" becomes
    // "&a=1&conn=close&" and holds conn=close, while conn=closed or xconn=close does not match.
    std::string query = "&" + script.substr(q + 1) + "&";
    return query.find("&" + param + "&") != std::string::npos;
}

// Parses one case text. The members gather state across lines, so an object serves for a single
// call of Parse.
class Parser {
public:
    // std::getline removes the '\n' but leaves a '\r', which Trim or the literal branch of Parse
    // takes off later.
    Parser(std::string file, const std::string& text) : m_file(std::move(file)) {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) m_lines.push_back(raw);
    }

    // Walks the lines with the open section as its state: an empty name means outside any section.
    // Check runs last because sections may come in any order, so rules between them can be tested
    // only when all have been read.
    Case Parse() {
        m_case.name = m_file;
        std::string section;
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            m_at = static_cast<int>(i) + 1;
            std::string line = Trim(m_lines[i]);
            // Inside a literal section just its own closing tag is special. This test must precede
            // those for blanks, comments and tags, or a reply body holding '#' or "<html>" would
            // lose lines or be taken for markup.
            if (Literal(section) && line != "</" + section + ">") {
                std::string raw = m_lines[i];
                if (!raw.empty() && raw.back() == '\r') raw.pop_back();
                section == "reply" ? ReplyLine(raw) : ProtocolLine(raw);
                continue;
            }
            if (line.empty() || line[0] == '#') continue;
            if (line.front() == '<' && line.back() == '>') {
                section = Tag(line, section);
                continue;
            }
            if (section.empty()) Fail(m_file, m_at, "text outside a section: '" + line + "'");
            Line(section, line);
        }
        if (!section.empty()) Fail(m_file, m_at, "section <" + section + "> is not closed");
        Check();
        return m_case;
    }

private:
    // Returns the name of the section that is open after this line, empty after a closing tag.
    // Sections do not nest, and each may be opened once per case.
    std::string Tag(const std::string& line, const std::string& open) {
        bool closing = line.size() > 2 && line[1] == '/';
        // The length leaves out the brackets and the slash: "</reply>" has 8 characters, so 5 are
        // taken from position 2; "<reply>" has 7, so 5 are taken from position 1.
        std::string name = line.substr(closing ? 2 : 1, line.size() - (closing ? 3 : 2));
        if (!kSections.count(name)) Fail(m_file, m_at, "unknown section <" + name + ">");
        if (closing) {
            if (name != open) Fail(m_file, m_at, "</" + name + "> closes no open <" + name + ">");
            return "";
        }
        if (!open.empty()) Fail(m_file, m_at, "<" + name + "> inside <" + open + ">");
        if (!m_seen.insert(name).second) Fail(m_file, m_at, "section <" + name + "> given twice");
        // Setting the value at the opening tag tells a <reply> without lines from a case that has
        // no <reply>; Check rejects the former.
        if (name == "reply") m_case.reply = "";
        if (name == "protocol") m_case.protocol.given = true;
        return name;
    }

    // Sends one trimmed, non-blank line to the handler of its section. Such a line gives at least
    // one word, so words[0] exists below.
    void Line(const std::string& section, const std::string& line) {
        if (section == "info") {
            // Taken before Words is called, so prose may hold quotes and braces freely. Several
            // lines are joined by a space.
            m_case.info += (m_case.info.empty() ? "" : " ") + line;
            return;
        }
        std::vector<std::string> words = Words(line, m_file, m_at);
        if (section == "notify") return Notify(words);
        if (section == "disk") return Runs(words, m_case.disk, true);
        if (section == "data") return Runs(words, m_case.data, false);
        const std::string key = words[0];
        // The section is part of the remembered key, so equal field names in two sections do not
        // collide. "answer" may repeat, and the answers keep their order in the file.
        if (key != "answer" && !m_keys.insert(section + "." + key).second)
            Fail(m_file, m_at, "'" + key + "' given twice in <" + section + ">");
        if (section == "server") return Server(key, words);
        if (section == "client") return Client(key, words);
        // The remaining section here is "wire": the others are handled above, and the literal ones
        // do not reach Line.
        Wire(key, words);
    }

    // \\ \r \n \t \xNN stand for those bytes; a lone backslash at the end (where `joined` is
    // given) means no line end.
    std::string Decode(const std::string& line, bool* joined) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\') {
                out += line[i];
                continue;
            }
            if (i + 1 == line.size()) {
                // `joined` also tells the two callers apart: ReplyLine passes a flag and allows
                // the lone backslash, while ProtocolLine passes null and gets an error.
                if (!joined) Fail(m_file, m_at, "a lone backslash ends the line");
                *joined = true;
                break;
            }
            char e = line[++i];
            if (e == '\\' || e == 'r' || e == 'n' || e == 't') {
                out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
            } else if (e == 'x' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                // Takes exactly two hex digits, so \x414 is the byte 0x41 followed by the
                // character '4'. Any byte can be written this way, a zero byte included.
                out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                Fail(m_file, m_at, "unknown escape in '" + line + "' (write \\\\, \\r, \\n, \\t or \\xNN)");
            }
        }
        return out;
    }

    // Each line goes out followed by CR LF, unless it ends in a lone backslash.
    void ReplyLine(const std::string& raw) {
        bool joined = false;
        // Decoding comes before the line end is added, so a line ending in two backslashes yields
        // one backslash byte and still gets its CR LF; with a single one the next line continues
        // directly.
        std::string bytes = Decode(raw, &joined);
        m_case.reply = m_case.reply.value_or("") + bytes + (joined ? "" : "\r\n");
    }

    // Request heads, each closed by a blank line; '%' lines before the first head name the
    // headers that are placed freely or not compared; '#' lines are comments.
    void ProtocolLine(const std::string& raw) {
        Protocol& p = m_case.protocol;
        // Applies inside an open head too, so a comment neither closes the head nor becomes part
        // of it.
        if (!raw.empty() && raw[0] == '#') return;
        if (!raw.empty() && raw[0] == '%') {
            std::vector<std::string> words = Words(raw.substr(1), m_file, m_at);
            if (!p.heads.empty() || m_openHead)
                Fail(m_file, m_at, "'%" + (words.empty() ? std::string() : words[0]) + "' comes before the first request");
            if (words.size() < 2 || (words[0] != "anywhere" && words[0] != "ignore"))
                Fail(m_file, m_at, "write '%anywhere NAME...' or '%ignore NAME...', not '" + raw + "'");
            for (std::size_t i = 1; i < words.size(); ++i)
                (words[0] == "anywhere" ? p.anywhere : p.ignore).push_back(Lower(words[i]));
            return;
        }
        if (raw.empty()) {
            // A blank line ends a head, so two in a row, or one before the first head, are errors.
            // The line is not trimmed: one holding spaces counts as a line of the head.
            if (!m_openHead) Fail(m_file, m_at, "a blank line that closes no request head");
            m_openHead = false;
            return;
        }
        // The first line after a closed head starts a new one, which becomes the request line that
        // Comparable leaves in place.
        if (!m_openHead) p.heads.emplace_back();
        m_openHead = true;
        p.heads.back().push_back(Decode(raw, nullptr));
    }

    // n counts the key itself, so Arity(words, 2) asks for one value.
    void Arity(const std::vector<std::string>& words, std::size_t n) {
        if (words.size() != n) Fail(m_file, m_at, "'" + words[0] + "' takes " + std::to_string(n - 1) + " value(s)");
    }

    void Server(const std::string& key, const std::vector<std::string>& words) {
        if (key == "script") {
            Arity(words, 2);
            m_case.script = words[1];
        } else if (key == "answer") {
            m_case.answers.push_back(ParseAnswer(words));
        } else {
            Fail(m_file, m_at, "unknown field '" + key + "' in <server>");
        }
    }

    // Collects the key=value options first and applies them afterwards. For instance "answer 206
    // body=1000 length=none chunks=400,600" gives status 206, no content length and the blocks 400
    // and 600.
    Answer ParseAnswer(const std::vector<std::string>& words) {
        if (words.size() < 2) Fail(m_file, m_at, "'answer' needs a status");
        Answer a;
        a.status = static_cast<int>(Number(words[1], m_file, m_at, 999));
        std::map<std::string, std::string> options;
        for (std::size_t i = 2; i < words.size(); ++i) {
            // Splits at the first '=', so the value may contain further ones, as the query of a
            // location does.
            std::size_t eq = words[i].find('=');
            if (eq == std::string::npos) Fail(m_file, m_at, "answer option without '=': '" + words[i] + "'");
            if (!options.emplace(words[i].substr(0, eq), words[i].substr(eq + 1)).second)
                Fail(m_file, m_at, "answer option '" + words[i].substr(0, eq) + "' given twice");
        }
        // "body" first: "length" and "chunks" refine it whatever their order on the line.
        if (options.count("body")) {
            a.contentLength = Number32(options["body"], m_file, m_at);
            // A body of 0 sets the length to 0 but adds no chunk, so the list holds no empty block
            // from this option.
            if (*a.contentLength > 0) a.chunks = {*a.contentLength};
        }
        for (const auto& [k, v] : options) {
            if (k == "body") continue;
            if (k == "length") {
                if (v == "none") a.contentLength.reset();
                else a.contentLength = Number32(v, m_file, m_at);
            } else if (k == "chunks") {
                // Replaces the single block that "body" may have set. The sum of the chunks is not
                // compared with the length, so a case can describe an answer that is cut short or
                // runs over.
                a.chunks.clear();
                std::stringstream list(v);
                std::string item;
                while (std::getline(list, item, ',')) a.chunks.push_back(Number32(item, m_file, m_at));
            } else if (k == "from") {
                a.from = Number32(v, m_file, m_at);
            } else if (k == "location") {
                a.location = v;
            } else if (k == "content-range") {
                a.contentRange = v;
            } else if (k == "type") {
                a.contentType = v;
            } else if (k == "end-error") {
                a.endError = Number32(v, m_file, m_at);
            } else {
                Fail(m_file, m_at, "unknown answer option '" + k + "'");
            }
        }
        return a;
    }

    // "YYYY-MM-DD HH:MM:SS", every field in its range (a SYSTEMTIME's years).
    Since ParseSince(const std::string& date, const std::string& time) {
        // Relies on `shaped` having passed: it neither checks the length nor that the characters
        // are digits.
        auto digits = [](const std::string& text, std::size_t at, std::size_t n) {
            int value = 0;
            for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
            return value;
        };
        // In the shape, 'd' stands for one digit and other characters for themselves. The length
        // is compared first, which keeps the indexing in bounds.
        auto shaped = [](const std::string& text, const char* shape) {
            if (text.size() != std::strlen(shape)) return false;
            for (std::size_t i = 0; i < text.size(); ++i) {
                bool digit = text[i] >= '0' && text[i] <= '9';
                if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
            }
            return true;
        };
        if (!shaped(date, "dddd-dd-dd") || !shaped(time, "dd:dd:dd"))
            Fail(m_file, m_at, "'since' takes YYYY-MM-DD HH:MM:SS, not '" + date + " " + time + "'");
        Since s;
        s.year = digits(date, 0, 4);
        s.month = digits(date, 5, 2);
        s.day = digits(date, 8, 2);
        s.hour = digits(time, 0, 2);
        s.minute = digits(time, 3, 2);
        s.second = digits(time, 6, 2);
        bool leap = (s.year % 4 == 0 && s.year % 100 != 0) || s.year % 400 == 0;
        const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The month is tested before it indexes monthDays; || stops at the first true part, so
        // month 0 or 13 does not reach the table.
        if (s.year < 1601 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > monthDays[s.month - 1] ||
            s.hour > 23 || s.minute > 59 || s.second > 59)
            Fail(m_file, m_at, "'since' is no date and time: '" + date + " " + time + "'");
        // Days since 1970-01-01 (a Thursday), by the civil-calendar count.
        int y = s.year - (s.month <= 2 ? 1 : 0);
        int era = y / 400;
        int yoe = y - era * 400;
        int doy = (153 * (s.month + (s.month > 2 ? -3 : 9)) + 2) / 5 + s.day - 1;
        long days = static_cast<long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        // 0 is Sunday, hence the 4 for the Thursday at day 0. Adding 7 keeps the sum positive for
        // dates before 1970, where % gives a negative remainder. 19783 % 7 is 1, and (1 + 7 + 4) %
        // 7 is 5, a Friday.
        s.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);
        return s;
    }

    void Client(const std::string& key, const std::vector<std::string>& words) {
        if (key == "start") {
            if (words.size() < 2) Fail(m_file, m_at, "'start' needs one or more of sink-file, sink-data, window");
            for (std::size_t i = 1; i < words.size(); ++i) {
                // Left without a value on purpose of the chain below: each branch assigns it or
                // ends in Fail, so it is set before it is compared.
                Start s;
                if (words[i] == "sink-file") s = Start::SinkFile;
                else if (words[i] == "sink-data") s = Start::SinkData;
                else if (words[i] == "window") s = Start::Window;
                else Fail(m_file, m_at, "unknown start '" + words[i] + "'");
                if (std::find(m_case.starts.begin(), m_case.starts.end(), s) != m_case.starts.end())
                    Fail(m_file, m_at, "start '" + words[i] + "' given twice");
                m_case.starts.push_back(s);
            }
        } else if (key == "range") {
            Arity(words, 3);
            m_case.rangeStart = Number32(words[1], m_file, m_at);
            m_case.rangeLength = Number32(words[2], m_file, m_at);
        } else if (key == "old") {
            Arity(words, 2);
            m_case.oldBytes = Number32(words[1], m_file, m_at);
        } else if (key == "url") {
            Arity(words, 2);
            // rfind with position 0 tests for a prefix. The scheme must be in lower case; the rest
            // may hold {port} and {token}, which Words leaves untouched.
            if (words[1].rfind("http://", 0) != 0 && words[1].rfind("https://", 0) != 0)
                Fail(m_file, m_at, "'url' takes an http:// or https:// URL, not '" + words[1] + "'");
            m_case.url = words[1];
        } else if (key == "since") {
            Arity(words, 3);
            m_case.since = ParseSince(words[1], words[2]);
        } else {
            Fail(m_file, m_at, "unknown field '" + key + "' in <client>");
        }
    }

    void Wire(const std::string& key, const std::vector<std::string>& words) {
        if (key == "requests") {
            Arity(words, 2);
            m_case.requests = static_cast<int>(Number(words[1], m_file, m_at, 1000));
        } else if (key == "range-header") {
            if (words.size() < 2) Fail(m_file, m_at, "'range-header' needs a value or 'none'");
            std::string value = words[1];
            // Lets a value with blanks be written without quotes; runs of blanks between its words
            // shrink to one space.
            for (std::size_t i = 2; i < words.size(); ++i) value += " " + words[i];
            // "none" is stored as an empty string, which states that no Range header is sent and
            // differs from a case that leaves the field out.
            m_case.rangeHeader = value == "none" ? "" : value;
        } else {
            Fail(m_file, m_at, "unknown field '" + key + "' in <wire>");
        }
    }

    // Entries of several lines add up to one sequence, in file order. Check tests the order once
    // the whole text is read.
    void Notify(const std::vector<std::string>& words) {
        for (const std::string& w : words) {
            if (!ValidNotify(w)) Fail(m_file, m_at, "not a notification: '" + w + "'");
            m_case.notify.push_back(w);
        }
    }

    // Runs follow each other without gaps; a file's begin at 0, a data stream's where it begins.
    void Runs(const std::vector<std::string>& words, Bytes& bytes, bool fromZero) {
        // Set as soon as the section has a line with words, so Check can tell a section stating
        // "empty" from one that was left out.
        bytes.given = true;
        for (const std::string& w : words) {
            if (w == "absent" || w == "empty") {
                // Both words need a line of their own and no runs before them. "empty" adds no run
                // and leaves `absent` false, so it means a file that exists with no bytes.
                if (words.size() != 1 || !bytes.runs.empty() || bytes.absent) Fail(m_file, m_at, "'" + w + "' stands alone");
                bytes.absent = w == "absent";
                continue;
            }
            std::size_t open = w.find('['), comma = w.find(','), close = w.find(')');
            // The first ')' must be the last character. With this test passed, the positions used
            // below are in order and inside the word.
            if (open == std::string::npos || comma == std::string::npos || close != w.size() - 1 || comma < open)
                Fail(m_file, m_at, "not a byte run: '" + w + "' (write body[a,b), old[a,b) or zero[a,b))");
            std::string kind = w.substr(0, open);
            ByteRun run{ByteRun::Body, Number(w.substr(open + 1, comma - open - 1), m_file, m_at),
                        Number(w.substr(comma + 1, close - comma - 1), m_file, m_at)};
            if (kind == "old") run.kind = ByteRun::Old;
            else if (kind == "zero") run.kind = ByteRun::Zero;
            else if (kind != "body") Fail(m_file, m_at, "unknown byte run '" + kind + "'");
            // Ranges are half open, so a run must begin where the one before ended: body[0,100)
            // old[100,150) is accepted, body[0,100) old[101,150) is not. Since earlier runs are
            // kept in `bytes`, the rule also holds across lines.
            bool follows = bytes.runs.empty() ? (!fromZero || run.first == 0) : run.first == bytes.runs.back().end;
            if (!follows || run.end <= run.first)
                Fail(m_file, m_at, "byte runs must follow each other without gaps" + std::string(fromZero ? ", from 0" : "") +
                                       ": '" + w + "'");
            bytes.runs.push_back(run);
        }
    }

    // Tests rules that span sections and fills in values derived from them. It changes m_case, so
    // the order of the steps matters.
    void Check() {
        // These mistakes belong to no single line, so they are reported at the last one.
        m_at = static_cast<int>(m_lines.size());
        if (m_openHead) Fail(m_file, m_at, "the last request head of <protocol> has no blank line");
        if (m_case.reply) {
            // Must be tested before the script is rewritten below, since the rewritten text no
            // longer starts with '?'.
            if (!m_case.script.empty() && m_case.script[0] != '?')
                Fail(m_file, m_at, "with <reply>, 'script' gives only a query ('script ?conn=close')");
            if (m_case.reply->empty()) Fail(m_file, m_at, "an empty <reply>");
            // Bytes past the answer's end stay on a kept-alive connection; the Windows client's
            // pool hands them to the process's next request as the start of its answer.
            std::string fault = ReplyFramingFault(*m_case.reply);
            // A framing fault is accepted when both sides announce the close: the script's query
            // and the reply as ReplySaysClose reads it. One of the two alone is still an error.
            if (!fault.empty() && !(QueryHas(m_case.script, "conn=close") && ReplySaysClose(*m_case.reply)))
                Fail(m_file, m_at, "a <reply> with " + fault + " leaves bytes on a kept-alive connection: give it "
                                       "'Connection: close' and 'script ?conn=close'");
            // Names the reply by its case: with the name "short-body" and the script "?conn=close"
            // this gives "case/short-body?conn=close". Without a script the query is simply
            // missing.
            m_case.script = "case/" + m_file + m_case.script;
        } else if (m_case.script.rfind("case/", 0) == 0 || (!m_case.script.empty() && m_case.script[0] == '?')) {
            // The prefix "case/" and a bare query are reserved for cases with their own <reply>,
            // so a plain script may use neither.
            Fail(m_file, m_at, "script '" + m_case.script + "' without a <reply>");
        }
        if (m_case.protocol.given) {
            if (m_seen.count("wire")) Fail(m_file, m_at, "<protocol> states the requests: no <wire> beside it");
            // Derives what <wire> would have said, so a harness that looks only at the count and
            // the Range header can still use the case.
            m_case.requests = static_cast<int>(m_case.protocol.heads.size());
            std::set<std::string> ranges;
            for (const auto& head : m_case.protocol.heads) {
                std::string range;
                for (const std::string& line : head)
                    if (Lower(line.substr(0, 6)) == "range:") range = Trim(line.substr(6));
                // A head without a Range header adds an empty string, so it counts as different
                // from a head that has one.
                ranges.insert(range);
            }
            // The field holds one value for the whole case. When the heads differ, or there are
            // none, it stays unset and the heads themselves carry the expectation.
            if (ranges.size() == 1) m_case.rangeHeader = *ranges.begin();
        }
        if (m_case.script.empty() && m_case.answers.empty() && m_case.url.empty())
            Fail(m_file, m_at, "no <server> with a script or an answer, and no <client> url");
        if (m_case.starts.empty()) Fail(m_file, m_at, "no <client> start");
        if (m_case.notify.empty()) Fail(m_file, m_at, "no <notify>");
        if (m_case.notify.front() != "B") Fail(m_file, m_at, "notifications begin with B");
        const std::string& last = m_case.notify.back();
        if (last[0] != 'C') Fail(m_file, m_at, "notifications end with the completion C<result>");
        // Together with the tests above this fixes the frame of a sequence: B first, and a single
        // C entry, at the end.
        for (std::size_t i = 0; i + 1 < m_case.notify.size(); ++i)
            if (m_case.notify[i][0] == 'C') Fail(m_file, m_at, "a completion before the last notification");
        // Every start but sink-data saves a file, so a new Start value would count as a saving one
        // here until it is excluded.
        bool files = std::any_of(m_case.starts.begin(), m_case.starts.end(), [](Start s) { return s != Start::SinkData; });
        if (files && !m_case.disk.given) Fail(m_file, m_at, "a start with a save file needs <disk>");
        if (!files && m_case.disk.given) Fail(m_file, m_at, "<disk> without a start that saves a file");
        if (m_case.data.given && std::find(m_case.starts.begin(), m_case.starts.end(), Start::SinkData) == m_case.starts.end())
            Fail(m_file, m_at, "<data> without a sink-data start");
        if (m_case.oldBytes && !files) Fail(m_file, m_at, "'old' without a save file");
    }

    std::string m_file;
    std::vector<std::string> m_lines;
    // Number of the line being parsed, counted from 1; it goes into each error message.
    int m_at = 0;
    Case m_case;
    // Sections opened so far. Names stay in it after the closing tag, which is how a second
    // opening is noticed.
    std::set<std::string> m_seen;
    // Fields given so far, as "section.key".
    std::set<std::string> m_keys;
    bool m_openHead = false;  // a request head of <protocol> is open
};

}  // namespace

// The result becomes part of the test names built by CaseRun::TestName, so changing a string
// renames tests.
const char* StartName(Start start) {
    switch (start) {
        case Start::SinkFile: return "SinkFile";
        case Start::SinkData: return "SinkData";
        case Start::Window: return "Window";
    }
    return "?";
}

Case ParseCase(const std::string& name, const std::string& text) { return Parser(name, text).Parse(); }

// Does not stop at a bad file: each one adds an entry to `errors` while the others still load. A
// caller must therefore look at `errors` even when there are cases.
Loaded LoadCaseFolder(const std::string& folder) {
    Loaded loaded;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error argument a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".case") files.push_back(entry.path());
    if (error) loaded.errors.push_back(folder + ": cannot list: " + error.message());
    // Directory order is unspecified; sorting keeps the order of cases, and so of tests, the same
    // between runs.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::string name = path.stem().string();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Tests the input stream, which fails if the file could not be opened. An empty file sets
        // the fail state on `text` instead, so it goes on to the parser and is rejected there for
        // what it lacks.
        if (!in) {
            loaded.errors.push_back(path.string() + ": cannot read");
            continue;
        }
        try {
            // The name ends up in the script path and in the test name. Since '_' is refused,
            // names that differ stay different after TestName turns '-' into '_'.
            if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
                throw CaseError(name + ": a case file is named in lower case, digits and '-'");
            loaded.cases.push_back(ParseCase(name, text.str()));
        } catch (const CaseError& e) {
            loaded.errors.push_back(e.what());
        }
    }
    if (loaded.cases.empty() && loaded.errors.empty()) loaded.errors.push_back(folder + ": no case files");
    return loaded;
}

// The double needs an answer of its own, while the other harnesses need a script or a URL. Check
// has made sure that at least one of the three is there.
bool CanRun(const Case& c, Harness harness) {
    return harness == Harness::Double ? !c.answers.empty() : !c.script.empty() || !c.url.empty();
}

std::string Expand(const std::string& text, int port, const std::string& token) {
    std::string out;
    // Goes through the text once and does not scan what it inserts, so a token that happened to
    // contain "{port}" would stay as it is.
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, "{port}") == 0) {
            out += std::to_string(port);
            at += 6;
        } else if (text.compare(at, 7, "{token}") == 0) {
            out += token;
            at += 7;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Each harness runs only the server written for it (a case may give both). The transcripts check
// the OnData bytes against the pattern from the range start, block by block, not by <data>'s
// runs. A field that a harness cannot express belongs here, by name, so that its runs report it.
std::vector<std::string> IgnoredFields(const Case& c, Harness harness) {
    std::vector<std::string> ignored;
    if (harness != Harness::Double && !c.answers.empty()) ignored.push_back("server.answer (the double's)");
    if (harness == Harness::Transcripts && c.data.given) ignored.push_back("data (each block is checked against the pattern)");
    if (harness == Harness::Double && !c.script.empty()) ignored.push_back("server.script (the scripted server's)");
    if (harness == Harness::Double && !c.url.empty()) ignored.push_back("client.url (the double answers any URL)");
    if (harness == Harness::Double && c.reply) ignored.push_back("reply (the scripted server's)");
    if (harness == Harness::Transcripts && c.protocol.given)
        ignored.push_back("protocol's Host lines and line ends (the transcripts show headers as the server parsed them)");
    if (harness == Harness::Double && c.protocol.given)
        ignored.push_back("protocol (beyond the count of requests and their Range header)");
    return ignored;
}

// Hyphens are replaced because test names must be identifiers: "short-body" started as a window
// becomes "short_body_Window".
std::string CaseRun::TestName() const {
    std::string name = c.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_" + StartName(start);
}

// Has the signature that GoogleTest finds by argument-dependent lookup, so it must stay in the
// namespace of CaseRun. Failures then show the test name instead of raw bytes.
void PrintTo(const CaseRun& run, std::ostream* os) { *os << run.TestName(); }

// Gives one run per start, so a case with sink-file and window counts twice. Cases this harness
// cannot run are left out here without a message.
std::vector<CaseRun> RunsFor(const Loaded& loaded, Harness harness) {
    std::vector<CaseRun> runs;
    for (const Case& c : loaded.cases)
        if (CanRun(c, harness))
            for (Start s : c.starts) runs.push_back({c, s});
    return runs;
}

// A case lists one sequence for all its starts. The D entries apply to sink-data alone and are
// dropped for the rest, while "..." stays, because CheckBlocks accepts progress with or without
// data.
std::vector<std::string> NotifyFor(const Case& c, Start start) {
    std::vector<std::string> entries;
    for (const std::string& e : c.notify)
        if (start == Start::SinkData || e[0] != 'D') entries.push_back(e);
    return entries;
}

std::string JoinNotify(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) text += (text.empty() ? "" : " ") + e;
    return text;
}

namespace {

// Skips the letter in front and converts the digits that follow, so "L200000" gives 200000. For a
// P entry it would stop at the slash and return the sum.
std::uint64_t Value(const std::string& entry) { return std::stoull(entry.substr(1)); }

// Checks the blocks in actual[from, to) against "...": pairs of an optional "D<n>" and
// "P<sum>/<total>", 0 < n <= 131072, the sums growing to the total of the last "L".
std::string CheckBlocks(const std::vector<std::string>& actual, std::size_t from, std::size_t to, std::uint64_t total) {
    // Counts from zero on each call, so the blocks of one "..." must cover the whole total. With a
    // total of 200000, "D131072 P131072/200000 D68928 P200000/200000" passes: the sums grow by
    // 131072 and then 68928.
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        std::uint64_t block = 0;
        bool data = actual[i][0] == 'D';
        if (data) {
            block = Value(actual[i]);
            if (block == 0 || block > 131072) return "block of " + actual[i].substr(1) + " bytes";
            // Moves on to the P entry that must follow a D; the loop's own increment then steps
            // past the pair.
            if (++i == to) return "data without progress";
        }
        const std::string& p = actual[i];
        if (p[0] != 'P') return "'" + p + "' among the blocks";
        std::size_t slash = p.find('/');
        std::uint64_t received = std::stoull(p.substr(1, slash - 1));
        if (std::stoull(p.substr(slash + 1)) != total) return "'" + p + "' against the total " + std::to_string(total);
        // The first half rules out a repeated or shrinking sum and must come first, since the
        // unsigned subtraction in the second half would wrap around.
        if (received <= sum || received - sum > 131072) return "progress '" + p + "' after " + std::to_string(sum);
        if (data && received - sum != block) return "progress '" + p + "' does not follow its data";
        sum = received;
    }
    // A total of 0, as when no L entry or L0 came before, leaves the end unchecked, so an empty
    // stretch of blocks is then accepted. With any other total an empty stretch is a mismatch.
    if (total != 0 && sum != total) return "the blocks end at " + std::to_string(sum) + " of " + std::to_string(total);
    return "";
}

}  // namespace

// Walks both lists together, with `a` as the position in `actual`. Plain entries must be equal;
// "..." takes a stretch of D and P entries and leaves its details to CheckBlocks.
std::string MatchNotify(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::string mismatch = "expected '" + JoinNotify(expected) + "', got '" + JoinNotify(actual) + "'";
    std::size_t a = 0;
    std::uint64_t total = 0;
    for (std::size_t e = 0; e < expected.size(); ++e) {
        if (expected[e] != "...") {
            if (a == actual.size() || actual[a] != expected[e]) return mismatch;
            // The announced total is remembered for a later "...", which has no numbers of its own
            // to check the blocks against.
            if (actual[a][0] == 'L') total = Value(actual[a]);
            ++a;
            continue;
        }
        std::size_t end = a;
        // Stops at the first entry that is neither D nor P, or that equals the next expected one,
        // so that entry is left for the literal comparison.
        while (end < actual.size() && (actual[end][0] == 'D' || actual[end][0] == 'P') &&
               (e + 1 == expected.size() || actual[end] != expected[e + 1]))
            ++end;
        std::string blocks = CheckBlocks(actual, a, end, total);
        if (!blocks.empty()) return mismatch + ": " + blocks;
        a = end;
    }
    // Entries left over after the last expected one are a mismatch too.
    return a == actual.size() ? "" : mismatch;
}

namespace {

std::string HeaderName(const std::string& line) { return Lower(Trim(line.substr(0, line.find(':')))); }

// A line without a colon is no header and matches no name.
bool Named(const std::vector<std::string>& names, const std::string& line) {
    return line.find(':') != std::string::npos &&
           std::find(names.begin(), names.end(), HeaderName(line)) != names.end();
}

// A head's lines without the ignored headers, the freely placed ones sorted to its end.
std::vector<std::string> Comparable(const Protocol& p, const std::vector<std::string>& head) {
    std::vector<std::string> fixed, free;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (i > 0 && Named(p.ignore, head[i])) continue;
        (i > 0 && Named(p.anywhere, head[i]) ? free : fixed).push_back(head[i]);
    }
    // Both sides are sorted the same way, so the placement of the free headers no longer matters,
    // while their text and number still do. The other lines keep their order, which is therefore
    // compared.
    std::sort(free.begin(), free.end());
    fixed.insert(fixed.end(), free.begin(), free.end());
    return fixed;
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "\n    " + l;
    return text;
}

}  // namespace

std::string MatchProtocol(const Protocol& expected, const std::vector<std::string>& heads, int port,
                          const std::string& token) {
    // The counts must agree first, since the loop uses the same index for both lists.
    if (heads.size() != expected.heads.size())
        return std::to_string(heads.size()) + " request(s), expected " + std::to_string(expected.heads.size());
    for (std::size_t k = 0; k < heads.size(); ++k) {
        const std::string& raw = heads[k];
        // This ending also guarantees that the search for "\r\n" below succeeds for each line, so
        // `end` is a valid position.
        if (raw.size() < 4 || raw.compare(raw.size() - 4, 4, "\r\n\r\n") != 0)
            return "request " + std::to_string(k + 1) + " does not end with a blank line";
        std::vector<std::string> got;
        // Stops when just the final CR LF is left, so the closing blank line is not added to
        // `got`; the expected heads do not contain it either.
        for (std::size_t at = 0; at + 2 < raw.size();) {
            std::size_t end = raw.find("\r\n", at);
            got.push_back(raw.substr(at, end - at));
            at = end + 2;
        }
        std::vector<std::string> want;
        // Expanded here rather than at parse time, because the port and the token are known only
        // to the running harness.
        for (const std::string& line : expected.heads[k]) want.push_back(Expand(line, port, token));
        std::vector<std::string> a = Comparable(expected, got), e = Comparable(expected, want);
        if (a != e) return "request " + std::to_string(k + 1) + ": expected" + Shown(e) + "\n  got" + Shown(a);
    }
    return "";
}

// An absent file and an empty one both give an empty string, so a caller that must tell them apart
// has to look at bytes.absent.
std::string ExpectedBytes(const Bytes& bytes, unsigned char (*pattern)(std::uint64_t), char oldByte) {
    std::string out;
    for (const ByteRun& run : bytes.runs) {
        // i is the position in the whole content, not in the run: body[100,200) starts with
        // pattern(100), so a partial transfer is compared with the right part of the pattern.
        for (std::uint64_t i = run.first; i < run.end; ++i) {
            switch (run.kind) {
                case ByteRun::Body: out += static_cast<char>(pattern(i)); break;
                case ByteRun::Old: out += oldByte; break;
                case ByteRun::Zero: out += '\0'; break;
            }
        }
    }
    return out;
}

}  // namespace zrcase
