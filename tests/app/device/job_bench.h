// The jobs as the window runs them, for benchmarks: one TransferContext, a listing view that draws
// nothing and the message boxes recorded; rounds of a 64 MiB upload and of a download of two
// files of 65535 sectors (the write command counts 16-bit sectors).
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/device/device_listing.h"
#include "app/device/job_runner.h"
#include "app/device/jobs.h"
#include "platform/user/message_box.h"

namespace tests {

inline constexpr std::size_t kBenchUploadBytes = 64u << 20;
inline constexpr std::size_t kBenchDownloadFileBytes = 0xFFFFu * device::kSectorBytes;
inline constexpr int kBenchDownloadFiles = 2;
// The command byte of the flash.
inline constexpr std::uint8_t kBenchFlashCode = 9;

class JobBench {
public:
    // The folder of the PC's files, created here.
    void usePcFolder(std::filesystem::path folder) {
        pc_ = std::move(folder);
        std::filesystem::create_directories(pc_);
    }

    static std::string downName(int file) { return "down" + std::to_string(file) + ".bin"; }
    std::filesystem::path pc(const std::string& name) const { return pc_ / name; }

    void list() { device::refreshDeviceList(context_, view_); }
    // The listed position of a name on the flash, 1-based; 0 when it is not listed.
    int position(const std::string& name) const {
        for (int p = 0; p < context_.listedCount[device::kFlash]; ++p)
            if (device::formatDeviceRow(
                    context_.entries[device::kFlash][static_cast<std::size_t>(p)])
                    .name == name)
                return p + 1;
        return 0;
    }
    void runJob() {
        device::JobRunner runner(context_);
        runner.start();
        runner.runUntilClosed();
    }
    void upload(const std::string& listedName, const std::filesystem::path& target) {
        context_.pcFilePath = target.string();
        context_.proceed = 1;
        context_.replaceConfirmed = 0;
        context_.uploadItem = position(listedName);
        context_.mediumCode = kBenchFlashCode;
        context_.jobMedium = device::kFlash;
        context_.jobKind = device::JobKind::upload;
        context_.jobRunning = 1;
        runJob();
    }
    void download(const std::filesystem::path& source) {
        context_.pcFilePath = source.string();
        context_.convertOnTransfer = 0;
        context_.mediumCode = kBenchFlashCode;
        context_.jobKind = device::JobKind::download;
        context_.jobRunning = 1;
        runJob();
    }
    void deleteFile(const std::string& name) {
        context_.jobKind = device::JobKind::deleteFile;
        context_.deleteItem = position(name);
        context_.jobRunning = 1;
        runJob();
        list();
    }

    // Rounds of uploading the listed file into a new PC file each: replacing the last round's
    // copy would add the file system's cost of freeing 64 MiB.
    void uploadRounds(benchmark::State& state, const std::string& listedName) {
        std::error_code error;
        for (auto _ : state) {
            state.PauseTiming();
            std::filesystem::remove(pc("up.copy"), error);
            state.ResumeTiming();
            upload(listedName, pc("up.copy"));
        }
        if (std::filesystem::file_size(pc("up.copy"), error) != kBenchUploadBytes)
            state.SkipWithError("the upload did not arrive whole");
        std::filesystem::remove(pc("up.copy"), error);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchUploadBytes));
    }

    // Rounds of sending the PC's down files by sendAll; the files are deleted between rounds.
    template <typename SendAll>
    void downloadRounds(benchmark::State& state, SendAll sendAll) {
        for (auto _ : state) {
            sendAll();
            state.PauseTiming();
            list();
            for (int f = 0; f < kBenchDownloadFiles; ++f) {
                if (position(downName(f)) == 0)
                    state.SkipWithError("a download did not arrive");
                deleteFile(downName(f));
            }
            state.ResumeTiming();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBenchDownloadFiles *
                                                          kBenchDownloadFileBytes));
    }
    void downloadRounds(benchmark::State& state) {
        downloadRounds(state, [this] {
            for (int f = 0; f < kBenchDownloadFiles; ++f)
                download(pc(downName(f)));
        });
    }

private:
    class NullView : public device::DeviceListView {
    public:
        void removeAllRows() override {}
        void insertRow(int, const device::DeviceRow&) override {}
        void setListColour(std::uint32_t) override {}
        void setStatusText(const std::string&) override {}
    };

    std::filesystem::path pc_;
    device::TransferContext context_;
    NullView view_;
    platform::user::MessageBoxRecorder boxes_;
};

}  // namespace tests
