/*
 * Searches two equal-amplitude pulses on one parity track of a sub-frame. pulseSearch sharpens and
 * halves the impulse response, removes the scaled adaptive vector, filtered through h, from the
 * target, and correlates both on a common scale. For each track it fixes the first pulse at the
 * strongest correlation, tries four amplitudes starting at firstTriedAmplitude, places the second
 * pulse once the first one's effect is removed, and keeps the choice with the best score.
 */
#include "codec/lowrate/pulse_search.h"

#include "codec/lowrate/impulse_filtering.h"

#include <array>
#include <limits>

namespace lowrate {

namespace {

using Work = std::array<Word16, kMaxSubframeLength>;

constexpr int kAmplitudesTried = 4;
constexpr int kLastAmplitude = static_cast<int>(FixedGainTable.size()) - 1;
constexpr std::size_t kTracks = 2;

// The track position with the largest magnitude (taken as a 16-bit value), the first on ties;
// `skip` is passed over.
std::size_t strongestPosition(std::span<const Word16> values, std::size_t track, std::size_t skip) {
    // Positions step by two from track, so track 0 scans the even positions and track 1 the odd
    // ones; a skip past the end, such as values.size(), skips nothing.
    std::size_t best = track == skip ? track + 2 : track;
    Word16 largest = std::numeric_limits<Word16>::min();
    for (std::size_t n = track; n < values.size(); n += 2) {
        if (n == skip) {
            continue;
        }
        const Word16 magnitude = fx_abs16(values[n]);
        if (magnitude > largest) {
            largest = magnitude;
            best = n;
        }
    }
    return best;
}

// h2: h halved, sharpened as the decoder sharpens the pulses.
void sharpenedHalfResponse(const PulseSearchInput& input, std::span<Word16> h2) {
    const std::size_t length = h2.size();
    for (std::size_t n = 0; n < length; ++n) {
        h2[n] = static_cast<Word16>(input.impulseResponse[n] >> 1);
    }
    const auto lag = static_cast<std::size_t>(input.integerLag);
    // Runs forward in place, so sharpened values feed later ones: with lag 40 and length 60,
    // h2[40..59] each add gain times h2[0..19]; a lag of length or more changes nothing.
    for (std::size_t n = lag; n < length; ++n) {
        h2[n] = fx_low16(h2[n] + fx_mul_q14(h2[n - lag], input.sharpeningGain));
    }
}

void removeAdaptiveContribution(std::span<Word16> target, const PulseSearchInput& input) {
    const std::size_t length = target.size();
    const Word16 gain = PitchGainTable[static_cast<std::size_t>(input.pitchGainIndex)];
    Work scaled{};
    for (std::size_t n = 0; n < length; ++n) {
        scaled[n] = fx_low16(fx_mul_q14(input.adaptiveVector[n], gain));
    }
    Work filtered{};
    filterThroughImpulseResponse(input.impulseResponse, scaled, length, 13,
                                 std::span(filtered).first(length));
    for (std::size_t n = 0; n < length; ++n) {
        target[n] = fx_low16(Word32{target[n]} - Word32{filtered[n]});
    }
}

}  // namespace

int firstTriedAmplitude(Word16 M, Word16 phi0) {
    int nearest = 0;
    int smallest = 32767;
    for (int k = 0; k <= kLastAmplitude; ++k) {
        const Word16 estimate = fx_mul_q15(FixedGainTable[static_cast<std::size_t>(k)], phi0);
        const int distance = fx_magnitude(fx_low16(Word32{M} - Word32{estimate}));
        if (distance < smallest) {
            smallest = distance;
            nearest = k;
        }
    }
    // Starts one below the nearest and keeps all four tries within 0..23: nearest 10 gives 9,
    // nearest 0 gives 0, and nearest 23 gives 22, which is pulled back to 20.
    const int first = std::max(nearest - 1, 0);
    return first + kAmplitudesTried - 1 > kLastAmplitude ? kLastAmplitude - kAmplitudesTried + 1
                                                         : first;
}

PulseChoice pulseSearch(std::span<Word16> target, const PulseSearchInput& input) {
    const std::size_t length = target.size();
    Work h2Storage{};
    const std::span<Word16> h2 = std::span(h2Storage).first(length);
    sharpenedHalfResponse(input, h2);
    removeAdaptiveContribution(target, input);

    // Autocorrelation of h2 and correlation of the target with it, on a common scale.
    Work phi{};
    const Word32 energy = fx_dot(h2, h2);
    const int e = fx_norm32(energy);
    phi[0] = fx_high16(fx_shl32(energy, e));
    for (std::size_t d = 1; d < length; ++d) {
        phi[d] = fx_high16(fx_shl32(fx_dot(h2, h2.subspan(d)), e));
    }
    Work dd{};
    for (std::size_t n = 0; n < length; ++n) {
        // Shifting four bits less than phi puts dd on a scale 16 times smaller than phi's.
        dd[n] = fx_high16(fx_shl32(fx_dot(target.subspan(n), h2), e - 4));
    }
    const std::span<const Word16> correlation = std::span(dd).first(length);

    PulseChoice choice;
    // Starting at the smallest value means the first try is always taken; a later one needs a
    // strictly larger score.
    Word32 best = std::numeric_limits<Word32>::min();
    for (std::size_t track = 0; track < kTracks; ++track) {
        const std::size_t p1 = strongestPosition(correlation, track, length);
        const Word16 s1 = dd[p1] < 0 ? Word16{-1} : Word16{1};
        const Word16 M = fx_abs16(dd[p1]);
        const int firstAmplitude = firstTriedAmplitude(M, phi[0]);
        for (int k = firstAmplitude; k < firstAmplitude + kAmplitudesTried; ++k) {
            const Word16 G = FixedGainTable[static_cast<std::size_t>(k)];
            const Word16 signedG = fx_low16(Word32{G} * s1);

            // Removes from the track's other positions the first pulse's contribution, phi at
            // their distance times its signed amplitude, before the second pulse is placed.
            Work dd2 = dd;
            for (std::size_t n = track; n < length; n += 2) {
                if (n != p1) {
                    const std::size_t distance = n > p1 ? n - p1 : p1 - n;
                    dd2[n] = fx_low16(Word32{dd2[n]} - fx_mul_q15(phi[distance], signedG));
                }
            }
            const std::size_t p2 = strongestPosition(std::span(dd2).first(length), track, p1);
            const Word16 a1 = signedG;
            const Word16 a2 = dd2[p2] < 0 ? fx_low16(-Word32{G}) : G;

            // z = pv filtered through h2; pv holds only the two pulses.
            Word32 crossSum = 0;
            Word32 energySum = 0;
            for (std::size_t n = 0; n < length; ++n) {
                Word32 sum = 0;
                if (n >= p1) {
                    sum = fx_add32(sum, fx_mul(a1, h2[n - p1]));
                }
                if (n >= p2) {
                    sum = fx_add32(sum, fx_mul(a2, h2[n - p2]));
                }
                const Word16 z = fx_low16(sum >> 12);
                crossSum = fx_add32(crossSum, fx_mul(target[n], z));
                energySum = fx_add32(energySum, fx_mul(z, z));
            }
            // Since |t - z|² = |t|² - 2·<t,z> + |z|², the largest <t,z> - |z|²/2 gives the
            // smallest error against the target t.
            const Word32 score = fx_sub32(crossSum, energySum >> 1);
            if (score > best) {
                best = score;
                choice.track = static_cast<int>(track);
                // A position on a track is 2·slot + track, so halving it gives the slot.
                choice.slots = {static_cast<int>(p1 >> 1), static_cast<int>(p2 >> 1)};
                choice.firstNegative = s1 < 0;
                choice.secondNegative = a2 < 0;
                choice.fixedGainIndex = k;
            }
        }
    }
    return choice;
}

}  // namespace lowrate
