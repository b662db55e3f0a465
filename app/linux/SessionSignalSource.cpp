/*
 * Follows the logind session, two screen savers and logind's sleep cycle over D-Bus and posts the
 * matching notifications. The constructor subscribes to the manager and screen-saver signals,
 * watches for logind's name and looks up the session path; lookUp ends in attach, which subscribes
 * to the session, reads it and then marks it known, running the jobs queued by whenSessionKnown.
 * Every fresh read passes through refresh and store, which keep LockedHint and Active in
 * properties_, and all lock news passes through postLockNews, which holds it while sleeping_ is
 * set.
 */
#include "app/linux/SessionSignalSource.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "app/core/Startup.h"

namespace quorvane {
namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The session properties that make news.
constexpr const char* kFollowedProperties[] = {"LockedHint", "Active"};

}  // namespace

SessionSignalSource::SessionSignalSource(std::shared_ptr<LogindSession> session,
                                         QDBusConnection sessionBus,
                                         std::shared_ptr<arch::NotificationCenter> distributed,
                                         std::shared_ptr<arch::NotificationCenter> workspace)
    : session_(std::move(session)),
      distributed_(std::move(distributed)),
      workspace_(std::move(workspace)) {
    // Subscriptions name the service, so they hold while it is absent and take effect
    // when it appears on the bus.
    QDBusConnection systemBus = session_->bus();
    systemBus.connect(LogindSession::kService, LogindSession::kManagerPath,
                      LogindSession::kManagerInterface, "PrepareForSleep", this,
                      SLOT(prepareForSleep(bool)));
    // Both screen savers feed one slot, so whichever the desktop runs is followed; an absent one
    // simply never signals.
    sessionBus.connect("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                       SLOT(screenSaverActiveChanged(bool)));
    sessionBus.connect("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                       "ActiveChanged", this, SLOT(screenSaverActiveChanged(bool)));
    // Started at will-sleep: if asleepWritten has not let the inhibitor go within kSleepDelayLimit
    // (3000 ms), the timeout does.
    sleepDelayLimit_.setSingleShot(true);
    sleepDelayLimit_.setInterval(kSleepDelayLimit);
    connect(&sleepDelayLimit_, &QTimer::timeout, this, [this] { releaseSleepInhibitor(); });
    // Watched before the first look-up, so a logind that appears in between is not missed.
    if (systemBus.isConnected()) {
        logindWatcher_.setConnection(systemBus);
        logindWatcher_.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        logindWatcher_.addWatchedService(LogindSession::kService);
        connect(&logindWatcher_, &QDBusServiceWatcher::serviceRegistered, this,
                [this] { logindAppeared(); });
    }
    // takeSleepInhibitor asks nothing when the system bus is not connected; logindAppeared asks
    // again whenever logind registers.
    takeSleepInhibitor();
    lookUp();
}

void SessionSignalSource::lookUp() {
    lookingUp_ = true;
    session_->lookUpPath(this, [this](std::optional<QString> path) {
        lookingUp_ = false;
        // A failed look-up is tried once more if logind appeared meanwhile; exchange clears the
        // flag, so a second failure reaches attach with no path.
        if (!path && std::exchange(lookUpAgain_, false)) return lookUp();
        attach(path);
    });
}

void SessionSignalSource::logindAppeared() {
    // A logind that was absent before could not grant the inhibitor, so it is asked again; the
    // call returns at once when one is held or pending.
    takeSleepInhibitor();
    if (path_) return;
    if (lookingUp_)
        lookUpAgain_ = true;
    else
        lookUp();
}

void SessionSignalSource::attach(const std::optional<QString>& path) {
    if (!path) {
        // Said once: a logind that comes later without the session changes nothing.
        if (!known_)
            agentLogger().error(
                "No logind session found \u2014 the lock state cannot be followed; it reads as "
                "unlocked.");
        // Known with no path and no properties, so queued jobs run and readSession gives nothing.
        becomeKnown();
        return;
    }
    lookUpAgain_ = false;
    path_ = path;
    // Subscribed before the first read, so a change in between is not missed.
    QDBusConnection bus = session_->bus();
    // Lock and Unlock both lead to one fresh read, since neither says what the locker did.
    bus.connect(LogindSession::kService, *path, LogindSession::kSessionInterface, "Lock", this,
                SLOT(sessionLockRequested()));
    bus.connect(LogindSession::kService, *path, LogindSession::kSessionInterface, "Unlock", this,
                SLOT(sessionLockRequested()));
    // When known_ is already set, any value not yet stored counts as changed, so even LockedHint
    // false posts screen unlocked.
    bus.connect(LogindSession::kService, *path, kPropertiesInterface, "PropertiesChanged", this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // Found after start: what the session holds is news to whoever read it as unlocked.
    if (known_)
        refresh(true);
    else
        refresh(false, [this] { becomeKnown(); });
}

void SessionSignalSource::becomeKnown() {
    if (known_) return;
    known_ = true;
    // The queue is swapped out before its jobs run, so a job that calls whenSessionKnown runs at
    // once instead of growing the vector being walked.
    for (auto& job : std::exchange(waitingForSession_, {})) job();
}

void SessionSignalSource::whenSessionKnown(std::function<void()> job) {
    if (known_)
        job();
    else
        waitingForSession_.push_back(std::move(job));
}

std::optional<SessionDictionary> SessionSignalSource::readSession() const {
    // properties_ stays empty until the first read answers, so a found path alone still gives
    // nothing.
    if (!path_ || properties_.isEmpty()) return std::nullopt;
    return LogindSession::dictionaryFrom(properties_);
}

void SessionSignalSource::refresh(bool announce, std::function<void()> after) {
    // Without a session there is nothing to read, but `after` still runs so the wake and
    // screen-saver notifications are posted.
    if (!path_) {
        if (after) after();
        return;
    }
    session_->fetchProperties(
        this, *path_, [this, announce, after = std::move(after)](std::optional<QVariantMap> read) {
            if (read) store(*read, announce);
            if (after) after();
        });
}

void SessionSignalSource::store(const QVariantMap& properties, bool announce) {
    for (const char* name : kFollowedProperties) {
        if (!properties.contains(name)) continue;
        const bool value = properties.value(name).toBool();
        // A name never stored counts as changed: stored LockedHint false and read true posts
        // screen locked, and a first announced read posts both properties.
        const bool changed =
            !properties_.contains(name) || properties_.value(name).toBool() != value;
        properties_.insert(name, properties.value(name));
        if (announce && changed) postNews(name, value);
    }
}

void SessionSignalSource::postNews(std::string_view property, bool value) {
    // LockedHint goes through postLockNews and may be held over a sleep; Active reaches the
    // workspace at once.
    if (property == "LockedHint")
        postLockNews(value ? notifications::kScreenIsLocked : notifications::kScreenIsUnlocked);
    else
        workspace_->post(value ? notifications::kSessionDidBecomeActive
                               : notifications::kSessionDidResignActive);
}

void SessionSignalSource::sessionLockRequested() {
    // The locker has been asked; whether it did shows in LockedHint, read afresh.
    refresh(true);
}

void SessionSignalSource::sessionPropertiesChanged(const QString& interface,
                                                   const QVariantMap& changed,
                                                   const QStringList& invalidated) {
    if (interface != LogindSession::kSessionInterface) return;
    for (const char* name : kFollowedProperties) {
        if (!changed.contains(name)) continue;
        properties_.insert(name, changed.value(name));
        // Posted for every followed name in the signal, without comparing with the stored value.
        postNews(name, changed.value(name).toBool());
    }
    // Invalidated names come without a value, so they are read afresh and only real changes
    // announced.
    if (invalidated.contains("LockedHint") || invalidated.contains("Active")) refresh(true);
}

void SessionSignalSource::prepareForSleep(bool start) {
    if (start) {
        // The inhibitor stays held until asleepWritten or the limit timer lets it go, giving the
        // asleep state time to be written.
        sleeping_ = true;
        sleepDelayLimit_.start();
        workspace_->post(notifications::kWillSleep);
        return;
    }
    if (!sleeping_) {
        // A wake without the sleep (the agent started mid-sleep): nothing was held.
        refresh(false, [this] { workspace_->post(notifications::kDidWake); });
        takeSleepInhibitor();
        return;
    }
    // sleeping_ is cleared before the inhibitor is asked for, since a reply that finds it set is
    // dropped; the read is silent, and the news held through the sleep follows did-wake.
    sleeping_ = false;
    sleepDelayLimit_.stop();
    takeSleepInhibitor();
    refresh(false, [this] {
        workspace_->post(notifications::kDidWake);
        if (const char* held = std::exchange(heldLockNews_, nullptr)) distributed_->post(held);
    });
}

void SessionSignalSource::screenSaverActiveChanged(bool active) {
    const char* name =
        active ? notifications::kScreensaverDidStart : notifications::kScreensaverDidStop;
    refresh(false, [this, name] { postLockNews(name); });
}

void SessionSignalSource::postLockNews(const char* name) {
    // Only the latest is kept: a screen-saver start and then a lock within one sleep post only
    // screen locked at the wake.
    if (sleeping_)
        heldLockNews_ = name;
    else
        distributed_->post(name);
}

void SessionSignalSource::asleepWritten() {
    if (sleeping_) releaseSleepInhibitor();
}

void SessionSignalSource::takeSleepInhibitor() {
    // inhibitorAsked_ keeps to one request in flight, and a held inhibitor is not asked for twice.
    if (inhibitor_ || inhibitorAsked_) return;
    QDBusConnection bus = session_->bus();
    if (!bus.isConnected()) return;
    inhibitorAsked_ = true;
    auto message =
        QDBusMessage::createMethodCall(LogindSession::kService, LogindSession::kManagerPath,
                                       LogindSession::kManagerInterface, "Inhibit");
    // A "delay" inhibitor holds the sleep back until its descriptor is closed, for no longer than
    // logind's own maximum delay.
    message.setArguments({QStringLiteral("sleep"), QStringLiteral("Quorvane"),
                          QStringLiteral("Recording that the computer goes to sleep"),
                          QStringLiteral("delay")});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                inhibitorAsked_ = false;
                const QDBusMessage reply = finished->reply();
                // Without logind there is nothing to hold and nothing to report. An answer
                // that comes once the sleep has begun is let go at once: it would only
                // hold the sleep up.
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
                    sleeping_)
                    return;
                const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
                if (fd.isValid()) inhibitor_ = fd;
            });
}

void SessionSignalSource::releaseSleepInhibitor() {
    sleepDelayLimit_.stop();
    // Dropping the descriptor ends logind's delay lock and lets the sleep go ahead.
    inhibitor_.reset();
}

}  // namespace quorvane
