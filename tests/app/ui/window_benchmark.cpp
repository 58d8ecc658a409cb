// The main window's lists on the offscreen platform: a 500-file medium listed through the whole
// stack and drawn, the rows of such a listing drawn alone (the time from the listing's arrival to
// a drawn list, to hold under 100 ms), and a PC folder of 100 000 files listed and drawn.
// Run from an optimised build: QT_QPA_PLATFORM=offscreen build/bin/tavro_window_benchmark
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/device/device_listing.h"
#include "tests/app/ui/window_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMediumFiles = 500;
constexpr int kPcFiles = 100000;

// One window on a player with a full medium and a PC folder of kPcFiles files, made in main.
ui::test::WindowFixture* shared = nullptr;

ui::test::WindowFixture& fixture() {
    return *shared;
}

std::unique_ptr<ui::test::WindowFixture> makeFixture() {
    auto made = std::make_unique<ui::test::WindowFixture>();
    made->putManyOnPlayer(kMediumFiles);
    for (int i = 0; i < kPcFiles; ++i)
        std::ofstream(made->pcFolder() / ("file" + std::to_string(i) + ".mp3")) << i;
    made->open();
    return made;
}

void BM_ListAndDrawAFullMedium(benchmark::State& state) {
    ui::MainDialog& window = fixture().window();
    for (auto _ : state) {
        window.refreshDeviceList();
        benchmark::DoNotOptimize(window.deviceList()->viewport()->grab());
    }
    state.counters["rows"] = window.deviceList()->topLevelItemCount();
}
BENCHMARK(BM_ListAndDrawAFullMedium)->Unit(benchmark::kMillisecond);

// From the entries that arrived to the drawn list: the window's part of a listing.
void BM_DrawTheRowsOfAFullMedium(benchmark::State& state) {
    ui::MainDialog& window = fixture().window();
    window.refreshDeviceList();
    const auto& entries = fixture().context().entries[device::kFlash];
    for (auto _ : state) {
        window.removeAllRows();
        for (std::size_t i = 0; i < entries.size(); ++i)
            window.insertRow(static_cast<int>(i), device::formatDeviceRow(entries[i]));
        benchmark::DoNotOptimize(window.deviceList()->viewport()->grab());
    }
    state.counters["rows"] = window.deviceList()->topLevelItemCount();
}
BENCHMARK(BM_DrawTheRowsOfAFullMedium)->Unit(benchmark::kMillisecond);

void BM_ListAPcFolderOf100000Files(benchmark::State& state) {
    ui::MainDialog& window = fixture().window();
    const std::string folder = fixture().pcFolder().string() + "/";
    for (auto _ : state) {
        // From the call to the last row in the list: a big folder's rows arrive in slices.
        QEventLoop untilListed;
        QObject::connect(&window.browser(), &ui::PcBrowser::listed, &untilListed,
                         &QEventLoop::quit);
        window.browser().listFolder(folder);
        if (window.pcList()->topLevelItemCount() < kPcFiles)
            untilListed.exec();
        benchmark::DoNotOptimize(window.pcList()->viewport()->grab());
    }
    state.counters["rows"] = window.pcList()->topLevelItemCount();
}
BENCHMARK(BM_ListAPcFolderOf100000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto made = makeFixture();
    shared = made.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
