// A "progress.dll" for benchmarks: its three functions do nothing, so that a job's own work is
// what is measured.
#pragma once

#include <array>
#include <cstdint>

#include "codec/progress_contract.h"
#include "platform/user/modules.h"

namespace transform::bench {

inline void ignoreText(const char*) {}
inline void ignorePosition(std::int32_t) {}

inline const std::array<platform::user::ModuleExport, 3> kSilentProgress{{
    {progress::kShowProgress, reinterpret_cast<FARPROC>(&ignoreText)},
    {progress::kShowProgressSetPos, reinterpret_cast<FARPROC>(&ignorePosition)},
    {progress::kCloseProgress, reinterpret_cast<FARPROC>(&ignoreText)},
}};

}  // namespace transform::bench
