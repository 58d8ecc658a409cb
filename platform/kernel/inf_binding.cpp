#include "platform/kernel/inf_binding.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace platform::kernel {
namespace {

std::string trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    // One pair of enclosing quotes is also removed, so `  "Dev Svc" ` becomes `Dev Svc`.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> splitValues(const std::string& text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // When no comma is left, comma is npos and substr takes the rest. "a, b" gives {"a", "b"},
        // and an empty text gives one empty value, so values.front() always exists.
        values.push_back(trim(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            return values;
        start = comma + 1;
    }
}

struct InfSummary {
    std::vector<std::string> hardwareIds;  // lower case
    std::optional<std::string> service;
};

InfSummary readInf(const std::filesystem::path& path) {
    InfSummary summary;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A ';' starts a comment wherever it stands, inside quotes too.
        if (const auto comment = line.find(';'); comment != std::string::npos)
            line.erase(comment);
        line = trim(line);
        const auto equals = line.find('=');
        // Section headers and lines without '=' are skipped. A file that cannot be opened yields
        // an empty summary.
        if (line.empty() || line.front() == '[' || equals == std::string::npos)
            continue;
        const std::string key = lower(trim(line.substr(0, equals)));
        const auto values = splitValues(line.substr(equals + 1));
        if (key == "addservice") {
            // Only the first AddService with a non-empty first value counts; later ones are
            // ignored.
            if (!summary.service && !values.front().empty())
                summary.service = values.front();
            continue;
        }
        for (const auto& value : values)
            if (lower(value).rfind("usb\\", 0) == 0)
                summary.hardwareIds.push_back(lower(value));
    }
    return summary;
}

}  // namespace

std::optional<std::string> serviceForHardwareId(const std::filesystem::path& infDirectory,
                                                const std::string& hardwareId) {
    std::error_code error;
    std::vector<std::filesystem::path> infs;
    // An unreadable directory sets error and yields no entries, so the result is nullopt rather
    // than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(infDirectory, error))
        if (entry.is_regular_file() && lower(entry.path().extension().string()) == ".inf")
            infs.push_back(entry.path());
    // Sorting makes the winner independent of the order in which the directory lists its files.
    std::sort(infs.begin(), infs.end());
    const std::string wanted = lower(hardwareId);
    for (const auto& path : infs) {
        const InfSummary summary = readInf(path);
        if (summary.service && std::find(summary.hardwareIds.begin(), summary.hardwareIds.end(),
                                         wanted) != summary.hardwareIds.end())
            return summary.service;
    }
    return std::nullopt;
}

}  // namespace platform::kernel
