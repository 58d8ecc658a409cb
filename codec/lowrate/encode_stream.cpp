// The encoding loop of a TOLV480/TOLV720 job: biased samples in, 18-byte frames out.
#include "codec/lowrate/encoder.h"
#include "codec/lowrate/lowrate_jobs.h"

#include <memory>

namespace lowrate {

bool encodeStream(const SampleReader& read, std::FILE* out, Mode mode, const ProgressTick& tick,
                  const DiagnosticSink& diagnostic) {
    const auto state = std::make_unique<EncoderState>();
    state->shared.diagnostic = diagnostic;
    const auto write = [out](std::span<const std::uint8_t> frame) {
        std::fwrite(frame.data(), 1, frame.size(), out);
    };
    return encodeJob(*state, mode, read, write, tick);
}

}  // namespace lowrate
