/*
 * Estimates one open-loop pitch lag per half-frame from the weighted speech. openLoopPitch saves
 * the frame's last 141 samples, block-scales the buffer and calls halfFrameLag on two windows,
 * each a half-frame with the 141 samples before it; then it writes the saved samples back as the
 * next frame's history. halfFrameLag keeps the lag with the largest X²/E in each of four lag
 * ranges, then chooses among the range winners from the longest range down.
 */
#include "codec/lowrate/open_loop_pitch.h"

#include <algorithm>

namespace lowrate {

namespace {

constexpr Word16 kShortLagFavour = 24576;  // 0.75 in Q15

// X²/E of one lag as a normalised fraction num/den scaled by 2^-exp.
struct Candidate {
    Word16 num = 1;
    Word16 den = 32767;
    int exp = 30;
    int lag = 0;
};

struct LagRange {
    int first;
    int last;
};
constexpr std::array<LagRange, 4> kRanges = {{{13, 25}, {26, 51}, {52, 103}, {104, 140}}};

bool better(const Candidate& candidate, const Candidate& best) {
    // A smaller exponent scales the fraction down less, so it wins; with equal exponents num/den
    // is compared by cross-multiplying.
    if (candidate.exp != best.exp) {
        return candidate.exp < best.exp;
    }
    return fx_sub32(fx_mul(best.den, candidate.num), fx_mul(best.num, candidate.den)) > 0;
}

}  // namespace

std::span<Word16> openLoopFrame(OpenLoopPitchState& state, std::size_t subframeLength) {
    return std::span(state.buffer).subspan(kOpenLoopHistory, kSubframesPerFrame * subframeLength);
}

int halfFrameLag(std::span<const Word16> x) {
    const std::size_t N = x.size() - kOpenLoopHistory;
    // sample(i) is x[i] of the half-frame, i from -141.
    const auto sample = [&](std::ptrdiff_t i) {
        return x[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kOpenLoopHistory) + i)];
    };
    const std::span<const Word16> current = x.subspan(kOpenLoopHistory, N);

    // Energy of the samples lagged by 12. Each step below slides it one lag further, adding
    // sample(-T) and dropping sample(N-T), so it covers samples -T..N-T-1; the ranges are
    // contiguous, so it carries from one range into the next.
    const std::span<const Word16> firstDelayed = x.subspan(kOpenLoopHistory - 12, N);
    Word32 energy = fx_dot(firstDelayed, firstDelayed);
    const auto signedN = static_cast<std::ptrdiff_t>(N);

    std::array<Candidate, kRanges.size()> bests{};
    for (std::size_t r = 0; r < kRanges.size(); ++r) {
        Candidate best;
        for (int T = kRanges[r].first; T <= kRanges[r].last; ++T) {
            const Word16 entering = sample(-T);
            const Word16 leaving = sample(signedN - T);
            energy =
                fx_sub32(fx_add32(energy, fx_mul(entering, entering)), fx_mul(leaving, leaving));
            const int e = fx_norm32(energy);
            const Word16 den = fx_high16(fx_shl32(energy, e));

            const Word32 X =
                fx_dot(current, x.subspan(kOpenLoopHistory - static_cast<std::size_t>(T), N));
            if (X <= 0) {
                continue;
            }
            const int ex = fx_norm32(X);
            const Word16 xn = fx_high16(fx_shl32(X, ex));
            const Word32 X2 = fx_mul(xn, xn);
            const int e2 = fx_norm16(fx_high16(X2)).exponent;
            Candidate candidate{fx_high16(fx_shl32(X2, e2)), den, e2 + 2 * ex - e, T};
            // Keeps num below den; halving num and lowering exp by one leaves num/den·2^-exp
            // unchanged.
            if (candidate.num >= candidate.den) {
                candidate.num = static_cast<Word16>(candidate.num >> 1);
                candidate.exp -= 1;
            }
            if (better(candidate, best)) {
                best = candidate;
            }
        }
        bests[r] = best;
    }

    const Candidate& longest = bests[3];
    Word16 v =
        fx_div(fx_shr32_mod32(fx_mul(longest.num, kShortLagFavour), longest.exp), longest.den);
    int choice = longest.lag;
    // Example: winners valued 0.4 (longest), 0.32, 0.2 and 0.25 give v = 0.3; 0.32 ≥ 0.3 is chosen
    // and v becomes 0.24; 0.2 is passed over; 0.25 ≥ 0.24 is chosen. Ties go to the shorter lag.
    for (int r = 2; r >= 0; --r) {
        const Candidate& c = bests[static_cast<std::size_t>(r)];
        const Word16 t = fx_div(fx_shr32_mod32(fx_shl16(c.num, 16), c.exp), c.den);
        if (t >= v) {
            choice = c.lag;
            if (r > 0) {
                v = fx_mul_q15(t, kShortLagFavour);
            }
        }
    }
    return choice;
}

void openLoopPitch(OpenLoopPitchState& state, std::size_t subframeLength) {
    const std::size_t total = kOpenLoopHistory + kSubframesPerFrame * subframeLength;
    const std::span<Word16> buffer = std::span(state.buffer).first(total);
    std::array<Word16, kOpenLoopHistory> nextHistory{};
    // Saved before block scaling, so the history handed to the next frame is unscaled.
    std::copy(buffer.end() - kOpenLoopHistory, buffer.end(), nextHistory.begin());

    fx_block_scale(buffer);
    const std::size_t half = 2 * subframeLength;
    for (std::size_t h = 0; h < 2; ++h) {
        state.lags[h] = halfFrameLag(
            std::span<const Word16>(buffer).subspan(h * half, kOpenLoopHistory + half));
    }
    std::copy(nextHistory.begin(), nextHistory.end(), buffer.begin());
}

}  // namespace lowrate
