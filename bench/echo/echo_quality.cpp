// Runs every echo scenario through our canceller and speexdsp's, and writes the figures
// (echo_quality.json) and the ERLE-over-time series (one TSV per scenario) to a directory.
//   echo_quality --far FAR.wav --near NEAR.wav --out DIR [--only SUBSTRING]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "echo_metrics.h"
#include "our_canceller.h"
#include "scenario.h"
#include "speex_canceller.h"

namespace {

// Takes the scenarios whose names match the filter one at a time, feeds each to speexdsp's
// canceller and, where one can be made, to ours, and measures both outputs against the same
// signals. Each scenario leaves its own time series and a line on standard output, while the
// combined results are written after the last one.
std::vector<int16_t> RunCanceller(EchoCanceller& canceller, const Scenario& s) {
  const size_t frame = size_t(s.spec.sampleRateHz / 100);
  std::vector<int16_t> out;
  out.reserve(s.microphone.size());
  // A trailing partial frame is dropped, so the output can be shorter than the microphone signal,
  // by at most 479 samples at 48 kHz.
  for (size_t i = 0; i + frame <= s.microphone.size(); i += frame) {
    const auto cleaned = canceller.ProcessFrame(std::span(s.farEnd).subspan(i, frame),
                                                std::span(s.microphone).subspan(i, frame));
    out.insert(out.end(), cleaned.begin(), cleaned.end());
  }
  return out;
}

nlohmann::json ToJson(const EchoQuality& q) {
  nlohmann::json j{{"erleDb", q.erleDb}, {"nearEndKeptDb", q.nearEndKeptDb}};
  // Null keeps "never converged" apart from 0, which means converged from the first window.
  j["convergenceS"] = q.convergenceS ? nlohmann::json(*q.convergenceS) : nlohmann::json(nullptr);
  return j;
}

std::string Cell(double v) {
  // The C library's own spelling of NaN varies by platform, so it is fixed here.
  if (std::isnan(v)) return "NaN";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

void WriteErleSeries(const std::filesystem::path& file, const EchoQuality* ours,
                     const EchoQuality& speex) {
  std::ofstream out(file);
  out << "# time_s\tours_erle_db\tspeex_erle_db\n";
  // Both series are indexed by speex's windows, so ours must have at least as many; outputs of
  // equal length ensure that.
  for (size_t i = 0; i < speex.erleOverTime.size(); ++i) {
    const double oursDb = ours ? ours->erleOverTime[i].erleDb : std::nan("");
    out << Cell(speex.erleOverTime[i].timeS) << '\t' << Cell(oursDb) << '\t'
        << Cell(speex.erleOverTime[i].erleDb) << '\n';
  }
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  // Stopping one short of the end means a flag given last, without a value, yields the fallback.
  // The first occurrence of a repeated flag wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string farPath = Arg(argc, argv, "--far", "");
  const std::string nearPath = Arg(argc, argv, "--near", "");
  const std::filesystem::path outDir = Arg(argc, argv, "--out", "");
  const std::string only = Arg(argc, argv, "--only", "");
  if (farPath.empty() || nearPath.empty() || outDir.empty()) {
    std::cerr << "usage: echo_quality --far FAR.wav --near NEAR.wav --out DIR [--only TEXT]\n";
    return 2;
  }
  const SpeechSources sources{ReadMonoWav(farPath), ReadMonoWav(nearPath)};
  std::filesystem::create_directories(outDir);

  nlohmann::json results = nlohmann::json::array();
  for (const ScenarioSpec& spec : AllScenarioSpecs()) {
    // An empty filter is found at position 0 of any name, so leaving out --only runs everything.
    if (spec.Name().find(only) == std::string::npos) continue;
    const Scenario scenario = BuildScenario(spec, sources);

    // A new canceller for each scenario keeps the adaptation to one echo path from carrying over
    // into the next.
    SpeexCanceller speex(spec.sampleRateHz, spec.echoDelayMs, spec.ReportedDelayMs(), kEchoTailMs);
    const EchoQuality speexQuality = MeasureEchoQuality(scenario, RunCanceller(speex, scenario));
    std::optional<EchoQuality> ourQuality;
    // A null result means our canceller does not run on this scenario; its column then holds NaN
    // and its JSON entry null.
    if (auto ours = MakeOurCanceller(spec)) {
      ourQuality = MeasureEchoQuality(scenario, RunCanceller(*ours, scenario));
    }

    WriteErleSeries(outDir / ("erle-" + spec.Name() + ".tsv"), ourQuality ? &*ourQuality : nullptr,
                    speexQuality);
    nlohmann::json row{{"name", spec.Name()},
                       {"sampleRateHz", spec.sampleRateHz},
                       {"farEnd", spec.farEnd == FarEndKind::Speech ? "speech" : "speech-shaped noise"},
                       {"echoDelayMs", spec.echoDelayMs},
                       {"noiseDbfs", spec.noiseDbfs},
                       {"reportedDelayMs", spec.ReportedDelayMs()},
                       {"speex", ToJson(speexQuality)}};
    row["ours"] = ourQuality ? ToJson(*ourQuality) : nlohmann::json(nullptr);
    // Flushing each row shows progress and keeps finished results visible if a later scenario
    // throws before the JSON file is written.
    std::cout << row.dump() << std::endl;
    results.push_back(row);
  }
  std::ofstream(outDir / "echo_quality.json") << results.dump(2) << '\n';
  return 0;
}
