// Sends one registration's reports to its owner on the main loop, never from within the call that
// made them, and only while the registration lasts: news queued before it was let go is dropped,
// but a final report, which ends the registration itself, is delivered.
#pragma once

#include "platform/Dispatch.h"
#include "platform/ShortcutService.h"

#include <memory>

namespace vigil::platform {

class RegistrationReports {
 public:
  RegistrationReports(Dispatcher &dispatcher, ShortcutReportHandler onReport)
      : dispatcher_(&dispatcher),
        onReport_(std::make_shared<ShortcutReportHandler>(std::move(onReport))) {}

  void send(const ShortcutReport &report) {
    if (isFinal(report.state)) {
      dispatcher_->asyncMain([onReport = onReport_, report] { (*onReport)(report); });
    } else {
      dispatcher_->asyncMain([weak = std::weak_ptr(onReport_), report] {
        if (const auto onReport = weak.lock()) (*onReport)(report);
      });
    }
  }

 private:
  Dispatcher *dispatcher_;
  std::shared_ptr<ShortcutReportHandler> onReport_;
};

}  // namespace vigil::platform
