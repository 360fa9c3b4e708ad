#include "input_list.h"

#include <optional>

#include "url_name.h"
#include "zr_text.h"

namespace zrget {
namespace {

// Splits a line into words; nullopt when a quote is left open.
std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            // The quote itself is dropped, so a"b c"d becomes the one word ab cd. Setting inWord
            // makes a bare "" count as an empty word instead of no word.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            // The move leaves word in an unspecified state; clear makes it usable again.
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The line's options after its URL; returns an error text, empty on success.
std::string ParseLineOptions(const std::vector<std::string>& words, Target& target) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string name = word;
        std::string value;
        bool hasValue = false;
        if (word.starts_with("--")) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) {
                name = word.substr(0, eq);
                value = word.substr(eq + 1);
                hasValue = true;
            }
        } else if (word.starts_with("-o") && word.size() > 2) {
            name = "-o";
            value = word.substr(2);
            hasValue = true;
        }
        const bool output = name == "-o" || name == "--output";
        if (!output && name != "--checksum") return "unknown option '" + word + "' (a line takes -o NAME and --checksum TYPE=HEX)";
        if (!hasValue) {
            if (i + 1 >= words.size()) return "option '" + name + "' needs a value";
            // Taking the next word here also moves the loop past it, so a value that begins with a
            // dash is not read as an option.
            value = words[++i];
        }
        if (output) {
            if (value.empty()) return "option '" + name + "' needs a value";
            target.output = value;
        } else {
            target.checksum = ParseChecksum(value);
            if (!target.checksum) return "bad checksum '" + value + "' (sha-256=HEX or sha-1=HEX)";
        }
    }
    return {};
}

}  // namespace

InputList ParseInputList(std::string_view text, const std::string& name) {
    InputList list;
    size_t number = 0;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string origin = name + ":" + std::to_string(number);
        const auto words = SplitWords(line);
        if (!words) {
            list.errors.push_back(origin + ": a quote is not closed");
            continue;
        }
        if (words->empty() || (*words)[0].starts_with("#")) continue;
        Target target;
        target.url = (*words)[0];
        target.origin = origin;
        std::string error;
        if (!IsHttpUrl(target.url)) {
            error = "not an http:// URL: '" + std::string(zrtext::Trim(line, " \t")) + "'";
        } else {
            error = ParseLineOptions(*words, target);
        }
        if (!error.empty()) {
            list.errors.push_back(origin + ": " + error);
            continue;
        }
        list.targets.push_back(std::move(target));
    }
    return list;
}

}  // namespace zrget
