// The upload's PC file written on a thread of its own: pieces arrive whole and in order, and a
// failed write is reported and leaves no file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "app/device/piece_writer.h"
#include "common/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace device {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 65536;

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes size bytes of a counting pattern in pieces of at most kPiece; false when the writer
// reported a failure before or at the end.
bool writeInPieces(common::AtomicFile& file, std::size_t size, PieceWriter::Written written = {}) {
    PieceWriter writer(file, kPiece, std::move(written));
    std::uint8_t next = 0;
    for (std::size_t done = 0; done < size;) {
        if (!writer.good())
            return false;
        const std::size_t bytes = std::min(kPiece, size - done);
        auto buffer = writer.nextBuffer();
        EXPECT_EQ(buffer.size(), kPiece);
        for (std::size_t i = 0; i < bytes; ++i)
            buffer[i] = next++;
        writer.queue(bytes);
        done += bytes;
    }
    return writer.finish();
}

std::vector<std::uint8_t> countingPattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

class PieceWriterTest : public ::testing::Test {
protected:
    tests::TempFolder temp{"tavro-piece-writer"};
    fs::path target = temp.path() / "upload.bin";
};

TEST_F(PieceWriterTest, PiecesArriveWholeAndInOrder) {
    // Nothing; a short piece; more pieces than buffers with a short last one; past the size at
    // which the file starts on its way to the disk.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1000}, 40 * kPiece + 511, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        fs::remove(target);
        common::AtomicFile file(target);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(writeInPieces(file, size));
        ASSERT_TRUE(file.commit(common::AtomicFile::Replace::no));
        EXPECT_EQ(readAll(target), countingPattern(size));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST_F(PieceWriterTest, ReportsEachPieceOnceItCanBeReadUnderTheContentsName) {
    const std::size_t size = 3 * kPiece + 1000;
    common::AtomicFile file(target);
    ASSERT_TRUE(file.valid());
    const std::string content = file.writablePath();
    const auto expected = countingPattern(size);
    std::vector<std::uint64_t> totals;
    bool readable = true;
    ASSERT_TRUE(writeInPieces(file, size, [&](std::uint64_t total) {
        totals.push_back(total);
        const auto seen = readAll(content);
        readable = readable && seen.size() == total &&
                   std::equal(seen.begin(), seen.end(), expected.begin());
    }));
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{kPiece, 2 * kPiece, 3 * kPiece, size}));
    EXPECT_TRUE(readable);
}

// Limits the size of the files this process writes, as a full disk would, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(PieceWriterTest, AFailedWriteIsReportedAndTheFileIsNotKept) {
    {
        common::AtomicFile file(target);
        ASSERT_TRUE(file.valid());
        const FileSizeLimit limit(3 * kPiece + 100);
        EXPECT_FALSE(writeInPieces(file, 40 * kPiece));
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace device
