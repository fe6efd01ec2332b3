// Runs every echo scenario through our canceller and speexdsp's, scenarios in parallel, and
// writes the figures (echo_quality.json, one row per scenario; fields a scenario has no use for
// are left out), ERLE and near-end-kept series over time (a TSV per scenario) and, for one room
// scenario, the microphone and both outputs as WAVs to listen to.
//   echo_quality --far FAR.wav --near NEAR.wav --out DIR [--only SUBSTRING] [--set
//   bench|development]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <thread>

#include "EchoMetrics.h"
#include "OurCanceller.h"
#include "Scenario.h"
#include "SpeexCanceller.h"

namespace {

// Compares two echo cancellers over a list of scenarios. main picks the specs and hands them to
// RunAll, whose workers build each group's echo-path signals once and pass them to RunScenario,
// which runs and measures the cancellers and forms a JSON row. Only after all workers have joined
// does main write the series files and the collected report, in spec order. Where MakeOurCanceller
// returns null, our figures become null in the JSON and NaN in the series. Audio is fed in whole
// 10 ms frames, 160 samples at 16 kHz, and a shorter remainder is dropped.
std::vector<int16_t> RunCanceller(EchoCanceller& canceller, const Scenario& s) {
  const size_t frame = size_t(s.spec.sampleRateHz / 100);
  std::vector<int16_t> out;
  out.reserve(s.microphone.size());
  for (size_t i = 0; i + frame <= s.microphone.size(); i += frame) {
    const auto cleaned = canceller.ProcessFrame(std::span(s.farEnd).subspan(i, frame),
                                                std::span(s.microphone).subspan(i, frame));
    out.insert(out.end(), cleaned.begin(), cleaned.end());
  }
  return out;
}

// The scenario written out for listening: reverberant, unreported delay, a path change,
// near-end speech alone and in double talk.
const std::string kListeningScenario = "16k-speech-d150-n70-rep0-rt500-change";

nlohmann::json OrNull(std::optional<double> v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json ToJson(const EchoQuality& q) {
  nlohmann::json j{{"erleDb", q.erleDb}, {"nearEndKeptDb", q.nearEndKeptDb}};
  j["convergenceS"] = OrNull(q.convergenceS);
  // A missing key means the figure does not apply to the scenario; a null one means it applies but
  // was not reached.
  if (q.nearEndOnly) {
    j["nearEndOnlyKeptDb"] = q.nearEndOnly->keptDb;
    j["nearEndOnlyDistortionDb"] = q.nearEndOnly->distortionDb;
    j["lowestWindowedErleDb"] = OrNull(q.lowestWindowedErleDb);
  }
  if (q.hasPathChange) j["reconvergenceS"] = OrNull(q.reconvergenceS);
  return j;
}

std::string Cell(double v) {
  // printf may spell this "nan" or "-nan" depending on the library and sign; the series files keep
  // one spelling.
  if (std::isnan(v)) return "NaN";
  char buf[32];
  // Two decimals hold the window centres exactly as meant: 0.05, 0.15, 0.25 s.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

void WriteErleSeries(const std::filesystem::path& file, const EchoQuality* ours,
                     const EchoQuality& speex) {
  std::ofstream out(file);
  out << "# time_s\tours_erle_db\tspeex_erle_db\tours_near_end_kept_db\tspeex_near_end_kept_db\n";
  for (size_t i = 0; i < speex.erleOverTime.size(); ++i) {
    const ErlePoint& theirs = speex.erleOverTime[i];
    // Stands in for our point when there is no engine, so that every row keeps its five columns.
    const ErlePoint unmeasured{theirs.timeS, std::nan(""), std::nan("")};
    const ErlePoint& mine = ours ? ours->erleOverTime[i] : unmeasured;
    out << Cell(theirs.timeS) << '\t' << Cell(mine.erleDb) << '\t' << Cell(theirs.erleDb) << '\t'
        << Cell(mine.nearEndKeptDb) << '\t' << Cell(theirs.nearEndKeptDb) << '\n';
  }
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  // Stops one short of the end so that a value always follows the name; a name given last falls
  // back to the default. The first match wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

// The row goes into the report; the two measurements are kept beside it because their time series
// are written later, from main.
struct ScenarioResult {
  nlohmann::json row;
  EchoQuality speex;
  std::optional<EchoQuality> ours;
};

void WriteListeningWavs(const std::filesystem::path& dir, const Scenario& s,
                        const std::vector<int16_t>& speex, const std::vector<int16_t>* ours) {
  const std::string stem = (dir / s.spec.Name()).string();
  WriteMonoWav(stem + "-microphone.wav", s.spec.sampleRateHz, s.microphone);
  WriteMonoWav(stem + "-speexdsp.wav", s.spec.sampleRateHz, speex);
  if (ours) WriteMonoWav(stem + "-ours.wav", s.spec.sampleRateHz, *ours);
}

ScenarioResult RunScenario(const ScenarioSpec& spec, const EchoPathSignals& signals,
                           const std::filesystem::path& outDir) {
  const Scenario scenario = BuildScenario(spec, signals);
  SpeexCanceller speex(spec.sampleRateHz, spec.echoDelayMs, spec.ReportedDelayMs(),
                       EchoTailMs(spec));
  const std::vector<int16_t> speexOut = RunCanceller(speex, scenario);
  ScenarioResult result{{}, MeasureEchoQuality(scenario, speexOut), {}};
  // Declared outside the branch because the WAV writer below takes its address after the canceller
  // is gone.
  std::vector<int16_t> oursOut;
  if (auto ours = MakeOurCanceller(spec)) {
    oursOut = RunCanceller(*ours, scenario);
    result.ours = MeasureEchoQuality(scenario, oursOut);
  }
  // Names are unique enough here that a single bench scenario matches; a run that filters it out
  // writes no WAVs.
  if (spec.Name() == kListeningScenario) {
    WriteListeningWavs(outDir, scenario, speexOut, result.ours ? &oursOut : nullptr);
  }
  result.row = {{"name", spec.Name()},
                {"sampleRateHz", spec.sampleRateHz},
                {"farEnd", spec.farEnd == FarEndKind::Speech ? "speech" : "speech-shaped noise"},
                {"echoDelayMs", spec.echoDelayMs},
                {"noiseDbfs", spec.noiseDbfs},
                {"reportedDelayMs", spec.ReportedDelayMs()},
                {"speex", ToJson(result.speex)}};
  // An RT60 of 0 marks the scenarios without a room, which have no compression, drift or path
  // change to report.
  if (spec.rt60Ms > 0) {
    result.row["roomRt60Ms"] = spec.rt60Ms;
    result.row["loudspeakerCompressionDb"] = scenario.loudspeakerCompressionDb;
    result.row["driftPpm"] = spec.driftPpm;
    result.row["pathChangeS"] = OrNull(scenario.pathChangeS);
    result.row["durationS"] = double(scenario.microphone.size()) / spec.sampleRateHz;
  }
  result.row["ours"] = result.ours ? ToJson(*result.ours) : nlohmann::json(nullptr);
  return result;
}

// Runs groups of scenarios that share an echo path on every core; results keep spec order.
std::vector<ScenarioResult> RunAll(const std::vector<ScenarioSpec>& specs,
                                   const SpeechSources& sources,
                                   const std::filesystem::path& outDir) {
  std::vector<std::pair<size_t, size_t>> groups;  // [begin, end) in specs
  for (size_t i = 0; i < specs.size(); ++i) {
    // Only neighbours are merged, so specs sharing a path must be listed together. The first four
    // of AllScenarioSpecs differ just in noise and reported delay and form the group [0, 4).
    if (groups.empty() || !ShareEchoPath(specs[groups.back().first], specs[i])) {
      groups.push_back({i, i});
    }
    groups.back().second = i + 1;
  }
  // Sized before the threads start: each worker assigns to its own slots, so nothing reallocates
  // and no lock is needed.
  std::vector<ScenarioResult> results(specs.size());
  // The first engine of the process installs process-wide settings: not a job for a worker.
  if (!specs.empty()) MakeOurCanceller(specs.front());
  std::atomic<size_t> nextGroup{0};
  const auto worker = [&] {
    // The atomic post-increment hands each group to exactly one worker; a worker that draws an
    // index past the end stops.
    for (size_t g; (g = nextGroup++) < groups.size();) {
      const auto [begin, end] = groups[g];
      // Lives for one group only, so at most one set of these long signals per worker is in
      // memory.
      const EchoPathSignals signals = BuildEchoPathSignals(specs[begin], sources);
      for (size_t i = begin; i < end; ++i) results[i] = RunScenario(specs[i], signals, outDir);
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the count is unknown; without a worker every result
  // would stay empty.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back(worker);
  }
  // The workers refer to locals of this function, so they must finish before it returns.
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string farPath = Arg(argc, argv, "--far", "");
  const std::string nearPath = Arg(argc, argv, "--near", "");
  const std::filesystem::path outDir = Arg(argc, argv, "--out", "");
  const std::string only = Arg(argc, argv, "--only", "");
  const std::string set = Arg(argc, argv, "--set", "bench");
  if (farPath.empty() || nearPath.empty() || outDir.empty()) {
    std::cerr << "usage: echo_quality --far FAR.wav --near NEAR.wav --out DIR [--only TEXT] "
                 "[--set bench|development]\n";
    return 2;
  }
  if (set != "bench" && set != "development") {
    std::cerr << "echo_quality: --set is bench or development, not " << set << "\n";
    return 2;
  }
  const SpeechSources sources{ReadMonoWav(farPath), ReadMonoWav(nearPath)};
  // Has to exist before RunAll, since workers write the listening WAVs into it.
  std::filesystem::create_directories(outDir);

  std::vector<ScenarioSpec> specs;
  for (const ScenarioSpec& spec :
       set == "bench" ? AllScenarioSpecs() : DevelopmentScenarioSpecs()) {
    // A plain substring match on the name: "-rt500" keeps the rooms with that reverberation time,
    // "-sat" those with a soft-clipping loudspeaker.
    if (spec.Name().find(only) != std::string::npos) specs.push_back(spec);
  }
  nlohmann::json results = nlohmann::json::array();
  for (const ScenarioResult& r : RunAll(specs, sources, outDir)) {
    const std::string name = r.row["name"];
    WriteErleSeries(outDir / ("erle-" + name + ".tsv"), r.ours ? &*r.ours : nullptr, r.speex);
    std::cout << r.row.dump() << '\n';
    results.push_back(r.row);
  }
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(outDir / "echo_quality.json") << results.dump(2) << '\n';
  return 0;
}
