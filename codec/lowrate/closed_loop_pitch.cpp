/*
 * Chooses a sub-frame's adaptive-codebook index and pitch gain by synthesising and scoring
 * candidates. lagIndexRange sets the window of indices, and searchLagIndex scores them through a
 * callback. In closedLoopPitch that callback builds each candidate into v and scores it with
 * gainSearch over half the impulse response. The winner is then rebuilt and its gain chosen over
 * the full length.
 */
#include "codec/lowrate/closed_loop_pitch.h"

#include "codec/lowrate/analysis_tables.h"
#include "codec/lowrate/impulse_filtering.h"

#include <algorithm>
#include <array>
#include <limits>

namespace lowrate {

namespace {

constexpr Word32 kNoScore = std::numeric_limits<Word32>::min();
constexpr int kFirstWholeLagIndex = 192;  // indices from here on are whole lags 77..140
constexpr int kDeltaBias = 8;

bool isWholeLag(int index) {
    // Indices from 192 on are always whole lags; below that, only multiples of 3 have no fraction.
    return index >= kFirstWholeLagIndex || index % 3 == 0;
}

}  // namespace

GainChoice gainSearch(std::span<const Word16> target, std::span<const Word16> h,
                      std::span<const Word16> v, std::size_t taps) {
    std::array<Word16, kMaxSubframeLength> filtered{};
    const std::span<Word16> y = std::span(filtered).first(target.size());
    filterThroughImpulseResponse(h, v, taps, 13, y);
    const Word32 X = fx_dot(target, y);
    const Word32 E = fx_dot(y, y);
    const Word32 m = fx_magnitude32(X) > fx_magnitude32(E) ? X : E;
    // X and E are shifted by the count that normalises the larger magnitude, so their ratio
    // survives. en keeps one bit less than xn.
    const int e = fx_norm32(m);
    const Word16 xn = fx_high16(fx_shl32(X, e));
    const Word16 en = fx_low16(fx_shl32(E, e) >> 17);
    GainChoice best{0, kNoScore};
    Word32 bestQ = kNoScore;
    for (std::size_t j = 0; j < PitchGainTable.size(); ++j) {
        // Each table gain g is tried as 2·xn·g − 2·en·g². Strict > keeps the first of equal
        // scores.
        const Word32 q = fx_sub32(fx_mul(xn, PitchGainTable[j]), fx_mul(en, PitchGainSquares[j]));
        if (q > bestQ) {
            bestQ = q;
            best.index = static_cast<int>(j);
        }
    }
    // Undoing the shift puts candidates normalised by different counts back on one scale for
    // comparison in searchLagIndex.
    best.score = bestQ >> (e & 31);
    return best;
}

LagIndexRange lagIndexRange(int subframe, int openLoopLag, int previousIndex) {
    if (subframe % 2 != 0) {
        // Example: previous index 100 gives 92..107, 16 indices, whose lag codes run 0..15.
        return {std::max(previousIndex - kDeltaBias, 0),
                std::min(previousIndex + kDeltaBias - 1, kMaxLagIndex)};
    }
    const int L = openLoopLag;
    // Example: L = 40 gives 72..90, and L = 100 gives 212..218.
    LagIndexRange range =
        L <= 76 ? LagIndexRange{3 * L - 48, 3 * L - 30} : LagIndexRange{L + 112, L + 118};
    // L = 140 would give 252..258, which becomes 249..255. L = 15 would give −3..15, which becomes
    // 0..30.
    if (range.hi > kMaxLagIndex) {
        range = {249, kMaxLagIndex};
    } else if (range.lo < 0) {
        range = {0, 30};
    }
    return range;
}

int searchLagIndex(LagIndexRange range, const std::function<Word32(int)>& score) {
    int best = kFirstWholeLagIndex;
    Word32 bestScore = kNoScore;
    const auto consider = [&](int i) {
        const Word32 s = score(i);
        if (s > bestScore) {
            bestScore = s;
            best = i;
        }
    };
    for (int i = range.lo; i <= range.hi; ++i) {
        if (isWholeLag(i)) {
            consider(i);
        }
    }
    if (best < kFirstWholeLagIndex) {
        // The second pass covers a window of nine indices starting four below the best, clipped to
        // the range. Example: best 81 tries 79, 80, 82, 83 and 85 (77 and 78 too when in range).
        // At the low edge the window keeps its width, so best 72 with lo 72 scans 72..80.
        const int lo2 = std::max(best - 4, range.lo);
        const int hi2 = std::min(lo2 + 8, range.hi);
        const int passOneBest = best;
        for (int i = lo2; i <= hi2; ++i) {
            if (i % 3 != 0 && i != passOneBest) {
                consider(i);
            }
        }
    }
    return best;
}

PitchChoice closedLoopPitch(std::span<const Word16, kHistoryLength> history,
                            std::span<const Word16> target, std::span<const Word16> h, int subframe,
                            int openLoopLag, int previousIndex, std::span<Word16> v) {
    const std::size_t length = target.size();
    const auto score = [&](int index) {
        adaptiveVector(history, index, v);
        // Scoring uses only length/2 taps of h to cut the search's cost.
        return gainSearch(target, h, v, length / 2).score;
    };
    PitchChoice choice;
    choice.lagIndex = searchLagIndex(lagIndexRange(subframe, openLoopLag, previousIndex), score);
    // The rebuild is needed because v holds the last candidate scored, not the winner; pulseSearch
    // later reads this v.
    choice.integerLag = adaptiveVector(history, choice.lagIndex, v);
    choice.gainIndex = gainSearch(target, h, v, length).index;
    choice.lagCode =
        subframe % 2 == 0 ? choice.lagIndex : choice.lagIndex - previousIndex + kDeltaBias;
    return choice;
}

}  // namespace lowrate
