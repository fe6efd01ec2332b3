// Our echo canceller as the quality benchmark sees it; null when the engine is not built.
#pragma once

#include <memory>

#include "EchoCanceller.h"
#include "Scenario.h"

std::unique_ptr<EchoCanceller> MakeOurCanceller(const ScenarioSpec& spec);
