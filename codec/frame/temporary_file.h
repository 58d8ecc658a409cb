// The temporary file of an encoder job: the 8000 Hz copy of an input that had to be resampled,
// named after the input with "tmp.tmp" appended to its base name (/rec/talk.wav ->
// /rec/talktmp.tmp). The job owns it: it is created only under a name that no file holds yet and
// deleted when the owner goes, whatever the outcome.
#pragma once

#include <optional>
#include <string>

namespace transform {

// The name the rule gives: directory and base name of the input, then "tmp.tmp".
std::string TemporaryPathFor(const std::string& inputPath);

class TemporaryFile {
public:
    // Creates an empty file under the rule's name or, when a file already holds that name, under
    // the first free one of "<base>-2tmp.tmp", "<base>-3tmp.tmp", ... Shows why and returns
    // nothing when no file can be created.
    static std::optional<TemporaryFile> Create(const std::string& inputPath);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::string& path() const { return path_; }

private:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}

    std::string path_;  // empty once moved from
};

}  // namespace transform
