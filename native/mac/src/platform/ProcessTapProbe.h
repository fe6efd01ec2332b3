// Seam: creation and destruction of a system-audio process tap, used only to probe access.
#pragma once

#include <cstdint>
#include <string>

namespace mac {

// A mono tap of the global output of all processes, excluding none.
struct ProcessTapDescription {
  std::string name;
  bool isPrivate = false;
  std::uint32_t muteBehavior = 0;
};

struct ProcessTapCreation {
  std::int32_t status = 0;  // 0 when the tap was created
  std::uint32_t tapId = 0;
  // What went wrong in the platform's own words, where its status is not Core Audio's.
  std::string failure;
};

class ProcessTapProbe {
 public:
  virtual ~ProcessTapProbe() = default;
  virtual bool SystemSupportsProcessTaps() = 0;
  virtual ProcessTapCreation CreateProcessTap(const ProcessTapDescription& description) = 0;
  virtual void DestroyProcessTap(std::uint32_t tapId) = 0;
};

}  // namespace mac
