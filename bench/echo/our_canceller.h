// Our echo canceller as the quality benchmark sees it; null when the engine is not built.
#pragma once

#include <memory>

#include "echo_canceller.h"
#include "scenario.h"

std::unique_ptr<EchoCanceller> MakeOurCanceller(const ScenarioSpec& spec);
