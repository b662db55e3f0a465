/*
 * Wires the lock monitor to the desktop: one SessionSignalSource owns the logind session and the
 * D-Bus subscriptions and feeds two notification centers, while everything handed out refers to it
 * through a weak pointer. Jobs for the source go through the main executor and are checked against
 * the weak pointer when they run, so they may be posted from any thread and do nothing once the
 * source is released; readSession locks the pointer directly instead.
 */
#include "app/linux/DesktopSession.h"

#include <cstdlib>

#include "app/linux/QObjectDeleter.h"
#include "app/linux/QtRepeatingTimer.h"
#include "app/linux/SessionSignalSource.h"

namespace quorvane {

DesktopSessionOptions DesktopSessionOptions::live() {
    const char* id = std::getenv("XDG_SESSION_ID");
    // An unset variable becomes the empty id, which LogindSession reads as the caller's own
    // session.
    return {QDBusConnection::systemBus(), QDBusConnection::sessionBus(), id ? id : ""};
}

DesktopSession makeDesktopSession(std::shared_ptr<foundation::MainExecutor> main,
                                  DesktopSessionOptions options) {
    auto distributed = std::make_shared<arch::NotificationCenter>();
    auto workspace = std::make_shared<arch::NotificationCenter>();
    std::shared_ptr<SessionSignalSource> source(
        new SessionSignalSource(
            std::make_shared<LogindSession>(options.systemBus, options.sessionId),
            options.sessionBus, distributed, workspace),
        QObjectDeleter());
    const std::weak_ptr<SessionSignalSource> weak = source;
    // A job for the source on the main thread; dropped once the source is gone.
    const auto onSource = [weak, main](std::function<void(SessionSignalSource&)> job) {
        main->post([weak, job = std::move(job)] {
            if (auto live = weak.lock()) job(*live);
        });
    };
    LockMonitorEnvironment environment{
        distributed,
        workspace,
        [weak]() -> std::optional<SessionDictionary> {
            const auto live = weak.lock();
            return live ? live->readSession() : std::nullopt;
        },
        QtRepeatingTimer::factory(),
        main,
        [onSource](std::function<void()> job) {
            onSource(
                [job = std::move(job)](SessionSignalSource& live) { live.whenSessionKnown(job); });
        },
    };
    return {std::move(source), std::move(environment),
            [onSource] { onSource([](SessionSignalSource& live) { live.asleepWritten(); }); }};
}

LockMonitorEnvironment makeDesktopLockMonitorEnvironment(
    std::shared_ptr<foundation::MainExecutor> main, DesktopSessionOptions options) {
    DesktopSession session = makeDesktopSession(std::move(main), std::move(options));
    // Capturing the shared source in readSession makes every copy of the environment an owner, so
    // the source lives as long as the last copy.
    session.environment.readSession = [source = session.source,
                                       read = session.environment.readSession] { return read(); };
    return session.environment;
}

}  // namespace quorvane
