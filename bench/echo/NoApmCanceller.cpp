// Stand-in used while the echo-cancelling engine has no build target: nothing to measure.
#include "OurCanceller.h"

std::unique_ptr<EchoCanceller> MakeOurCanceller(const ScenarioSpec&) { return nullptr; }
