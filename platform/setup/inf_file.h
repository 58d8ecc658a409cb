// A setup information file (INF): sections of lines "key = value, value, ..." (or lines of values
// alone), ";" starting a comment outside quotes, "%name%" tokens replaced from [Strings]. It tells
// which service driver a hardware id gets: [Manufacturer] names the models sections, a model line
// lists an install section and hardware ids, and the install section's ".Services" section adds
// the service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::setup {

struct InfLine {
    std::string key;  // empty for a line without "="
    std::vector<std::string> values;
    bool operator==(const InfLine&) const = default;
};

struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
    bool operator==(const InfSection&) const = default;
};

class InfFile {
public:
    static InfFile parse(std::string_view text);
    // Nothing when the file is absent or cannot be read.
    static std::optional<InfFile> load(const std::filesystem::path& path);

    // The compiled form kept beside an installed INF (its .pnf): the sections as parsed, with the
    // path the INF was installed from. Reading it back gives the same sections and path.
    std::vector<std::uint8_t> compile(std::string_view originalPath) const;
    // Nothing when the bytes are not a compiled INF.
    static std::optional<InfFile> loadCompiled(std::span<const std::uint8_t> bytes,
                                               std::string* originalPath = nullptr);

    // A section by name without regard to case; null when absent. Repeated sections are merged.
    const InfSection* section(std::string_view name) const;
    const std::vector<InfSection>& sections() const { return sections_; }
    // [Version] has a Signature.
    bool hasSignature() const;

    // Every hardware id that a models section lists, as written.
    std::vector<std::string> hardwareIds() const;
    // The service that the install section of the model with this hardware id (compared without
    // regard to case) adds; nothing when the INF does not list the id or adds no service for it.
    std::optional<std::string> serviceFor(std::string_view hardwareId) const;

private:
    std::vector<std::string> modelsSections() const;

    std::vector<InfSection> sections_;
};

// The service for a hardware id from the first INF (in name order) of the folder that has one.
std::optional<std::string> serviceForHardwareId(const std::filesystem::path& infDirectory,
                                                std::string_view hardwareId);

}  // namespace platform::setup
