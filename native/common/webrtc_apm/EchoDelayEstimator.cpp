// Envelope cross-correlation delay estimator: 2.5 ms blocks, log-energy changes, a decaying
// normalised correlation per lag, and hysteresis so that the estimate only jumps on clear evidence.
#include "EchoDelayEstimator.h"

#include <algorithm>
#include <cmath>

namespace mossgate {

namespace {

constexpr int kBlocksPerSecond = 400;
// Blocks quieter than this (mean square, full scale 1) count as silence: about -70 dBFS.
constexpr double kSilenceFloor = 1e-7;
// About two seconds of far-end activity in the average: short enough to follow a path change,
// long enough for near-end speech and noise to average out.
constexpr double kDecay = 1.0 - 1.0 / (2.0 * kBlocksPerSecond);
// Evidence needed before a lag is trusted: active far-end blocks and correlation.
constexpr size_t kMinUpdates = 200;
constexpr double kMinCorrelation = 0.2;
// A lag this close to the estimate is followed at once (drift); a farther one must beat the
// estimate's correlation by the margin (a changed path, not a passing reflection).
constexpr size_t kTrackingBlocks = 2;
constexpr double kSwitchMargin = 0.05;

}  // namespace

EchoDelayEstimator::Envelope::Envelope(int sampleRateHz)
    : rateHz(uint64_t(std::max(sampleRateHz, kBlocksPerSecond))),
      previousLogEnergy(std::log10(kSilenceFloor)) {}

// Block k ends at sample (k + 1) * rate / 400, so that blocks of a rate that 400 does not divide
// (44100 Hz) last 2.5 ms on average and stay in step with the other stream's.
void EchoDelayEstimator::Envelope::Add(const int16_t* samples, size_t framesPerChannel,
                                       size_t numChannels) {
  constexpr double kScale = 1.0 / (32768.0 * 32768.0);
  for (size_t i = 0; i < framesPerChannel; ++i) {
    const double sample = samples[i * numChannels];
    energy += sample * sample;
    ++filled;
    if (++samplesSeen < (blocksDone + 1) * rateHz / kBlocksPerSecond) {
      continue;
    }
    const double logEnergy = std::log10(std::max(energy * kScale / double(filled), kSilenceFloor));
    changes.push_back(logEnergy - previousLogEnergy);
    previousLogEnergy = logEnergy;
    energy = 0.0;
    filled = 0;
    ++blocksDone;
  }
}

EchoDelayEstimator::EchoDelayEstimator(int reverseRateHz, int captureRateHz, int maxDelayMs)
    : lagCount(size_t(std::max(0, maxDelayMs)) * kBlocksPerSecond / 1000 + 1),
      reverseEnvelope(reverseRateHz),
      captureEnvelope(captureRateHz),
      reverseHistory(lagCount),
      cross(lagCount),
      reversePower(lagCount),
      capturePower(lagCount),
      updates(lagCount) {}

void EchoDelayEstimator::AnalyzeReverse(const int16_t* samples, size_t framesPerChannel,
                                        size_t numChannels) {
  reverseEnvelope.Add(samples, framesPerChannel, numChannels);
  for (double change : reverseEnvelope.changes) {
    reverseHistory[reverseBlocks % lagCount] = change;
    ++reverseBlocks;
  }
  reverseEnvelope.changes.clear();
}

void EchoDelayEstimator::AnalyzeCapture(const int16_t* samples, size_t framesPerChannel,
                                        size_t numChannels) {
  captureEnvelope.Add(samples, framesPerChannel, numChannels);
  // The delay counts from when the reverse stream was handed over, as the canceller counts it:
  // the blocks just completed line up at lag 0 with the newest reverse blocks, however the two
  // streams' block counts have drifted apart (separate start times, bursts of chunks).
  alignedReverseIndex =
      std::max(reverseBlocks, captureEnvelope.changes.size()) - captureEnvelope.changes.size();
  for (double change : captureEnvelope.changes) {
    CorrelateCaptureBlock(change);
  }
  if (!captureEnvelope.changes.empty()) {
    UpdateEstimate();
  }
  captureEnvelope.changes.clear();
}

void EchoDelayEstimator::CorrelateCaptureBlock(double captureChange) {
  const size_t captureIndex = alignedReverseIndex++;
  for (size_t lag = 0; lag < lagCount && lag <= captureIndex; ++lag) {
    const size_t reverseIndex = captureIndex - lag;
    if (reverseIndex >= reverseBlocks || reverseBlocks - reverseIndex > lagCount) {
      continue;
    }
    const double reverseChange = reverseHistory[reverseIndex % lagCount];
    if (reverseChange == 0.0) {
      continue;  // far-end silence: nothing to learn at this lag
    }
    cross[lag] = kDecay * cross[lag] + reverseChange * captureChange;
    reversePower[lag] = kDecay * reversePower[lag] + reverseChange * reverseChange;
    capturePower[lag] = kDecay * capturePower[lag] + captureChange * captureChange;
    ++updates[lag];
  }
}

double EchoDelayEstimator::Correlation(size_t lag) const {
  const double power = reversePower[lag] * capturePower[lag];
  return power > 0.0 ? cross[lag] / std::sqrt(power) : 0.0;
}

void EchoDelayEstimator::UpdateEstimate() {
  std::optional<size_t> best;
  for (size_t lag = 0; lag < lagCount; ++lag) {
    if (updates[lag] >= kMinUpdates && (!best || Correlation(lag) > Correlation(*best))) {
      best = lag;
    }
  }
  if (!best || Correlation(*best) < kMinCorrelation) {
    return;  // keep what was found before: a pause or double talk is no evidence of a change
  }
  const size_t distance =
      estimateLag ? std::max(*best, *estimateLag) - std::min(*best, *estimateLag) : 0;
  if (!estimateLag || distance <= kTrackingBlocks ||
      Correlation(*best) > Correlation(*estimateLag) + kSwitchMargin) {
    estimateLag = best;
  }
}

std::optional<int> EchoDelayEstimator::DelayMs() const {
  if (!estimateLag) {
    return std::nullopt;
  }
  return int(std::lround(double(*estimateLag) * 1000.0 / kBlocksPerSecond));
}

int CombinedDelayMs(std::optional<int> estimatedMs, int reportedMs) {
  return estimatedMs.value_or(reportedMs);
}

}  // namespace mossgate
