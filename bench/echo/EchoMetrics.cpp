// ERLE is the ratio of microphone to output energy where only the far end talks. The near-end
// speech kept is the least-squares gain of the clean near-end signal within the output, so
// residual echo and noise do not count as kept speech; the search over lags up to 20 ms allows
// for the processing delay of either canceller (speexdsp's preprocessor adds a frame, AEC3's
// blocks a few milliseconds). For the same reason ERLE leaves out the output's first 20 ms after
// the near end stops: what a canceller still delivers of it then is speech, not residual echo.
#include "EchoMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double Pcm(int16_t v) { return double(v) / 32768.0; }

// The longest output delay of a canceller that the figures allow for.
constexpr double kMaxOutputLagSeconds = 0.02;

bool NearEndTalks(const Scenario& s, double t) {
  const auto in = [t](const Segment& seg) { return seg.Contains(t); };
  return std::any_of(s.doubleTalk.begin(), s.doubleTalk.end(), in) ||
         std::any_of(s.nearEndOnly.begin(), s.nearEndOnly.end(), in);
}

// Whether the output at t may still hold near-end speech, delayed by the canceller.
bool NearEndTalksOrLeaves(const Scenario& s, double t) {
  return NearEndTalks(s, t) || NearEndTalks(s, t - kMaxOutputLagSeconds);
}

double FirstNearEndS(const Scenario& s) {
  double first = std::numeric_limits<double>::infinity();
  for (const auto* segments : {&s.doubleTalk, &s.nearEndOnly})
    for (const Segment& seg : *segments) first = std::min(first, seg.startS);
  return first;
}

// Energies of one 100 ms window; usable when only the far end talks and its echo is audible.
struct WindowEnergy {
  double mic = 0, cleaned = 0;
  bool usable = false;
};

std::vector<WindowEnergy> Windows(const Scenario& s, const std::vector<int16_t>& out) {
  const int rate = s.spec.sampleRateHz;
  const size_t window = size_t(kErleWindowSeconds * rate);
  double echoTotal = 0;
  for (float e : s.echo) echoTotal += double(e) * e;
  const double echoMean = echoTotal / double(s.echo.size());
  std::vector<WindowEnergy> windows;
  for (size_t begin = 0; begin + window <= out.size(); begin += window) {
    const double start = double(begin) / rate;
    WindowEnergy w;
    double echo = 0;
    for (size_t n = begin; n < begin + window; ++n) {
      w.mic += Pcm(s.microphone[n]) * Pcm(s.microphone[n]);
      w.cleaned += Pcm(out[n]) * Pcm(out[n]);
      echo += double(s.echo[n]) * s.echo[n];
    }
    // Pauses in the far-end speech carry no echo to cancel; leave them out.
    w.usable = !NearEndTalksOrLeaves(s, start) &&
               !NearEndTalksOrLeaves(s, start + kErleWindowSeconds) &&
               echo / double(window) > echoMean * 1e-2;
    windows.push_back(w);
  }
  return windows;
}

double Erle(double mic, double cleaned) { return 10 * std::log10(mic / std::max(cleaned, 1e-20)); }

std::vector<ErlePoint> ErleOverTime(const std::vector<WindowEnergy>& windows) {
  std::vector<ErlePoint> points;
  for (size_t i = 0; i < windows.size(); ++i) {
    points.push_back({(double(i) + 0.5) * kErleWindowSeconds,
                      windows[i].usable ? Erle(windows[i].mic, windows[i].cleaned)
                                        : std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::quiet_NaN()});
  }
  return points;
}

// ERLE over the usable windows in [fromS, toS); none when fewer than a third are usable.
std::optional<double> ErleBetween(const std::vector<WindowEnergy>& windows, double fromS,
                                  double toS) {
  double mic = 0, cleaned = 0;
  size_t usable = 0, all = 0;
  for (size_t i = size_t(std::lround(fromS / kErleWindowSeconds));
       i < windows.size() && double(i) * kErleWindowSeconds < toS - 1e-9; ++i, ++all) {
    if (!windows[i].usable) continue;
    mic += windows[i].mic;
    cleaned += windows[i].cleaned;
    ++usable;
  }
  if (usable == 0 || 3 * usable < all) return std::nullopt;
  return Erle(mic, cleaned);
}

double TotalErle(const Scenario& s, const std::vector<int16_t>& out) {
  const int rate = s.spec.sampleRateHz;
  double mic = 0, cleaned = 0;
  for (size_t n = size_t(s.measureAfterS * rate); n < out.size(); ++n) {
    if (NearEndTalksOrLeaves(s, double(n) / rate)) continue;
    mic += Pcm(s.microphone[n]) * Pcm(s.microphone[n]);
    cleaned += Pcm(out[n]) * Pcm(out[n]);
  }
  return Erle(mic, cleaned);
}

struct LaggedFit {
  NearEndFit fit;
  size_t lag = 0;
};

LaggedFit FitNearEndWithLag(const Scenario& s, const std::vector<int16_t>& out,
                            const std::vector<Segment>& segments) {
  const int rate = s.spec.sampleRateHz;
  const size_t maxLag = size_t(kMaxOutputLagSeconds * rate);
  double bestGain = 0;
  size_t bestLag = 0;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double cross = 0, nearEnergy = 0;
    for (const Segment& seg : segments) {
      const size_t end = std::min(size_t(seg.endS * rate), out.size() - lag);
      for (size_t n = size_t(seg.startS * rate); n < end; ++n) {
        cross += Pcm(out[n + lag]) * s.nearEnd[n];
        nearEnergy += double(s.nearEnd[n]) * s.nearEnd[n];
      }
    }
    if (std::abs(cross / nearEnergy) > std::abs(bestGain)) {
      bestGain = cross / nearEnergy;
      bestLag = lag;
    }
  }
  double kept = 0, rest = 0;
  for (const Segment& seg : segments) {
    const size_t end = std::min(size_t(seg.endS * rate), out.size() - bestLag);
    for (size_t n = size_t(seg.startS * rate); n < end; ++n) {
      const double fitted = bestGain * s.nearEnd[n];
      const double error = Pcm(out[n + bestLag]) - fitted;
      kept += fitted * fitted;
      rest += error * error;
    }
  }
  return {{20 * std::log10(std::max(std::abs(bestGain), 1e-10)),
           10 * std::log10(std::max(rest, 1e-20) / std::max(kept, 1e-20))},
          bestLag};
}

NearEndFit FitNearEnd(const Scenario& s, const std::vector<int16_t>& out,
                      const std::vector<Segment>& segments) {
  return FitNearEndWithLag(s, out, segments).fit;
}

// The near end's gain in each 100 ms window inside a near-end segment, at that segment's lag;
// windows where the near end pauses (under a tenth of the segment's mean energy) are left out.
void AddNearEndOverTime(const Scenario& s, const std::vector<int16_t>& out,
                        std::vector<ErlePoint>& points) {
  const int rate = s.spec.sampleRateHz;
  for (const auto* segments : {&s.doubleTalk, &s.nearEndOnly}) {
    for (const Segment& segment : *segments) {
      const size_t lag = FitNearEndWithLag(s, out, {segment}).lag;
      const size_t window = size_t(kErleWindowSeconds * rate);
      double segmentEnergy = 0;
      for (size_t n = size_t(segment.startS * rate); n < size_t(segment.endS * rate); ++n) {
        segmentEnergy += double(s.nearEnd[n]) * s.nearEnd[n];
      }
      const double meanWindowEnergy =
          segmentEnergy * double(window) / ((segment.endS - segment.startS) * rate);
      for (ErlePoint& p : points) {
        const double from = p.timeS - kErleWindowSeconds / 2;
        if (from < segment.startS - 1e-9 || from + kErleWindowSeconds > segment.endS + 1e-9) {
          continue;
        }
        double cross = 0, nearEnergy = 0;
        const size_t begin = size_t(std::lround(from * rate));
        for (size_t n = begin; n < begin + window && n + lag < out.size(); ++n) {
          cross += Pcm(out[n + lag]) * s.nearEnd[n];
          nearEnergy += double(s.nearEnd[n]) * s.nearEnd[n];
        }
        if (nearEnergy > 0.1 * meanWindowEnergy) {
          p.nearEndKeptDb = 20 * std::log10(std::max(std::abs(cross / nearEnergy), 1e-10));
        }
      }
    }
  }
}

// The first window from which ERLE stays above the threshold until the near end first talks.
std::optional<double> ConvergenceTime(const Scenario& s, const std::vector<ErlePoint>& points) {
  const double firstNearEnd = FirstNearEndS(s);
  std::optional<double> since;
  for (const ErlePoint& p : points) {
    if (p.timeS >= firstNearEnd) break;
    if (std::isnan(p.erleDb)) continue;
    if (p.erleDb <= kConvergedErleDb) {
      since.reset();
    } else if (!since) {
      since = p.timeS - kErleWindowSeconds / 2;
    }
  }
  return since;
}

// The lowest 500 ms ERLE (windows stepped by 100 ms) from convergence on.
std::optional<double> LowestWindowedErle(const std::vector<WindowEnergy>& windows,
                                         std::optional<double> convergedS) {
  if (!convergedS) return std::nullopt;
  std::optional<double> lowest;
  for (double t = *convergedS;
       t + kLongErleWindowSeconds <= double(windows.size()) * kErleWindowSeconds + 1e-9;
       t += kErleWindowSeconds) {
    const auto erle = ErleBetween(windows, t, t + kLongErleWindowSeconds);
    if (erle && (!lowest || *erle < *lowest)) lowest = erle;
  }
  return lowest;
}

// Time from the path change until the 500 ms ERLE is back within 3 dB of the 3 s before it and
// holds there for a second.
std::optional<double> ReconvergenceTime(const Scenario& s,
                                        const std::vector<WindowEnergy>& windows) {
  const double change = *s.pathChangeS;
  const auto before = ErleBetween(windows, change - 3.0, change);
  if (!before) return std::nullopt;
  const double end = double(windows.size()) * kErleWindowSeconds;
  std::optional<double> since;
  for (double t = change; t + kLongErleWindowSeconds <= end + 1e-9; t += kErleWindowSeconds) {
    const auto erle = ErleBetween(windows, t, t + kLongErleWindowSeconds);
    if (!erle) continue;
    if (*erle < *before - kReconvergedWithinDb) {
      since.reset();
    } else if (!since) {
      since = t;
    } else if (t - *since >= kReconvergedHoldSeconds) {
      return *since - change;
    }
  }
  return std::nullopt;
}

}  // namespace

EchoQuality MeasureEchoQuality(const Scenario& scenario, const std::vector<int16_t>& output) {
  const std::vector<WindowEnergy> windows = Windows(scenario, output);
  EchoQuality q;
  q.erleOverTime = ErleOverTime(windows);
  AddNearEndOverTime(scenario, output, q.erleOverTime);
  q.erleDb = TotalErle(scenario, output);
  q.nearEndKeptDb = FitNearEnd(scenario, output, scenario.doubleTalk).keptDb;
  q.convergenceS = ConvergenceTime(scenario, q.erleOverTime);
  if (!scenario.nearEndOnly.empty()) {
    q.nearEndOnly = FitNearEnd(scenario, output, scenario.nearEndOnly);
    q.lowestWindowedErleDb = LowestWindowedErle(windows, q.convergenceS);
  }
  if (scenario.pathChangeS) {
    q.hasPathChange = true;
    q.reconvergenceS = ReconvergenceTime(scenario, windows);
  }
  return q;
}
