#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>

namespace quorvane {

// The self-update framework's standard updater controller, as the agent uses it.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;

    // Calls `observer` at once with whether a check is possible now, then again at every
    // change, on whatever thread the updater changes its answer; for the controller's life.
    virtual void observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
    // Asks for an update check; the updater shows what it finds itself.
    virtual void checkForUpdates() = 0;

    // The controller the agent ships with: there is no update service on this platform,
    // so a check is never possible and asking for one does nothing.
    static std::unique_ptr<UpdaterController> unavailable();
};

// The updater as the panel sees it: the controller, started when the model is made, and
// whether it can check for updates now (false until the controller answers).
// Made on the main thread; `canCheckForUpdatesChanged` is delivered there.
class UpdaterModel final : public QObject {
    Q_OBJECT

public:
    explicit UpdaterModel(std::unique_ptr<UpdaterController> controller);

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    UpdaterController& controller() { return *controller_; }

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    std::atomic<bool> canCheckForUpdates_ = false;
    std::unique_ptr<UpdaterController> controller_;
};

}  // namespace quorvane
