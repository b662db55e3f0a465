#include "app/linux/UpdaterModel.h"

namespace quorvane {
namespace {

class UnavailableUpdaterController final : public UpdaterController {
public:
    void observeCanCheckForUpdates(std::function<void(bool)> observer) override { observer(false); }
    void checkForUpdates() override {}
};

}  // namespace

std::unique_ptr<UpdaterController> UpdaterController::unavailable() {
    return std::make_unique<UnavailableUpdaterController>();
}

UpdaterModel::UpdaterModel(std::unique_ptr<UpdaterController> controller)
    : controller_(std::move(controller)) {
    // The answer is stored on the updater's thread as it comes; the signal reaches
    // receivers on the main thread through its queued connections.
    controller_->observeCanCheckForUpdates([this](bool canCheck) {
        if (canCheckForUpdates_.exchange(canCheck) != canCheck)
            emit canCheckForUpdatesChanged(canCheck);
    });
}

}  // namespace quorvane
