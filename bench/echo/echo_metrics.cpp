// ERLE is the ratio of microphone to output energy where only the far end talks. The near-end
// speech kept is the least-squares gain of the clean near-end signal within the output during
// double talk, so residual echo and noise do not count as kept speech. The search over lags up to
// 20 ms allows for the processing delay of either canceller (speexdsp's preprocessor adds a frame).
#include "echo_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double Pcm(int16_t v) { return double(v) / 32768.0; }

bool InDoubleTalk(const Scenario& s, double t) {
  return std::any_of(s.doubleTalk.begin(), s.doubleTalk.end(),
                     [t](const Segment& seg) { return seg.Contains(t); });
}

std::vector<ErlePoint> ErleOverTime(const Scenario& s, const std::vector<int16_t>& out) {
  const int rate = s.spec.sampleRateHz;
  const size_t window = size_t(kErleWindowSeconds * rate);
  double echoTotal = 0;
  for (float e : s.echo) echoTotal += double(e) * e;
  const double echoMean = echoTotal / double(s.echo.size());

  std::vector<ErlePoint> points;
  for (size_t begin = 0; begin + window <= out.size(); begin += window) {
    const double start = double(begin) / rate;
    ErlePoint p{start + kErleWindowSeconds / 2, std::numeric_limits<double>::quiet_NaN()};
    double mic = 0, cleaned = 0, echo = 0;
    for (size_t n = begin; n < begin + window; ++n) {
      mic += Pcm(s.microphone[n]) * Pcm(s.microphone[n]);
      cleaned += Pcm(out[n]) * Pcm(out[n]);
      echo += double(s.echo[n]) * s.echo[n];
    }
    const bool farOnly = !InDoubleTalk(s, start) && !InDoubleTalk(s, start + kErleWindowSeconds);
    // Pauses in the far-end speech carry no echo to cancel; leave them out.
    if (farOnly && echo / double(window) > echoMean * 1e-2) {
      p.erleDb = 10 * std::log10(mic / std::max(cleaned, 1e-20));
    }
    points.push_back(p);
  }
  return points;
}

double TotalErle(const Scenario& s, const std::vector<int16_t>& out) {
  const int rate = s.spec.sampleRateHz;
  double mic = 0, cleaned = 0;
  for (size_t n = size_t(kMeasureAfterSeconds * rate); n < out.size(); ++n) {
    if (InDoubleTalk(s, double(n) / rate)) continue;
    mic += Pcm(s.microphone[n]) * Pcm(s.microphone[n]);
    cleaned += Pcm(out[n]) * Pcm(out[n]);
  }
  return 10 * std::log10(mic / std::max(cleaned, 1e-20));
}

double NearEndKept(const Scenario& s, const std::vector<int16_t>& out) {
  const int rate = s.spec.sampleRateHz;
  const size_t maxLag = size_t(rate / 50);
  double best = 0;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double cross = 0, nearEnergy = 0;
    for (const Segment& seg : s.doubleTalk) {
      const size_t end = std::min(size_t(seg.endS * rate), out.size() - lag);
      for (size_t n = size_t(seg.startS * rate); n < end; ++n) {
        cross += Pcm(out[n + lag]) * s.nearEnd[n];
        nearEnergy += double(s.nearEnd[n]) * s.nearEnd[n];
      }
    }
    best = std::max(best, std::abs(cross / nearEnergy));
  }
  return 20 * std::log10(std::max(best, 1e-10));
}

// The first window from which ERLE stays above the threshold until double talk begins.
std::optional<double> ConvergenceTime(const Scenario& s, const std::vector<ErlePoint>& points) {
  const double firstDoubleTalk = s.doubleTalk.front().startS;
  std::optional<double> since;
  for (const ErlePoint& p : points) {
    if (p.timeS >= firstDoubleTalk) break;
    if (std::isnan(p.erleDb)) continue;
    if (p.erleDb <= kConvergedErleDb) {
      since.reset();
    } else if (!since) {
      since = p.timeS - kErleWindowSeconds / 2;
    }
  }
  return since;
}

}  // namespace

EchoQuality MeasureEchoQuality(const Scenario& scenario, const std::vector<int16_t>& output) {
  EchoQuality q;
  q.erleOverTime = ErleOverTime(scenario, output);
  q.erleDb = TotalErle(scenario, output);
  q.nearEndKeptDb = NearEndKept(scenario, output);
  q.convergenceS = ConvergenceTime(scenario, q.erleOverTime);
  return q;
}
