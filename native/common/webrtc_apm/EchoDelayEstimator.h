// Finds how far the echo in the capture stream lags the reverse stream, from the short-time
// energy envelopes of both, for a canceller that needs the delay handed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mossgate {

// Works on 2.5 ms blocks: the envelopes' log-energy changes are cross-correlated at every lag
// up to the maximum, averaged over about two seconds of far-end activity, so speech pauses
// (no far-end activity, no update), near-end speech (uncorrelated, averages out) and slow drift
// (the peak moves with the average) do not throw it. Used from one thread at a time.
class EchoDelayEstimator {
 public:
  // The two streams may have different rates: each is cut into blocks of the same duration.
  EchoDelayEstimator(int reverseRateHz, int captureRateHz, int maxDelayMs);

  // Both take interleaved 16-bit frames of any length; only the first channel is analysed.
  void AnalyzeReverse(const int16_t* samples, size_t framesPerChannel, size_t numChannels);
  void AnalyzeCapture(const int16_t* samples, size_t framesPerChannel, size_t numChannels);

  // Empty until the envelopes agree clearly on one lag.
  std::optional<int> DelayMs() const;

 private:
  // Sums a channel into 2.5 ms blocks; returns the log-energy changes of the blocks it completed.
  struct Envelope {
    explicit Envelope(int sampleRateHz);
    uint64_t rateHz;
    double energy = 0.0;
    size_t filled = 0;
    uint64_t samplesSeen = 0;
    uint64_t blocksDone = 0;
    double previousLogEnergy;
    std::vector<double> changes;
    void Add(const int16_t* samples, size_t framesPerChannel, size_t numChannels);
  };

  void CorrelateCaptureBlock(double captureChange);
  double Correlation(size_t lag) const;
  void UpdateEstimate();

  size_t lagCount;
  Envelope reverseEnvelope;
  Envelope captureEnvelope;
  std::vector<double> reverseHistory;  // ring of reverse changes, by block index
  size_t reverseBlocks = 0;
  size_t alignedReverseIndex = 0;  // the reverse block the next capture block meets at lag 0
  std::vector<double> cross;       // per lag: decaying sums over far-end-active blocks
  std::vector<double> reversePower;
  std::vector<double> capturePower;
  std::vector<size_t> updates;
  std::optional<size_t> estimateLag;
};

// What the canceller is told: the estimate once there is one, the host's report until then.
int CombinedDelayMs(std::optional<int> estimatedMs, int reportedMs);

}  // namespace mossgate
