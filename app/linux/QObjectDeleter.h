#pragma once

class QObject;

namespace quorvane {

// Deletes a QObject on the thread it lives on: at once when called there, else through
// that thread's event loop. The objects of the desktop layer live on the main thread but
// are held by values (monitors, environments) whose last owner may be any thread.
struct QObjectDeleter {
    void operator()(QObject* object) const;
};

}  // namespace quorvane
