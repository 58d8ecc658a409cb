// libTransform.so as the main program uses it: loaded by name for each conversion, one export
// looked up and called, unloaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "progress/scripted_progress.h"
#include "tests/codec/frame/test_files.h"
#include "tests/support/source_tree.h"

namespace transform {
namespace {

using testing::ScratchDir;
using ConversionEntry = int (*)(const char*, const char*);

// Each call loads the library, looks up one export, calls it and frees the library again, so no
// module stays loaded between conversions. A missing library or export records a non-fatal failure
// and yields -1, which the callers' checks for 1 then reject.
int callCodec(const char* exportName, const std::string& in, const std::string& out) {
    const HMODULE library = LoadLibraryA("Transform.dll");
    EXPECT_NE(library, nullptr);
    if (library == nullptr)
        return -1;
    const auto entry = procAs<ConversionEntry>(GetProcAddress(library, exportName));
    EXPECT_NE(entry, nullptr) << exportName;
    // A null entry is never called; -1 stands in for its result.
    const int result = entry ? entry(in.c_str(), out.c_str()) : -1;
    // Reached on every path once the library is loaded, which the final loadedModuleCount check of
    // zero depends on.
    FreeLibrary(library);
    return result;
}

TEST(TransformLibrary, ExportsOnlyItsEntryPoints) {
    const std::string library = tests::binaryDir().string() + "/lib/libTransform.so";
    // nm lists only the symbols the library defines for dynamic linking, and awk keeps the third
    // column, the symbol name, one per line.
    const testing::CommandResult symbols =
        testing::runCommand("nm -D --defined-only '" + library + "' | awk '{print $3}'");
    ASSERT_EQ(symbols.exitCode, 0);
    std::istringstream names(symbols.output);
    std::vector<std::string> exported;
    for (std::string name; std::getline(names, name);)
        exported.push_back(name);
    // Both entry points must be present, and every other defined symbol must carry one of their
    // two prefixes.
    EXPECT_NE(std::ranges::find(exported, "ENTOLV3200"), exported.end());
    EXPECT_NE(std::ranges::find(exported, "DETOLV3200"), exported.end());
    for (const std::string& name : exported)
        EXPECT_TRUE(name.starts_with("ENTOLV") || name.starts_with("DETOLV")) << name;
}

TEST(TransformLibrary, ConvertsThroughTheLoadedLibraryJobAfterJob) {
    ScratchDir dir;
    testing::writeFile(dir.path("in.wav"),
                       testing::makeWav({.rate = 11025}, testing::tone(400, 9000, 11025, 11025)));
    progress::ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    // The second round reloads the library and repeats the same jobs, so state carried over from
    // the first job would show up as a difference between the rounds.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(callCodec("ENTOLV3200", dir.path("in.wav"), dir.path("in.rec")), 1);
        ASSERT_EQ(callCodec("DETOLV3200", dir.path("in.rec"), dir.path("out.wav")), 1);
        // The decoded file holds two samples per encoded byte: a 5000-byte in.rec must decode to
        // 10000 samples.
        EXPECT_EQ(testing::soxInfo(dir.path("out.wav")).samples,
                  2 * static_cast<long>(std::filesystem::file_size(dir.path("in.rec"))));
    }
    // Neither round may raise a message box.
    EXPECT_TRUE(boxes.texts().empty());
    // Each job starts with fresh progress counters: both encodes report the same positions,
    // from the first sample pair on, about once per percent.
    std::vector<std::vector<std::int32_t>> encodes;
    for (const auto& display : progress.displays())
        if (display.title == "TOLV3200 Encoding ...")
            encodes.push_back(display.positions);
    // One encoding display per round, no more.
    ASSERT_EQ(encodes.size(), 2u);
    EXPECT_EQ(encodes[0], encodes[1]);
    EXPECT_LE(encodes[0].front(), 1);
    EXPECT_GE(encodes[0].back(), 99);
    EXPECT_LE(encodes[0].size(), 101u);
    EXPECT_TRUE(std::ranges::is_sorted(encodes[0]));
    EXPECT_EQ(platform::user::loadedModuleCount(), 0);
}

}  // namespace
}  // namespace transform
