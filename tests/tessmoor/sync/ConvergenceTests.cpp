#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloudkit/AccountStatus.h"
#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockCloudContainer.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

namespace {

using synctest::Device;
using synctest::TwoDevices;

// Texts a user types, SQL quotes, record-name colons and non-ASCII among them.
const std::vector<std::string> kTitles{"milk",    "it's",   "a:b::c", "\"quoted\"",
                                       "Ärger ✓", "日本語", ""};

std::string literal(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Runs in all, split over kShards test cases that ctest runs side by side. The sanitizers'
// builds run many times slower, and engines that stop and start make a run dearer still:
// the address sanitizer's is here for memory errors over fewer runs, the thread sanitizer's
// for the threads, not the runs. scripts/soak.sh runs many more.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuns = 20;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 40;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRuns = 20;
#elif __has_feature(address_sanitizer)
constexpr int kRuns = 40;
#else
constexpr int kRuns = 200;
#endif
#else
constexpr int kRuns = 200;
#endif
constexpr int kShards = 4;

// How many keys a run's lists take again and again, besides new ones: a list deleted comes
// back with its key, made again on one device or another.
constexpr int kReusedKeys = 3;

// The rows of `a` that `b` lacks; both sorted.
std::vector<std::string> onlyIn(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The insert of a list.
std::string listInsert(const std::string& id, const std::string& title) {
    return R"(INSERT INTO "lists" VALUES ()" + literal(id) + ", " + literal(title) + ")";
}

// The update of the title of row `id` of `table`.
std::string titleUpdate(const std::string& table, const std::string& id, const std::string& title) {
    return "UPDATE \"" + table + R"(" SET "title" = )" + literal(title) + R"( WHERE "id" = )" +
           literal(id);
}

// SQL's quote() of a text: what the devices' row texts show.
std::string quoted(const std::string& text) {
    return literal(text);
}

// Devices on one in-memory cloud for one run: the first made as an application makes its
// engine, the others over its registered container, each on a database file of its own.
class Cloud {
public:
    Cloud(const std::string& name, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string file = name + "-" + std::to_string(i) + ".sqlite";
            files_.push_back(file);
            Device device;
            device.database = clouddevices::userDatabase(file, synctest::kSchema);
            if (i == 0) {
                device.engine = tessmoor::SyncEngine::make(
                    tessmoor::SyncEngine::Options{.database = device.database,
                                                  .tables = synctest::tables(),
                                                  .privateTables = synctest::privateTables()});
                container_ = device.engine->container();
                syncEngines_ = device.engine->defaultSyncEngines();
            } else {
                device.engine = makeEngine(device.database);
            }
            paths_.push_back(device.database->path());
            devices_.push_back(std::move(device));
        }
        for (const auto& device : devices_) device.engine->startAndWait();
    }

    // The engine of device `index` stops and starts again; when `processEnds`, its process
    // ends first (engine and connections gone with whatever they held in memory) and runs
    // again on its files.
    void restart(std::size_t index, bool processEnds) {
        stop(index, processEnds);
        start(index);
    }

    // The engine of device `index` stops; when `processEnds`, its process ends too.
    void stop(std::size_t index, bool processEnds) {
        Device& device = devices_[index];
        device.engine->stop();
        if (processEnds) {
            device.engine.reset();
            device.database.reset();
        }
    }

    // The stopped device `index` starts again: a device whose process ended runs again on
    // its files, its capture installed on new connections.
    void start(std::size_t index) {
        Device& device = devices_[index];
        if (!device.engine) {
            device.database = std::make_shared<db::DatabasePool>(paths_[index]);
            device.engine = makeEngine(device.database);
        }
        device.engine->startAndWait();
    }

    // A write on the file of device `index` by a connection of its own, which has none of the
    // capture's triggers: another program's, or the application's before its engine exists.
    void writeUncaptured(std::size_t index, const std::string& sql) const {
        db::DatabasePool(paths_[index]).write([&](db::Database& db) { db.execute(sql); });
    }

    ~Cloud() {
        for (auto& device : devices_) device.engine->stop();
        devices_.clear();
        const char* directory = std::getenv("TMPDIR");
        const std::filesystem::path folder(directory ? directory : "/tmp");
        for (const auto& file : files_) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.path().filename().string().starts_with(file))
                    std::filesystem::remove(entry.path());
            }
        }
    }

    std::vector<Device>& devices() { return devices_; }

    // Each device sends, then each fetches, until a round moves nothing.
    void quiesce() {
        std::vector<const Device*> all;
        for (const Device& device : devices_) all.push_back(&device);
        if (!synctest::settleDevices(all)) ADD_FAILURE() << "check: settled; the devices never did";
    }

    // The lists and items the server holds, as the devices' row texts show them.
    std::vector<std::string> serverRows() const {
        std::vector<std::string> rows;
        devices_.front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& [zoneID, zone] : state.storage) {
                    for (const auto& [recordID, stored] : zone.records) {
                        const ck::Record& record = *stored.record;
                        std::vector<std::string> columns{"id", "title"};
                        if (record.recordType() != "lists") columns = {"id", "listID", "title"};
                        std::string row = record.recordType();
                        for (const auto& column : columns) {
                            const ck::RecordValue* value = record.encryptedValue(column);
                            const std::string* text = value ? value->asString() : nullptr;
                            row += "|" + (text ? quoted(*text) : std::string("NULL"));
                        }
                        rows.push_back(row);
                    }
                }
            });
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    // An engine over the first device's registered container, its capture installed.
    std::shared_ptr<tessmoor::SyncEngine> makeEngine(
        const std::shared_ptr<db::DatabasePool>& database) const {
        auto engine = tessmoor::SyncEngine::make(
            tessmoor::SyncEngine::Setup{.container = container_,
                                        .defaultSyncEngines = syncEngines_,
                                        .database = database,
                                        .tables = synctest::tables(),
                                        .privateTables = synctest::privateTables()});
        engine->installSyncHooks();
        return engine;
    }

    std::vector<std::string> files_;
    std::vector<std::string> paths_;
    std::vector<Device> devices_;
    std::shared_ptr<tessmoor::CloudContainer> container_;
    tessmoor::SyncEngine::DefaultSyncEngines syncEngines_;
};

// The tables whose rows belong to a list.
const char* const kChildTables[] = {"items", "notes", "marks", "drafts"};
// Those whose rows live in the zone of their list: "drafts" stay in the default zone.
const char* const kZonedChildTables[] = {"items", "notes", "marks"};

// A zone of the user's private database besides the default one, with lists of its own.
const ck::RecordZoneID kOtherZone("co.fennowick.Tessmoor.otherZone");

// One run of random local changes to lists and their children (moved between lists too),
// sends whose results arrive at once, later in any order or never (the engine stopped
// first), engines that stop and start or whose process ends, and fetches delivered whole,
// split, shuffled, twice or late; titles set back right after a send, a device's own fetch
// of a send handled before the send's result, fetches answered before a deletion and
// handled after it, and writes that another connection makes while a device is stopped;
// lists made with keys that lists of the run had before, deleted and made again at once,
// here or on another device, or by the device that deleted them with late results and fetches
// of the earlier life around them; one key made on several devices with results held and a
// deletion among the makes; a key made on one device and sent, then made on another that has
// not heard of it and deleted there before it sends; children moved to a list of another zone
// and back, before or after the move is sent, or left there, and lists moved to the other zone
// with their children, with deletions of the child or of its list around it, or another
// device's rename, deletion or move of the same row that has not heard of the move, and
// fetches, sends or relaunches after them; every other move on lists and children of either
// zone alike; fetches handed over zone by zone in either order; relaunches from an engine state
// saved some fetches ago; records asked of the server while the account is briefly
// unavailable; and rounds in which every device sends and then fetches; then the devices
// settle. The run follows every write until it has had its answer,
// to tell which deletions must stay.
class RandomRun {
public:
    // `now` reads the clock that dates every change without moving it. The failures the cloud
    // reports while the account is unavailable are added to `expectedIssues`, in the order
    // `issues` collects them.
    RandomRun(Cloud& cloud, std::uint64_t seed, int run, std::function<std::int64_t()> now,
              const foundation::IssueCollector& issues, std::vector<std::string>& expectedIssues)
        : cloud_(cloud),
          random_(seed),
          prefix_("r" + std::to_string(run)),
          now_(std::move(now)),
          issues_(issues),
          expectedIssues_(expectedIssues) {}

    void step() {
        stepOnce();
        for (Answered& answer : answered_) {
            std::erase_if(answer.neverHeld, [&](const auto& life) {
                return holdsServerCopy(cloud_.devices()[answer.device], life.first, life.second);
            });
        }
    }

    void stepOnce() {
        const std::size_t index = pick(cloud_.devices().size());
        const Device& device = cloud_.devices()[index];
        // The moves of children across zones, of a key deleted before it is sent and of asks
        // that fail cost more than the others: together they take the place of one, the
        // first of them half the time.
        std::size_t move = pick(22);
        if (move == 21) move = pick(2) == 0 ? 21 : 22 + pick(2);
        log_ += " " + std::to_string(move) + "@" + std::to_string(index);
        switch (move) {
            case 0:
                makeList(index, listKey(device));
                break;
            case 1: {
                const char* table = childTable();
                if (const auto list = parent(device, table)) {
                    const std::string id = newID("c");
                    writeChild(index, table, id,
                               std::string("INSERT INTO \"") + table + "\" VALUES (" + literal(id) +
                                   ", " + *list + ", " + literal(title()) + ")",
                               {"listID", "title"});
                }
                break;
            }
            case 2: {
                const char* table = pick(2) == 0 ? "lists" : childTable();
                if (const auto id = existing(device, table)) {
                    if (std::string(table) == "lists") {
                        writeListTitle(index, *id, title());
                    } else {
                        writeChild(index, table, *id, titleUpdate(table, *id, title()), {"title"});
                    }
                }
                break;
            }
            case 3: {
                const char* table = pick(2) == 0 ? "lists" : childTable();
                if (const auto id = existing(device, table)) deleteRow(index, table, *id);
                break;
            }
            case 4: {
                const char* table = childTable();
                const auto id = existing(device, table);
                const auto list = parent(device, table);
                if (id && list) {
                    writeChild(index, table, *id,
                               std::string("UPDATE \"") + table + R"(" SET "listID" = )" + *list +
                                   R"( WHERE "id" = )" + literal(*id),
                               {"listID"});
                }
                break;
            }
            case 5:
                send(index);
                break;
            case 6: {
                // Now and then the device's own fetch of what it sent arrives before the result.
                const auto sent = holdSend(index);
                if (!sent.empty() && pick(2) == 0) deliver(device, serverRecords(sent));
                break;
            }
            case 7:
                if (!heldBack_.empty()) {
                    const std::size_t which = pick(heldBack_.size());
                    const auto callback = heldBack_[which].callback;
                    heldBack_.erase(heldBack_.begin() + static_cast<std::ptrdiff_t>(which));
                    callback.receive();
                }
                break;
            case 8:
                fetch(index);
                break;
            case 9:
                snapshots_.push_back(serverContents());
                deliver(device, snapshots_.back());
                break;
            case 10:
                // A fetch that read the server some steps ago arrives only now.
                if (!snapshots_.empty()) {
                    deliver(device, stillStanding(snapshots_[pick(snapshots_.size())], false));
                }
                break;
            case 11:
                // The send's first batch goes, its result arrives, and the engine stops
                // before it sends the rest; now and then several times in a row.
                if (!device.cloudEngine()->state()->pendingRecordZoneChanges().empty()) {
                    sendBatch(index).callback.receive();
                }
                [[fallthrough]];
            case 12:
                for (int time = pick(3) == 0 ? 2 : 1; time > 0; --time) restart(index);
                break;
            case 13:
                undoAfterSend(index);
                break;
            case 14:
                writeWhileStopped(index);
                break;
            case 15:
                // The server answers a fetch of the device now; the answer is handled later,
                // or at once after a row's deletion was confirmed here or fetched from
                // elsewhere.
                answered_.push_back(answer(index));
                if (pick(2) == 0) lateFetchAfterDeletion(index);
                break;
            case 16:
                // An answered fetch is handled now, after whatever the device has done and
                // learnt since: the records deleted since come too.
                if (!answered_.empty()) {
                    const std::size_t which = pick(answered_.size());
                    const Answered answer = answered_[which];
                    answered_.erase(answered_.begin() + static_cast<std::ptrdiff_t>(which));
                    deliver(cloud_.devices()[answer.device], lateAnswer(answer));
                }
                break;
            case 17:
                remakeList(index);
                break;
            case 18:
                // A round: every device sends, then every device fetches.
                for (std::size_t each = 0; each < cloud_.devices().size(); ++each) send(each);
                for (std::size_t each = 0; each < cloud_.devices().size(); ++each) fetch(each);
                break;
            case 19:
                remakeWithNewsAround(index);
                break;
            case 20:
                makeOneKeyOnSeveral();
                break;
            case 21:
                moveAcrossZones(index);
                break;
            case 22:
                deleteKeyHeldElsewhereBeforeSending(index);
                break;
            case 23:
                askWhileTheAccountIsUnavailable(index);
                break;
        }
    }

    // The lists of this run that are not left out, each with the title of its last edit.
    // Modification times come from a counter, so the edit with the latest time is the one
    // made last, or the one its device dated last, and it wins wherever the list is.
    std::vector<std::string> undeletedLists() const {
        std::vector<std::string> rows;
        for (const auto& [id, edit] : lastListTitles_) {
            if (!leftOutLists_.contains(id))
                rows.push_back("lists|" + id + "|" + quoted(edit.title));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The moves made, each as "<move>@<device>", what each list title write counted as and
    // the deletions that must stay.
    const std::string& log() const { return log_; }

    // By list id, the device whose deletion of the list must stay: every write of the list
    // made before it, on every device, had had its answer, and no device wrote the list
    // after it.
    const std::map<std::string, std::size_t>& stayingDeletions() const { return staying_; }

    // By record name, the device whose deletion of a child must stay: see childDeletionStays.
    std::map<std::string, std::size_t> stayingChildDeletions() const {
        std::map<std::string, std::size_t> deleters;
        for (const auto& [name, staying] : stayingChildren_)
            deleters.emplace(name, staying.deleter);
        return deleters;
    }

    // A list that a device's deletion of its own row of that key must leave on the server: the
    // title the server must end the list with, none when any may (another device owes the list
    // a later one), and the deleter. See listLeftByDeletion.
    struct KeptList {
        std::optional<std::string> title;
        std::size_t deleter = 0;
    };

    // By list id, the lists deletions must leave on the server.
    const std::map<std::string, KeptList>& keptLists() const { return kept_; }

    // The devices settle from here: each sends before it fetches. A deletion of a child that
    // must stay only once a device with an edit of it not sent yet has heard of it stays
    // only if that device has heard of it by now; so does one that another device has a save
    // of pending for, an edit the engine made itself (a child reset for a list deleted there).
    void beforeSettling() {
        for (auto staying = stayingChildren_.begin(); staying != stayingChildren_.end();) {
            for (std::size_t device = 0; device < cloud_.devices().size(); ++device) {
                if (device != staying->second.deleter &&
                    pendsSave(cloud_.devices()[device], staying->first))
                    staying->second.mustHear.insert(device);
            }
            std::erase_if(staying->second.mustHear, [&](std::size_t device) {
                return heardOfDeletion(device, staying->second);
            });
            staying = staying->second.mustHear.empty() ? std::next(staying)
                                                       : stayingChildren_.erase(staying);
        }
    }

    // Whether `device`'s engine has a save of the record named `name` pending, in any zone.
    static bool pendsSave(const Device& device, const std::string& name) {
        const auto pending = device.cloudEngine()->state()->pendingRecordZoneChanges();
        return std::any_of(pending.begin(), pending.end(), [&](const auto& change) {
            return change.kind() == ck::PendingRecordZoneChange::Kind::saveRecord &&
                   change.recordID().recordName() == name;
        });
    }

    // The rows this run wrote that no device deleted, nor any list they were ever in, each as
    // its table and its id.
    std::vector<std::pair<std::string, std::string>> undeletedRows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& [name, lists] : written_) {
            if (deletedRows_.contains(name) ||
                std::any_of(lists.begin(), lists.end(),
                            [&](const std::string& list) { return deletedLists_.contains(list); }))
                continue;
            const auto colon = name.rfind(':');
            rows.emplace_back(name.substr(colon + 1), name.substr(0, colon));
        }
        return rows;
    }

    // Every held-back result arrives, in a shuffled order.
    void receiveAll() {
        std::shuffle(heldBack_.begin(), heldBack_.end(), random_);
        for (const auto& held : heldBack_) held.callback.receive();
        heldBack_.clear();
    }

private:
    struct HeldBack {
        std::size_t device;
        tessmoor::SendRecordsCallback callback;
        std::uint64_t serial = 0;
    };
    // A fetch the server answered for `device`, not yet handled, and the names of its records
    // whose life (by its creation date) the device has kept no server copy of since.
    struct Answered {
        std::size_t device;
        ck::SyncEngineEvent::FetchedRecordZoneChanges contents;
        std::map<std::string, std::optional<foundation::Date>> neverHeld;
    };
    // The last edit of a list's title: its time, as the clock read before it, and the title.
    struct ListEdit {
        std::int64_t time = 0;
        std::string title;
    };
    // What a device keeps of the server's copy of a list.
    struct ServerCopy {
        std::optional<std::string> title;
        std::int64_t titleTime = 0;
        std::optional<foundation::Date> date;
    };
    // The titles of a list a device handed to the server while its server copy had `date`,
    // and the one it handed last.
    struct HandedOver {
        std::optional<foundation::Date> date;
        std::set<std::string> titles;
        std::string last;
    };
    using DeviceList = std::pair<std::size_t, std::string>;
    // A write of a device that has not had its answer yet: its place among the run's writes,
    // a time no earlier than the device dates it at, the columns it set (none for a
    // deletion), the lists it is a write of, and whether a send has taken its record since.
    struct Write {
        std::uint64_t serial = 0;
        std::int64_t time = 0;
        std::vector<std::string> columns;
        std::set<std::string> lists;
        bool handed = false;
    };
    // A deletion of a child that must stay, once the devices in `mustHear`, which have edits
    // of the child not sent yet, have heard of it before they send. It deletes the server's
    // record `life`, whose tombstone comes after the server's change tag `since`: a deletion
    // of the record name in another zone (one a move left), or one before this deletion, is
    // not the news of it.
    struct StayingChild {
        std::size_t deleter = 0;
        std::set<std::size_t> mustHear;
        ck::RecordID life;
        std::int64_t since = 0;
    };
    // What the server did with a record of a batch: stored the save or the deletion, or
    // refused the save, holding `refusedWith`.
    struct Outcome {
        std::string name;
        bool stored = false;
        // Whether the outcome answers the device's writes of the record: not a deletion the
        // device's move sent for the zone the row left, whose writes go with the save in the
        // zone it entered.
        bool answers = true;
        std::shared_ptr<const ck::Record> refusedWith;
    };
    // A batch sent: the pending changes it took and the delivery of its result.
    struct Batch {
        tessmoor::SendRecordsCallback callback;
        std::vector<ck::PendingRecordZoneChange> changes;
    };

    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }
    std::string title() { return kTitles[pick(kTitles.size())]; }
    // A title other than `text`.
    std::string titleOtherThan(const std::string& text) {
        std::string other = title();
        while (other == text) other = title();
        return other;
    }
    const char* childTable() { return kChildTables[pick(std::size(kChildTables))]; }
    std::string newID(const char* kind) { return prefix_ + kind + std::to_string(next_++); }

    // List `id` holds `text` since `time`, unless an edit dated later holds.
    void edited(const std::string& id, const std::string& text, std::int64_t time) {
        log_ += "[" + id + "=" + quoted(text) + "]";
        ListEdit& edit = lastListTitles_[quoted(id)];
        if (time >= edit.time) edit = {time, text};
    }

    // Device `index` wrote `text` into list `id` at `time` with the capture, or dated it then
    // as the capture would: an edit, and the time of the row's metadata.
    void capturedEdit(std::size_t index, const std::string& id, const std::string& text,
                      std::int64_t time) {
        edited(id, text, time);
        captured_[{index, id}] = time;
    }

    // The key of a list that `device` makes: now and then one of the run's few reused keys
    // that the device holds no list of (deleted, or made elsewhere and not fetched yet),
    // else a new one.
    std::string listKey(const Device& device) {
        if (pick(2) == 0) {
            std::vector<std::string> free;
            for (int key = 0; key < kReusedKeys; ++key) {
                std::string id = prefix_ + "k" + std::to_string(key);
                if (!rowTitle(device, id)) free.push_back(std::move(id));
            }
            if (!free.empty()) return free[pick(free.size())];
        }
        return newID("l");
    }

    // Device `index` makes list `id`, with the capture. Made again by the device whose
    // deletion of it must stay, once the server has confirmed that deletion, the list is one
    // of its own: whatever news of its earlier life comes late, it ends with its own last
    // title. Made again before the deletion went out, it takes up the earlier life, as an
    // edit of it would, and a deletion of that life elsewhere wins over it. A list of the other
    // zone is made in that zone, whichever life of its key it is: a key lives in one zone.
    void makeList(std::size_t index, const std::string& id) {
        const std::string text = title();
        const std::int64_t time = now_();
        if (const auto deletion = staying_.find(id);
            deletion != staying_.end() && deletion->second == index && allAnswered(id)) {
            log_ += "[" + id + " made again]";
            leftOutLists_.erase(quoted(id));
        }
        leaveOutIfHeldElsewhere(index, id);
        {
            std::optional<tessmoor::ActiveZoneBinding> zone;
            if (otherZoneLists_.contains(id)) zone.emplace(kOtherZone);
            cloud_.devices()[index].write(listInsert(id, text));
        }
        madeUnsent_.insert({index, id});
        capturedEdit(index, id, text, time);
        noteWrite(index, id + ":lists", {"title"}, {id});
    }

    // List `id`, about to be made on device `index`, is left out when another device or the
    // server holds a list of that key: a row with no server copy takes a fetched record of
    // its key whole, whatever it dates later, so which title holds depends on whether the
    // device sends or fetches first.
    void leaveOutIfHeldElsewhere(std::size_t index, const std::string& id) {
        bool held = storedRecords().contains(id + ":lists");
        for (std::size_t other = 0; other < cloud_.devices().size(); ++other)
            held = held || (other != index && rowTitle(cloud_.devices()[other], id));
        if (held) leaveOut(id);
    }

    // Device `index` deletes a list, now and then sends the deletion, and the list is made
    // again with its key: on the same device, or on another that now and then fetches
    // first and holds no list of that key.
    void remakeList(std::size_t index) {
        const auto id = existing(cloud_.devices()[index], "lists");
        if (!id) return;
        deleteRow(index, "lists", *id);
        if (pick(2) == 0) send(index);
        const std::size_t maker = pick(2) == 0 ? index : pick(cloud_.devices().size());
        const Device& making = cloud_.devices()[maker];
        if (maker != index && pick(2) == 0) making.fetch();
        if (!rowTitle(making, *id)) makeList(maker, *id);
    }

    // Device `index` deletes a list and makes it again with its key, with news of the list's
    // earlier life around it: now and then a save of a new title whose result is held, which
    // the server refuses when another device sent its own title first; the deletion, mostly
    // sent and confirmed; then, in some order, the held result and a fetch that may bring the
    // device's own deletion, or a relaunch (which drops the result) before the fetch.
    void remakeWithNewsAround(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        const auto id = existing(device, "lists");
        if (!id) return;
        std::optional<std::uint64_t> held;
        if (pick(2) == 0) {
            const std::size_t other = pick(cloud_.devices().size());
            if (other != index && pick(2) == 0 && rowTitle(cloud_.devices()[other], *id)) {
                writeListTitle(other, *id, title());
                send(other);
            }
            writeListTitle(index, *id, titleOtherThan(rowTitle(device, *id).value_or("")));
            if (!holdSend(index).empty()) held = serial_;
        }
        deleteRow(index, "lists", *id);
        if (pick(3) != 0) send(index);
        // A deletion refused for a child the server holds brings the list back.
        if (rowTitle(device, *id)) return;
        makeList(index, *id);
        switch (pick(3)) {
            case 0:
                if (held) receiveHeld(*held);
                device.fetch();
                break;
            case 1:
                device.fetch();
                if (held) receiveHeld(*held);
                break;
            default:
                restart(index);
                cloud_.devices()[index].fetch();
                break;
        }
    }

    // Device `index` fetches: the engine's own pass, now and then (one time in `byZone`) over
    // one zone and then the other, in either order, as a fetch the server answers zone by zone
    // hands them over. Now and then the device's engine state is saved first: a relaunch may
    // start from it.
    void fetch(std::size_t index, std::size_t byZone = 4) {
        const Device& device = cloud_.devices()[index];
        if (pick(3) == 0) savedMarks_[index] = device.cloudEngine()->mockState()->fetchMarks();
        if (pick(byZone) != 0) {
            log_ += "(fetch@" + std::to_string(index) + ")";
            device.fetch();
            return;
        }
        std::vector<ck::RecordZoneID> zones{device.engine->defaultZoneID(), kOtherZone};
        if (pick(2) == 0) std::swap(zones[0], zones[1]);
        log_ += "(fetch@" + std::to_string(index) + " " + zones[0].zoneName() + " first)";
        for (const auto& zone : zones) {
            device.cloudEngine()->fetchChanges(
                ck::FetchChangesOptions{ck::FetchChangesOptions::Scope::forZoneIDs({zone})});
        }
    }

    // The held result of the batch `serial` arrives now, unless it was dropped: whether it
    // did.
    bool receiveHeld(std::uint64_t serial) {
        const auto held = std::find_if(heldBack_.begin(), heldBack_.end(),
                                       [&](const HeldBack& h) { return h.serial == serial; });
        if (held == heldBack_.end()) return false;
        const auto callback = held->callback;
        heldBack_.erase(held);
        callback.receive();
        return true;
    }

    // Two or three devices each make a list with one key, at least one before it has heard of
    // another's: after each make, now and then the device sends (its result now or held) and
    // a device fetches; and at some point among the makes a device deletes the list, now and
    // then after a fetch, and now and then sends the deletion. Whichever reaches the server
    // first holds; the devices end with the list or without it, all alike.
    void makeOneKeyOnSeveral() {
        const std::size_t count = cloud_.devices().size();
        std::vector<std::size_t> makers(count);
        for (std::size_t i = 0; i < count; ++i) makers[i] = i;
        std::shuffle(makers.begin(), makers.end(), random_);
        makers.resize(2 + pick(count - 1));
        std::string id = newID("l");
        if (pick(2) == 0) {
            const std::string reused = prefix_ + "k" + std::to_string(pick(kReusedKeys));
            if (std::none_of(cloud_.devices().begin(), cloud_.devices().end(),
                             [&](const Device& each) { return rowTitle(each, reused); }))
                id = reused;
        }
        const std::size_t deletionAfter = 1 + pick(makers.size());
        log_ += "(one key " + id + ")";
        for (std::size_t made = 0; made < makers.size(); ++made) {
            const std::size_t maker = makers[made];
            log_ += "(made@" + std::to_string(maker) + ")";
            if (!rowTitle(cloud_.devices()[maker], id)) makeList(maker, id);
            switch (pick(3)) {
                case 0:
                    log_ += "(held)";
                    holdSend(maker);
                    break;
                case 1:
                    log_ += "(sent)";
                    send(maker);
                    break;
                default:
                    break;
            }
            if (pick(2) == 0) fetch(pick(count));
            if (made + 1 != deletionAfter) continue;
            const std::size_t deleter = pick(count);
            if (pick(2) == 0) fetch(deleter);
            if (rowTitle(cloud_.devices()[deleter], id)) {
                log_ += "(deleted@" + std::to_string(deleter) + ")";
                deleteRow(deleter, "lists", id);
                if (pick(2) == 0) {
                    log_ += "(sent)";
                    send(deleter);
                }
            }
        }
    }

    // A device other than `index`.
    std::size_t anotherDevice(std::size_t index) {
        const std::size_t other = pick(cloud_.devices().size() - 1);
        return other < index ? other : other + 1;
    }

    // The lists of this run that `device` holds in zone `zone`.
    std::vector<std::string> listsInZone(const Device& device, const std::string& zone) const {
        return device.texts(R"(SELECT "l"."id" FROM "lists" AS "l"
                                 JOIN "tessmoor_icloud_metadata" AS "m"
                                   ON "m"."recordType" = 'lists' AND "m"."recordPrimaryKey" = "l"."id"
                                WHERE "l"."id" LIKE )" +
                            literal(prefix_ + "%") + R"( AND "m"."zoneName" = )" + literal(zone) +
                            " ORDER BY 1");
    }

    // A list of the other zone that device `index` holds: one made on some device and sent
    // when there is none, and fetched here.
    std::optional<std::string> listInOtherZone(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        auto lists = listsInZone(device, kOtherZone.zoneName());
        if (lists.empty()) {
            const std::size_t maker = pick(cloud_.devices().size());
            const std::string id = newID("l");
            log_ += "(other zone " + id + "@" + std::to_string(maker) + ")";
            otherZoneLists_.insert(id);
            makeList(maker, id);
            send(maker);
            if (maker != index) fetch(index);
            lists = listsInZone(device, kOtherZone.zoneName());
        }
        if (lists.empty()) return std::nullopt;
        return lists[pick(lists.size())];
    }

    // A child of `table` that device `index` holds in a list of the default zone, with that
    // list: one of this run, or now and then one made here in a list of that zone, sent, and
    // fetched here.
    std::optional<std::pair<std::string, std::string>> childInDefaultZone(std::size_t index,
                                                                          const char* table) {
        const Device& device = cloud_.devices()[index];
        auto ids = device.texts(std::string(R"(SELECT "c"."id" FROM ")") + table + R"(" AS "c"
                                   JOIN "tessmoor_icloud_metadata" AS "m"
                                     ON "m"."recordType" = 'lists' AND "m"."recordPrimaryKey" = "c"."listID"
                                  WHERE "c"."id" LIKE )" +
                                literal(prefix_ + "%") + R"( AND "m"."zoneName" = )" +
                                literal(std::string(tessmoor::kDefaultZoneName)) + " ORDER BY 1");
        if (ids.empty() || pick(3) == 0) {
            const auto lists = listsInZone(device, std::string(tessmoor::kDefaultZoneName));
            std::string list;
            if (lists.empty() || pick(3) == 0) {
                list = newID("l");
                makeList(index, list);
            } else {
                list = lists[pick(lists.size())];
            }
            const std::string id = newID("c");
            writeChild(index, table, id,
                       std::string("INSERT INTO \"") + table + "\" VALUES (" + literal(id) + ", " +
                           literal(list) + ", " + literal(title()) + ")",
                       {"listID", "title"});
            send(index);
            fetch(index);
            ids = {id};
        }
        const std::string id = ids[pick(ids.size())];
        const auto lists = listsOf(device, table, id);
        if (lists.size() != 1) return std::nullopt;
        return std::pair{id, *lists.begin()};
    }

    // Device `index` moves child `id` of `table` to list `list`, with the capture.
    // A list the device no longer holds (a fetch took it since it was picked) takes no child:
    // nothing is written.
    void moveChild(std::size_t index, const char* table, const std::string& id,
                   const std::string& list) {
        if (!rowTitle(cloud_.devices()[index], list)) return;
        writeChild(index, table, id,
                   std::string("UPDATE \"") + table + R"(" SET "listID" = )" + literal(list) +
                       R"( WHERE "id" = )" + literal(id),
                   {"listID"});
    }

    // Device `index` moves something across zones: a child, or now and then a list with its
    // children.
    void moveAcrossZones(std::size_t index) {
        if (pick(3) == 0) {
            moveListAcrossZones(index);
        } else {
            moveChildAcrossZones(index);
        }
    }

    // Device `index` moves a child of a list of the default zone to a list of the other zone
    // (its record goes there): it stays there, goes back before the device sends, or goes back
    // after the move was sent (an undo). Around it the child or its first list is deleted, here
    // or on another device that sends its deletion, or another device that has not heard of the
    // move renames the child, deletes it or moves it to a list of its own, and sends that before
    // or after this device sends. Then the device fetches before it sends, sends first, or stops
    // or relaunches first.
    void moveChildAcrossZones(std::size_t index) {
        const auto other = listInOtherZone(index);
        if (!other) return;
        const char* table = kZonedChildTables[pick(std::size(kZonedChildTables))];
        const auto child = childInDefaultZone(index, table);
        if (!child) return;
        const auto& [id, home] = *child;
        const std::string name = id + ":" + table;
        log_ += "(across " + name + ")";
        moveChild(index, table, id, *other);
        switch (pick(3)) {
            case 0:
                log_ += "(back)";
                moveChild(index, table, id, home);
                break;
            case 1:
                log_ += "(sent, undone)";
                send(index);
                if (holdsRow(cloud_.devices()[index], name)) moveChild(index, table, id, home);
                break;
            default:
                break;
        }
        const std::size_t elsewhere = anotherDevice(index);
        const Device& there = cloud_.devices()[elsewhere];
        if (pick(3) == 0) {
            log_ += "(sent)";
            send(index);
        }
        switch (pick(8)) {
            case 0:
                if (holdsRow(cloud_.devices()[index], name)) {
                    log_ += "(deleted)";
                    deleteRow(index, table, id);
                }
                break;
            case 1:
                if (rowTitle(cloud_.devices()[index], home)) {
                    log_ += "(list deleted)";
                    deleteRow(index, "lists", home);
                }
                break;
            case 2:
            case 3:
            case 4:
            case 5:
                if (!holdsRow(there, name)) fetch(elsewhere);
                if (holdsRow(there, name)) raceOnChild(elsewhere, table, id);
                break;
            case 6:
                if (!rowTitle(there, home)) fetch(elsewhere);
                if (rowTitle(there, home)) {
                    log_ += "(list deleted@" + std::to_string(elsewhere) + ")";
                    deleteRow(elsewhere, "lists", home);
                    send(elsewhere);
                }
                break;
            default:
                break;
        }
        afterMove(index);
    }

    // Device `index`, which has not heard of another device's move of child `id` of `table`,
    // renames it, deletes it or moves it to a list of its own, in either zone, and sends.
    void raceOnChild(std::size_t index, const char* table, const std::string& id) {
        switch (pick(3)) {
            case 0:
                log_ += "(renamed@" + std::to_string(index) + ")";
                writeChild(index, table, id, titleUpdate(table, id, title()), {"title"});
                break;
            case 1:
                log_ += "(deleted@" + std::to_string(index) + ")";
                deleteRow(index, table, id);
                break;
            default: {
                const auto list = existing(cloud_.devices()[index], "lists");
                if (!list) return;
                log_ += "(moved@" + std::to_string(index) + " to " + *list + ")";
                moveChild(index, table, id, *list);
                break;
            }
        }
        send(index);
    }

    // Device `index` moves a list of this run to the other zone it is not in, with its children
    // (the application writes it with that zone bound): it stays there, goes back before the
    // device sends, or goes back after the move was sent. Now and then another device that has
    // not heard of it renames or deletes the list, moves a child out of it or into it, and
    // sends. Then the device fetches before it sends, sends first, or relaunches first.
    void moveListAcrossZones(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        const auto id = existing(device, "lists");
        if (!id) return;
        const auto zones = listsInZone(device, kOtherZone.zoneName());
        const bool inOther = std::find(zones.begin(), zones.end(), *id) != zones.end();
        const ck::RecordZoneID home = inOther ? kOtherZone : device.engine->defaultZoneID();
        const ck::RecordZoneID away = inOther ? device.engine->defaultZoneID() : kOtherZone;
        log_ += "(list across " + *id + " to " + away.zoneName() + ")";
        moveList(index, *id, away);
        switch (pick(3)) {
            case 0:
                log_ += "(back)";
                moveList(index, *id, home);
                break;
            case 1:
                log_ += "(sent, undone)";
                send(index);
                if (rowTitle(device, *id)) moveList(index, *id, home);
                break;
            default:
                break;
        }
        if (pick(2) == 0) {
            log_ += "(sent)";
            send(index);
        }
        if (pick(2) == 0) {
            const std::size_t elsewhere = anotherDevice(index);
            const Device& there = cloud_.devices()[elsewhere];
            if (!rowTitle(there, *id)) fetch(elsewhere);
            if (rowTitle(there, *id)) {
                switch (pick(4)) {
                    case 0:
                        log_ += "(renamed@" + std::to_string(elsewhere) + ")";
                        writeListTitle(elsewhere, *id, title());
                        break;
                    case 1:
                        log_ += "(deleted@" + std::to_string(elsewhere) + ")";
                        deleteRow(elsewhere, "lists", *id);
                        break;
                    default: {
                        const char* table = kZonedChildTables[pick(std::size(kZonedChildTables))];
                        const auto childID = existing(there, table);
                        const auto list = existing(there, "lists");
                        if (!childID || !list) break;
                        const std::string to =
                            listsOf(there, table, *childID).contains(*id) ? *list : *id;
                        log_ += "(moved@" + std::to_string(elsewhere) + " " + *childID + " to " +
                                to + ")";
                        moveChild(elsewhere, table, *childID, to);
                        break;
                    }
                }
                send(elsewhere);
            }
        }
        afterMove(index);
    }

    // Device `index` writes list `id` with zone `zone` bound: the list goes there and its
    // children with it. The write sets a title, an edit like any other.
    void moveList(std::size_t index, const std::string& id, const ck::RecordZoneID& zone) {
        const Device& device = cloud_.devices()[index];
        if (zone == kOtherZone) {
            otherZoneLists_.insert(id);
        } else {
            otherZoneLists_.erase(id);
        }
        {
            tessmoor::ActiveZoneBinding bound(zone);
            writeListTitle(index, id, title());
        }
        for (const char* child : kChildTables) {
            for (const auto& childID : device.texts(std::string(R"(SELECT "id" FROM ")") + child +
                                                    R"(" WHERE "listID" = )" + literal(id)))
                noteWrite(index, childID + ":" + child, {"listID"}, {id});
        }
    }

    // After a move across zones, device `index` fetches before it sends, sends first, or
    // stops or relaunches first.
    void afterMove(std::size_t index) {
        switch (pick(4)) {
            case 0:
            case 1:
                fetch(index, 2);
                break;
            case 2:
                log_ += "(sent)";
                send(index);
                break;
            default:
                log_ += "(restarted)";
                restart(index);
                if (pick(2) == 0) fetch(index, 2);
                break;
        }
    }

    // Device `index` makes a list and sends it; another device, which has not heard of it,
    // makes a list of that key, now and then renames it, and deletes it before it sends; then
    // that device fetches before it sends, sends first, or stops or relaunches first.
    void deleteKeyHeldElsewhereBeforeSending(std::size_t index) {
        const std::size_t maker = anotherDevice(index);
        std::string id = newID("l");
        if (pick(2) == 0) {
            const std::string reused = prefix_ + "k" + std::to_string(pick(kReusedKeys));
            if (!storedRecords().contains(reused + ":lists") &&
                std::none_of(cloud_.devices().begin(), cloud_.devices().end(),
                             [&](const Device& each) { return rowTitle(each, reused); }))
                id = reused;
        }
        log_ += "(key " + id + " made@" + std::to_string(index) + ")";
        makeList(index, id);
        send(index);
        const Device& making = cloud_.devices()[maker];
        if (rowTitle(making, id)) return;
        log_ += "(made@" + std::to_string(maker) + ")";
        makeList(maker, id);
        if (pick(3) == 0) writeListTitle(maker, id, titleOtherThan(*rowTitle(making, id)));
        deleteRow(maker, "lists", id);
        switch (pick(6)) {
            case 0:
                log_ += "(sent)";
                send(maker);
                break;
            case 1:
                log_ += "(restarted)";
                restart(maker);
                if (pick(2) == 0) fetch(maker);
                break;
            default:
                fetch(maker);
                break;
        }
    }

    // Device `index` makes a list, sends it with its result held, deletes it and sends the
    // deletion, and fetches. Then, while the account is unavailable, a fetch the server
    // answered before the deletion is handled, with the list's record: the engine cannot
    // tell that record from one made anew since and asks the server, which fails. With the
    // account back, the device fetches as the application does, or relaunches: either asks
    // the server again, and the device waits for nothing.
    void askWhileTheAccountIsUnavailable(std::size_t index) {
        const std::string id = newID("l");
        const std::string name = id + ":lists";
        makeList(index, id);
        const auto sent = holdSend(index);
        const auto record = std::find_if(sent.begin(), sent.end(), [&](const ck::RecordID& each) {
            return each.recordName() == name;
        });
        if (record == sent.end()) return;
        const auto answered = serverRecords({*record});
        deleteRow(index, "lists", id);
        send(index);
        fetch(index);
        log_ += "(unavailable)";
        const auto container = std::dynamic_pointer_cast<tessmoor::MockCloudContainer>(
            cloud_.devices()[index].engine->container());
        const std::size_t before = issues_.count();
        container->setAccountStatus(ck::AccountStatus::temporarilyUnavailable);
        deliver(cloud_.devices()[index], answered);
        container->setAccountStatus(ck::AccountStatus::available);
        // The failures of the cloud's requests meanwhile are reported, and nothing else.
        const auto messages = issues_.messages();
        for (std::size_t i = before; i < messages.size(); ++i) {
            if (messages[i] == tessmoor::kCloudKitFailureMessage)
                expectedIssues_.push_back(messages[i]);
        }
        if (pick(4) != 0) {
            log_ += "(engine fetch)";
            cloud_.devices()[index].engine->fetchChanges({});
        } else {
            log_ += "(restarted)";
            restart(index);
        }
        EXPECT_EQ(cloud_.devices()[index].texts(
                      R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs"
                          WHERE "recordName" = )" +
                      literal(name)),
                  std::vector<std::string>{})
            << "check: settled; a record asked of the server while the account was unavailable "
               "is still awaited once the account is back and the device has fetched or started";
    }

    // Whether `device` holds the last version the server stores of child `id` of `table`, in
    // its zone, as its server copy.
    bool holdsServerVersion(const Device& device, const std::string& table,
                            const std::string& id) const {
        const auto records = storedRecords();
        const auto stored = records.find(id + ":" + table);
        if (stored == records.end()) return false;
        const auto metadata = metadataOf(device, table, id);
        const auto& copy = metadata ? metadata->lastKnownServerRecord : nullptr;
        return copy && copy->recordID() == stored->second.record->recordID() &&
               copy->recordChangeTag() == std::to_string(stored->second.changeTag);
    }

    // Device `index`'s deletion of child `id` of `table`, with the devices that must hear of
    // it before they send and the server's record it deletes, when that deletion must stay;
    // none when it need not. It must when it speaks
    // of the life the server stores: the device holds that record's last version, or held it
    // before its writes of the child that no send has taken, which the deletion stands for
    // (a move to a list of another zone and back among them: the server still stores that
    // life where it was). Every other device's write of the child has had its answer, or no
    // send has taken it and that device keeps the child in the zone of the server's record: a
    // fetched deletion wins over an edit not sent yet of the life it deleted, so once that
    // device has heard of the deletion it sends nothing that brings the child back.
    std::optional<StayingChild> childDeletionStays(std::size_t index, const std::string& table,
                                                   const std::string& id) const {
        const std::string name = id + ":" + table;
        const auto records = storedRecords();
        const auto stored = records.find(name);
        if (stored == records.end()) return std::nullopt;
        const std::string& zone = stored->second.record->recordID().zoneID().zoneName();
        // Two devices that move the child to lists of different zones, neither having heard of
        // the other's move, leave a life of it in each zone. The deletion takes along the lives
        // of other zones only when the deleter's own move left their deletion pending; a life
        // another device's move made there, which the deleter never saw, stays on the server,
        // and the devices that hold it bring the child back: local data is not dropped for a
        // deletion that never named it.
        const auto pending =
            cloud_.devices()[index].cloudEngine()->state()->pendingRecordZoneChanges();
        for (const auto& [recordID, life] : storedRecordsByID()) {
            if (recordID.recordName() != name || recordID == stored->second.record->recordID())
                continue;
            if (std::find(pending.begin(), pending.end(),
                          ck::PendingRecordZoneChange::deleteRecord(recordID)) == pending.end())
                return std::nullopt;
        }
        std::set<std::size_t> mustHear;
        bool ownUnsent = false;
        for (const auto& [key, writes] : unanswered_) {
            if (key.second != name || writes.empty()) continue;
            if (std::any_of(writes.begin(), writes.end(), [](const Write& w) { return w.handed; }))
                return std::nullopt;
            if (key.first == index) {
                ownUnsent = true;
                continue;
            }
            const auto metadata = metadataOf(cloud_.devices()[key.first], table, id);
            if (!metadata || metadata->zoneName != zone) return std::nullopt;
            mustHear.insert(key.first);
        }
        const bool held = ownUnsent ? heldBeforeUnsent_.contains({index, name})
                                    : holdsServerVersion(cloud_.devices()[index], table, id);
        if (!held) return std::nullopt;
        std::int64_t since = 0;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                since = state.lastRecordChangeTag;
            });
        return StayingChild{index, std::move(mustHear), stored->second.record->recordID(), since};
    }

    // Whether device `index` has heard of deletion `staying`: a fetch delivered to it since
    // the deletion brought the deletion of that record, or its own fetches have read past a
    // tombstone of it made since.
    bool heardOfDeletion(std::size_t index, const StayingChild& staying) const {
        if (heardDeletions_.contains({index, staying.life})) return true;
        const auto engine = cloud_.devices()[index].cloudEngine();
        std::vector<tessmoor::MockCloudDatabase::Tombstone> tombstones;
        engine->mockDatabase()->withState([&](const tessmoor::MockCloudDatabase::State& state) {
            for (const auto& tombstone : state.deletedRecords) {
                if (tombstone.recordID == staying.life && tombstone.changeTag > staying.since &&
                    !state.storedRecord(tombstone.recordID))
                    tombstones.push_back(tombstone);
            }
        });
        return std::any_of(tombstones.begin(), tombstones.end(), [&](const auto& tombstone) {
            return engine->mockState()->fetchMark(tombstone.recordID.zoneID()) >=
                   tombstone.changeTag;
        });
    }

    // The list of key `id` that the server stores, when device `index` deletes its own row of
    // that key, which it made, never handed to a send and never took a server copy for, and
    // keeps no life of in the server list's zone, while the server's list is another device's
    // whose every write has had its answer: the deletion speaks of no life that reached the
    // server and leaves that list there, whether the device fetches the list first or sends
    // first, with its title unless another device owes it a later one. None otherwise.
    std::optional<KeptList> listLeftByDeletion(std::size_t index, const std::string& id) const {
        const std::string name = id + ":lists";
        if (!madeUnsent_.contains({index, id})) return std::nullopt;
        const auto by = storedBy_.find(name);
        if (by == storedBy_.end() || by->second == index) return std::nullopt;
        const auto metadata = metadataOf(cloud_.devices()[index], "lists", id);
        if (!metadata || metadata->lastKnownServerRecord || metadata->_inFlightRecord)
            return std::nullopt;
        for (const auto& [key, writes] : unanswered_) {
            for (const Write& write : writes) {
                if (!write.lists.contains(id)) continue;
                if (key.first != index || write.handed) return std::nullopt;
            }
        }
        const auto records = storedRecords();
        const auto stored = records.find(name);
        if (stored == records.end()) return std::nullopt;
        // A row made again before its deletion went out goes on with the server copy of the
        // life it replaces; a move then keeps that life in the zone it leaves, with its
        // deletion pending. The deletion of such a row speaks of that life all the same.
        const ck::RecordID life = stored->second.record->recordID();
        if (cloud_.devices()[index].database->writeWithoutTransaction([&](db::Database& db) {
                return tessmoor::fetchOneValue<std::int64_t>(db, tessmoor::selectKeptLife(life));
            }))
            return std::nullopt;
        const ck::RecordValue* value = stored->second.record->encryptedValue("title");
        const std::string* text = value ? value->asString() : nullptr;
        if (!text) return std::nullopt;
        // A device whose row holds the title of its copy of an earlier life of the key, which
        // that copy dates later than the server's list does, brings that title back when it
        // fetches the list: the server lost it to a list made anew from older values (a
        // deletion, then a save from a device that had never heard of the title). The list
        // stays, with whichever title wins.
        for (std::size_t other = 0; other < cloud_.devices().size(); ++other) {
            if (other != index &&
                owesLaterTitle(cloud_.devices()[other], id, *stored->second.record, *text))
                return KeptList{std::nullopt, index};
        }
        return KeptList{*text, index};
    }

    // Whether `device` holds list `id` with the title of its copy of a record of the list, a
    // title other than `serverTitle`, which the server's list `server` holds dated earlier. The
    // copy is the last one the device took from the server, or the one its merge of a list
    // made anew left in flight: that merge keeps the title the server lost in the row and
    // sends it, and the device's copy of the server's record then holds the older one.
    static bool owesLaterTitle(const Device& device, const std::string& id,
                               const ck::Record& server, const std::string& serverTitle) {
        const auto row = rowTitle(device, id);
        const auto metadata = metadataOf(device, "lists", id);
        if (!row || *row == serverTitle || !metadata) return false;
        const auto holdsLater = [&](const std::shared_ptr<ck::Record>& copy) {
            if (!copy || !tessmoor::hasFieldModificationTime(*copy, "title")) return false;
            const ck::RecordValue* value = copy->encryptedValue("title");
            const std::string* copied = value ? value->asString() : nullptr;
            return copied && *copied == *row &&
                   (!tessmoor::hasFieldModificationTime(server, "title") ||
                    tessmoor::fieldModificationTime(*copy, "title") >
                        tessmoor::fieldModificationTime(server, "title"));
        };
        return holdsLater(metadata->_lastKnownServerRecordAllFields) ||
               holdsLater(metadata->_inFlightRecord);
    }

    // Whether a device other than `index` owes a record of list `id` that the server stores a
    // later title (owesLaterTitle): its save reaches the server after a deletion made here,
    // which never saw that title, and brings the list back.
    bool laterTitleOwedElsewhere(std::size_t index, const std::string& id) const {
        const std::string name = id + ":lists";
        for (const auto& [recordID, stored] : storedRecordsByID()) {
            if (recordID.recordName() != name) continue;
            const ck::RecordValue* value = stored.record->encryptedValue("title");
            const std::string* text = value ? value->asString() : nullptr;
            for (std::size_t other = 0; other < cloud_.devices().size(); ++other) {
                if (other != index && text &&
                    owesLaterTitle(cloud_.devices()[other], id, *stored.record, *text))
                    return true;
            }
        }
        return false;
    }

    // A send has taken the record named `name` of device `index`: its writes so far have been
    // handed over, and a device other than the deleter of a child whose deletion must stay
    // hands over its edits of it now, having heard of the deletion or not. Not only the edits
    // this run made: the engine's own (a child reset for a list deleted elsewhere) count too.
    void handedOver(std::size_t index, const std::string& name) {
        if (const auto own = unanswered_.find({index, name}); own != unanswered_.end()) {
            for (Write& write : own->second) write.handed = true;
        }
        constexpr std::string_view kListSuffix = ":lists";
        if (name.ends_with(kListSuffix))
            madeUnsent_.erase({index, name.substr(0, name.size() - kListSuffix.size())});
        const auto staying = stayingChildren_.find(name);
        if (staying == stayingChildren_.end() || staying->second.deleter == index) return;
        if (heardOfDeletion(index, staying->second)) {
            staying->second.mustHear.erase(index);
        } else {
            log_ += "[" + name + " sent unheard]";
            stayingChildren_.erase(staying);
        }
    }

    // Device `index` deletes row `id` of `table`, with the capture. A list's deletion must
    // stay when every write of the list made before it, on every device, has had its answer
    // and no device writes the list after it, nor owes the server a later title of it: no edit
    // can then reach the server after the deletion without having seen it. A child's must stay as
    // childDeletionStays tells, and a list the deletion leaves must stay as listLeftByDeletion
    // tells.
    void deleteRow(std::size_t index, const std::string& table, const std::string& id) {
        const std::string sql = "DELETE FROM \"" + table + R"(" WHERE "id" = )" + literal(id);
        if (table != "lists") {
            const std::string name = id + ":" + table;
            auto staying = childDeletionStays(index, table, id);
            deletedRows_.insert(name);
            writeChild(index, table, id, sql, {});
            if (staying) {
                log_ += "[" + name + " stays]";
                // What the devices heard before is of an earlier deletion.
                std::erase_if(heardDeletions_,
                              [&](const auto& heard) { return heard.second == staying->life; });
                stayingChildren_.insert_or_assign(name, std::move(*staying));
            }
            return;
        }
        const Device& device = cloud_.devices()[index];
        // The children the deletion takes along, deleted or without their list.
        std::vector<std::pair<std::string, std::string>> children;
        for (const char* child : kChildTables) {
            for (auto& childID : device.texts(std::string(R"(SELECT "id" FROM ")") + child +
                                              R"(" WHERE "listID" = )" + literal(id)))
                children.emplace_back(child, std::move(childID));
        }
        const bool stays = allAnswered(id) && holdsServerChildren(device, id) &&
                           inServerZone(device, id) && !laterTitleOwedElsewhere(index, id);
        const auto left = listLeftByDeletion(index, id);
        deletedRows_.insert(id + ":lists");
        deletedLists_.insert(id);
        device.write(sql);
        madeUnsent_.erase({index, id});
        leaveOut(id);
        noteWrite(index, id + ":lists", {}, {id});
        for (const auto& [child, childID] : children) {
            std::vector<std::string> columns;
            if (holdsRow(device, childID + ":" + child)) columns.push_back("listID");
            noteWrite(index, childID + ":" + child, std::move(columns), {id});
        }
        if (stays) {
            log_ += "[" + id + " stays]";
            staying_.emplace(id, index);
        }
        if (left) {
            log_ += "[" + id + " kept]";
            kept_[id] = *left;
        }
    }

    // Device `index` writes row `id` of child table `table` with `sql`, with the capture: a
    // write of the lists the row is in before and after, which sets `columns`.
    void writeChild(std::size_t index, const std::string& table, const std::string& id,
                    const std::string& sql, std::vector<std::string> columns) {
        const Device& device = cloud_.devices()[index];
        const DeviceList key{index, id + ":" + table};
        if (const auto own = unanswered_.find(key);
            own == unanswered_.end() || own->second.empty()) {
            if (holdsServerVersion(device, table, id)) {
                heldBeforeUnsent_.insert(key);
            } else {
                heldBeforeUnsent_.erase(key);
            }
        }
        auto lists = listsOf(device, table, id);
        device.write(sql);
        lists.merge(listsOf(device, table, id));
        noteWrite(index, id + ":" + table, std::move(columns), std::move(lists));
    }

    // The list row `id` of `table` belongs to on `device`: the row itself for a list, none
    // for a child without one or a row the device lacks.
    static std::set<std::string> listsOf(const Device& device, const std::string& table,
                                         const std::string& id) {
        if (table == "lists") return {id};
        const auto list =
            device.texts(std::string(R"(SELECT "listID" FROM ")") + table + R"(" WHERE "id" = )" +
                         literal(id) + R"( AND "listID" IS NOT NULL)");
        if (list.empty()) return {};
        return {list.front()};
    }

    // Device `index` wrote record `name` just now with the capture, or without it before a
    // start that has just ended: the device dates it no later than now. It sets `columns`
    // (none for a deletion) and is a write of `lists`: the list's own record, or a child's,
    // which decides whether the server lets the list go and changes the list's record there.
    void noteWrite(std::size_t index, const std::string& name, std::vector<std::string> columns,
                   std::set<std::string> lists) {
        for (const auto& list : lists) {
            staying_.erase(list);
            kept_.erase(list);
        }
        written_[name].insert(lists.begin(), lists.end());
        stayingChildren_.erase(name);
        unanswered_[{index, name}].push_back(
            {++writes_, now_(), std::move(columns), std::move(lists)});
    }

    // Whether every write of list `id` so far, on every device, has had its answer. A child's
    // unanswered write counts too when the child lies in the list on its device now, whatever
    // lists the write named: its save carries the row as it is when it goes, and a fetch may
    // have put the row in the list since.
    bool allAnswered(const std::string& id) const {
        return std::none_of(unanswered_.begin(), unanswered_.end(), [&](const auto& entry) {
            if (std::any_of(entry.second.begin(), entry.second.end(),
                            [&](const Write& write) { return write.lists.contains(id); }))
                return true;
            const auto& [device, name] = entry.first;
            const auto colon = name.rfind(':');
            const std::string table = name.substr(colon + 1);
            return !entry.second.empty() && table != "lists" &&
                   listsOf(cloud_.devices()[device], table, name.substr(0, colon)).contains(id);
        });
    }

    // Whether `device` holds every record that the server keeps as a child of list `id`, in
    // that list and at the server's version. The server refuses to delete a list that a
    // child it holds still names, and the device then fetches the list back as the rules
    // say: a deletion made without such a child in sight is no deletion that must stay.
    bool holdsServerChildren(const Device& device, const std::string& id) const {
        const std::string list = id + ":lists";
        // Every record the server stores of a child, in each zone: a child moved to another
        // zone can be stored there beside its record in the zone it left, and either names
        // its own parent.
        for (const auto& [recordID, stored] : storedRecordsByID()) {
            const auto& parent = stored.record->parent();
            if (!parent || parent->recordID().recordName() != list) continue;
            const std::string& name = recordID.recordName();
            const auto colon = name.rfind(':');
            const std::string table = name.substr(colon + 1);
            const std::string childID = name.substr(0, colon);
            const auto metadata = metadataOf(device, table, childID);
            const auto& copy = metadata ? metadata->lastKnownServerRecord : nullptr;
            if (listsOf(device, table, childID) != std::set<std::string>{id} || !copy ||
                !(copy->recordID() == recordID) ||
                copy->recordChangeTag() != std::to_string(stored.changeTag))
                return false;
        }
        return true;
    }

    // Whether `device` keeps list `id` in the zone of every record of it that the server
    // stores, or the server stores none: a deletion speaks of the life of the zone the device
    // knows, and a move to another zone it has not heard of left that life behind, as does a
    // save that another device made in the zone the list left (the server had lost the record
    // there), which the server then stores beside the moved record.
    bool inServerZone(const Device& device, const std::string& id) const {
        const std::string name = id + ":lists";
        const auto metadata = metadataOf(device, "lists", id);
        for (const auto& [recordID, stored] : storedRecordsByID()) {
            if (recordID.recordName() != name) continue;
            if (!metadata || metadata->zoneName != recordID.zoneID().zoneName()) return false;
        }
        return true;
    }

    // The records the server keeps now, each under `keyOf` its record ID (the first of a zone
    // in the server's order where two share a key).
    template <typename Key>
    std::map<Key, tessmoor::MockCloudDatabase::StoredRecord> storedRecordsBy(
        Key (*keyOf)(const ck::RecordID&)) const {
        std::map<Key, tessmoor::MockCloudDatabase::StoredRecord> records;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& [zoneID, zone] : state.storage) {
                    for (const auto& [recordID, stored] : zone.records)
                        records.emplace(keyOf(recordID), stored);
                }
            });
        return records;
    }

    // The records the server keeps now, by record ID.
    std::map<ck::RecordID, tessmoor::MockCloudDatabase::StoredRecord> storedRecordsByID() const {
        return storedRecordsBy<ck::RecordID>([](const ck::RecordID& id) { return id; });
    }

    // The records the server keeps now, by record name.
    std::map<std::string, tessmoor::MockCloudDatabase::StoredRecord> storedRecords() const {
        return storedRecordsBy<std::string>(
            [](const ck::RecordID& id) { return std::string(id.recordName()); });
    }

    // One batch of the changes that device `index` has pending goes to the server now; the
    // callback hands the device its result, which answers writes of the batch's records.
    // What the server did shows in what it keeps: a save it stored gave the record a new
    // tag (a child's save stores its parent again only when the batch does not save the
    // parent too, and parents go first), a deletion it stored left no record, each in the
    // change's own zone. A save the server refused for lack of the record or of its zone
    // answers nothing: the device sends it afresh.
    Batch sendBatch(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        const auto engine = device.cloudEngine();
        const auto pendingBefore = engine->state()->pendingRecordZoneChanges();
        const auto before = storedRecordsByID();
        const auto storedByBefore = storedBy_;
        const auto callback = tessmoor::sendPendingRecordZoneChanges(
            *engine->parentSyncEngine(), {}, ck::DatabaseScope::privateDatabase);
        const auto pendingAfter = engine->state()->pendingRecordZoneChanges();
        const auto after = storedRecordsByID();
        Batch batch;
        std::vector<Outcome> outcomes;
        for (const auto& change : pendingBefore) {
            if (std::find(pendingAfter.begin(), pendingAfter.end(), change) != pendingAfter.end())
                continue;
            batch.changes.push_back(change);
            Outcome outcome{change.recordID().recordName()};
            const auto was = before.find(change.recordID());
            const auto is = after.find(change.recordID());
            if (change.kind() == ck::PendingRecordZoneChange::Kind::deleteRecord) {
                outcome.stored = is == after.end();
                const bool noneLeft = std::none_of(
                    after.begin(), after.end(),
                    [&](const auto& kept) { return kept.first.recordName() == outcome.name; });
                if (noneLeft) storedBy_.erase(outcome.name);
                const auto colon = outcome.name.rfind(':');
                const auto metadata = metadataOf(device, outcome.name.substr(colon + 1),
                                                 outcome.name.substr(0, colon));
                // A deletion of a row that lives here (in the change's zone or another) was
                // never the row's: a move's deletion of the zone it left, or one the engine
                // withdrew unsent because the row lives again (a fetched record of its key
                // taken as the row); it leaves the pending set all the same, and answers none
                // of the row's writes, whose save may still go.
                outcome.answers = !metadata || metadata->_isDeleted;
                if (!outcome.answers && outcome.stored && was != before.end())
                    oweListLostToMove(index, change.recordID(), was->second, metadata,
                                      storedByBefore);
            } else if (is != after.end() &&
                       (was == before.end() || was->second.changeTag != is->second.changeTag)) {
                outcome.stored = true;
                storedBy_[outcome.name] = index;
            } else if (was != before.end()) {
                outcome.refusedWith = was->second.record;
            }
            handedOver(index, outcome.name);
            outcomes.push_back(std::move(outcome));
        }
        batch.callback = {[this, index, callback, outcomes, serial = writes_] {
            callback.receive();
            for (const auto& outcome : outcomes) noteAnswer(index, serial, outcome);
        }};
        return batch;
    }

    // Device `index`'s move deleted `recordID`, a list's life in the zone it left, and the server
    // held `lost` there. When `lost` is a version that another device saved and this one never
    // held (the move went out before this device heard of it), that device's answered write
    // is lost to the move: its engine, hearing of the move, keeps its later write where the
    // row lives and sends the list again. Until that save is answered, no deletion of the
    // list, made by a device that never saw that write, is one that must stay.
    void oweListLostToMove(std::size_t index, const ck::RecordID& recordID,
                           const tessmoor::MockCloudDatabase::StoredRecord& lost,
                           const std::optional<tessmoor::SyncMetadata>& metadata,
                           const std::map<std::string, std::size_t>& storedByBefore) {
        constexpr std::string_view kListSuffix = ":lists";
        const std::string& name = recordID.recordName();
        if (!name.ends_with(kListSuffix)) return;
        const auto by = storedByBefore.find(name);
        if (by == storedByBefore.end() || by->second == index) return;
        const auto& copy = metadata ? metadata->_lastKnownServerRecordAllFields : nullptr;
        if (copy && copy->recordID() == recordID &&
            copy->recordChangeTag() == std::to_string(lost.changeTag))
            return;
        const std::string id = name.substr(0, name.size() - kListSuffix.size());
        unanswered_[{by->second, name}].push_back({++writes_, now_(), {}, {id}});
    }

    // Device `index` has handled the result of a batch that held its writes up to `serial`
    // of a record. A save or deletion that the server stored answers them; a refused save
    // answers those whose every column the server's record dates later, which the merge of
    // that record leaves nothing of. The device keeps the others and sends them again.
    void noteAnswer(std::size_t index, std::uint64_t serial, const Outcome& outcome) {
        // A version the server stored since is one the other devices may not hold.
        if (outcome.stored) {
            std::erase_if(heldBeforeUnsent_, [&](const DeviceList& key) {
                return key.first != index && key.second == outcome.name;
            });
        }
        const auto found = unanswered_.find({index, outcome.name});
        if (found == unanswered_.end() || !outcome.answers) return;
        std::erase_if(found->second, [&](const Write& write) {
            return write.serial <= serial &&
                   (outcome.stored ||
                    (outcome.refusedWith && datedLater(*outcome.refusedWith, write)));
        });
        if (found->second.empty()) heldBeforeUnsent_.erase({index, outcome.name});
    }

    // Whether `record` dates every column `write` set later than the write.
    static bool datedLater(const ck::Record& record, const Write& write) {
        return !write.columns.empty() &&
               std::all_of(write.columns.begin(), write.columns.end(), [&](const auto& column) {
                   return tessmoor::hasFieldModificationTime(record, column) &&
                          tessmoor::fieldModificationTime(record, column) > write.time;
               });
    }

    // Device `index` sends what it has pending, batch after batch while a batch was full,
    // each result handled at once, as its engine's own send does.
    void send(std::size_t index) {
        const auto engine = cloud_.devices()[index].cloudEngine();
        if (!engine->state()->pendingDatabaseChanges().empty()) {
            tessmoor::processPendingDatabaseChanges(*engine->parentSyncEngine(),
                                                    ck::DatabaseScope::privateDatabase);
        }
        for (;;) {
            const std::size_t before = engine->mockState()->pendingRecordZoneChangeCount();
            if (before == 0) return;
            const Batch batch = sendBatch(index);
            batch.callback.receive();
            if (batch.changes.size() < tessmoor::kMockCloudItemLimit ||
                engine->mockState()->pendingRecordZoneChangeCount() >= before)
                return;
        }
    }

    // List `id` is left out of the check.
    void leaveOut(const std::string& id) {
        log_ += "[" + id + " out]";
        leftOutLists_.insert(quoted(id));
    }

    // Device `index` writes `text` as the title of list `id`, with the capture. A title other
    // than the device's server copy holds is sent with the time of the write, even one the
    // row holds already. The copy's own title is no edit of the device's, sent with the
    // copy's time as the value the server had; unless the device has handed the server
    // another title since it took that copy: the server may hold that one now, and the
    // title the user goes back to, or writes again while the row holds it, is the edit that
    // must win. The title the device handed over last, while it still waits to hear of that
    // save, is neither: see setsBackToAwaitedTitle.
    void writeListTitle(std::size_t index, const std::string& id, const std::string& text) {
        const Device& device = cloud_.devices()[index];
        const std::int64_t time = now_();
        const auto copy = serverCopy(device, id);
        if (setsBackToAwaitedTitle(index, id, text, copy)) {
            leaveOut(id);
        } else if (!copy || copy->title != text ||
                   handedOverOtherThan(index, id, text, copy->date)) {
            edited(id, text, time);
        } else if (rowTitle(device, id) != text) {
            leaveOut(id);
        }
        captured_[{index, id}] = time;
        device.write(titleUpdate("lists", id, text));
        noteWrite(index, id + ":lists", {"title"}, {id});
    }

    // Whether device `index` handed the server titles of list `id` while its server copy had
    // `date`, none of them `text`: whichever of them the device waits to hear of, `text` is
    // a change from it.
    bool handedOverOtherThan(std::size_t index, const std::string& id, const std::string& text,
                             const std::optional<foundation::Date>& date) const {
        const auto found = handedOver_.find({index, id});
        return found != handedOver_.end() && found->second.date == date &&
               !found->second.titles.contains(text);
    }

    // Whether `text` is the title of list `id` that device `index` handed the server last, while
    // its server copy `copy` was the one it keeps still: the device has not heard whether the
    // server took that save. Once it hears that the server did, the engine weighs the row
    // against that title, and the title set back to it after a change that never left the
    // device, or written again, is no edit: a save made elsewhere after that send wins. Sent
    // before that answer comes, it is a change from the copy and goes out as an edit made now.
    // Which comes first, nothing at the write tells.
    bool setsBackToAwaitedTitle(std::size_t index, const std::string& id, const std::string& text,
                                const std::optional<ServerCopy>& copy) const {
        const auto found = handedOver_.find({index, id});
        if (found == handedOver_.end() || found->second.last != text) return false;
        return copy ? found->second.date == copy->date : !found->second.date;
    }

    // Device `index` handed the server list `id` as its row holds it now.
    void noteHandedOver(std::size_t index, const std::string& id) {
        const Device& device = cloud_.devices()[index];
        const auto text = rowTitle(device, id);
        if (!text) return;
        const auto copy = serverCopy(device, id);
        const std::optional<foundation::Date> date = copy ? copy->date : std::nullopt;
        HandedOver& handed = handedOver_[{index, id}];
        if (handed.date != date) handed = {date, {}, {}};
        handed.titles.insert(*text);
        handed.last = *text;
    }

    // The title of list `id` on `device`, none once it is gone.
    static std::optional<std::string> rowTitle(const Device& device, const std::string& id) {
        const auto texts =
            device.texts(R"(SELECT "title" FROM "lists" WHERE "id" = )" + literal(id));
        if (texts.empty()) return std::nullopt;
        return texts.front();
    }

    // The metadata row that `device` keeps of row `id` of `table`, none without one.
    static std::optional<tessmoor::SyncMetadata> metadataOf(const Device& device,
                                                            const std::string& table,
                                                            const std::string& id) {
        return device.database->writeWithoutTransaction([&](db::Database& db) {
            sql::Select select(tessmoor::SyncMetadata::tableDescription());
            select.where(sql::QueryFragment(R"("recordType" = )")
                             .bind(table)
                             .append(R"( AND "recordPrimaryKey" = )")
                             .bind(id));
            return tessmoor::fetchOneTableRow<tessmoor::SyncMetadata>(db, std::move(select));
        });
    }

    // The server copy that `device` keeps of list `id`, none without one.
    static std::optional<ServerCopy> serverCopy(const Device& device, const std::string& id) {
        const auto metadata = metadataOf(device, "lists", id);
        const auto& copy = metadata ? metadata->_lastKnownServerRecordAllFields : nullptr;
        if (!copy) return std::nullopt;
        ServerCopy server{.titleTime = tessmoor::fieldModificationTime(*copy, "title"),
                          .date = copy->modificationDate()};
        const ck::RecordValue* value = copy->encryptedValue("title");
        if (const std::string* text = value ? value->asString() : nullptr) server.title = *text;
        return server;
    }

    // Whether `device` handed over a title of list `id` other than `text`, dated at the time of
    // the list's metadata, and never heard of its result: that time is the handed-over title's,
    // so a row found holding `text` was changed without the capture since.
    static bool handedOverAtRowTime(const Device& device, const std::string& id,
                                    const std::string& text) {
        const auto metadata = metadataOf(device, "lists", id);
        const auto& inFlight = metadata ? metadata->_inFlightRecord : nullptr;
        if (!inFlight || !tessmoor::hasFieldModificationTime(*inFlight, "title") ||
            tessmoor::fieldModificationTime(*inFlight, "title") < metadata->userModificationTime)
            return false;
        const ck::RecordValue* value = inFlight->encryptedValue("title");
        const std::string* title = value ? value->asString() : nullptr;
        return !title || *title != text;
    }

    // A row of this run, in whichever zone: earlier runs on the same devices are left as they
    // settled.
    std::optional<std::string> existing(const Device& device, const std::string& table) {
        auto ids = device.texts("SELECT \"id\" FROM \"" + table + "\" WHERE \"id\" LIKE " +
                                literal(prefix_ + "%") + " ORDER BY 1");
        if (ids.empty()) return std::nullopt;
        return ids[pick(ids.size())];
    }
    // The list a new or moved child of `table` names, as SQL: a list of this run, or now and
    // then none where the column takes NULL.
    std::optional<std::string> parent(const Device& device, const std::string& table) {
        if ((table == "notes" || table == "marks") && pick(4) == 0) return "NULL";
        const auto list = existing(device, "lists");
        if (!list) return std::nullopt;
        return literal(*list);
    }

    // The engine stops before the results it still waits for arrive, and before the fetches
    // answered for it are handled: they never are.
    void forgetWhatWaits(std::size_t index) {
        std::erase_if(heldBack_, [&](const HeldBack& held) { return held.device == index; });
        std::erase_if(answered_, [&](const Answered& answer) { return answer.device == index; });
    }
    // The device relaunches; now and then its engine starts from a state saved some fetches
    // ago, older than what it has fetched since, rather than from none.
    void restart(std::size_t index) {
        forgetWhatWaits(index);
        cloud_.restart(index, pick(2) == 0);
        const auto saved = savedMarks_.find(index);
        if (saved != savedMarks_.end() && pick(2) == 0) {
            log_ += "(older state)";
            cloud_.devices()[index].cloudEngine()->mockState()->raiseFetchMarks(saved->second);
        }
    }

    // One batch of the changes device `index` has pending goes to the server; its result is
    // held back. The IDs of the records it saved.
    std::vector<ck::RecordID> holdSend(std::size_t index) {
        if (cloud_.devices()[index].cloudEngine()->state()->pendingRecordZoneChanges().empty())
            return {};
        const Batch batch = sendBatch(index);
        heldBack_.push_back({index, batch.callback, ++serial_});
        std::vector<ck::RecordID> sent;
        for (const auto& change : batch.changes) {
            if (change.kind() != ck::PendingRecordZoneChange::Kind::saveRecord) continue;
            sent.push_back(change.recordID());
            const std::string& name = change.recordID().recordName();
            constexpr std::string_view kListSuffix = ":lists";
            if (name.ends_with(kListSuffix))
                noteHandedOver(index, name.substr(0, name.size() - kListSuffix.size()));
        }
        return sent;
    }

    // Device `index` changes the title of a list, sends it and sets it back to a title it had
    // before, its result held back; or changes it twice, sending each, and the first result
    // arrives now and then between them. The device's own fetch of its last send may come
    // before that send's result.
    void undoAfterSend(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        const auto id = existing(device, "lists");
        const auto current = id ? rowTitle(device, *id) : std::nullopt;
        if (!current) return;
        std::vector<std::string> titles{*current};
        std::optional<std::uint64_t> firstSend;
        std::vector<ck::RecordID> sent;
        for (std::size_t change = 1 + pick(2); change > 0; --change) {
            titles.push_back(titleOtherThan(titles.back()));
            writeListTitle(index, *id, titles.back());
            if (firstSend && pick(2) == 0 && receiveHeld(*firstSend)) log_ += "(result)";
            sent = holdSend(index);
            log_ += "(sent " + std::to_string(sent.size()) + ")";
            if (!sent.empty()) firstSend = firstSend.value_or(serial_);
        }
        const std::string earlier = titles[pick(titles.size() - 1)];
        if (earlier != titles.back()) writeListTitle(index, *id, earlier);
        if (!sent.empty() && pick(2) == 0) {
            log_ += "(own fetch)";
            deliver(device, serverRecords(sent));
        }
    }

    // Device `index` stops, its process ending now and then, and another connection changes
    // a row on its file meanwhile; then it starts. The start finds the change and dates it:
    // a change of a list's title is an edit made when the device starts, unless the capture
    // dated an edit of the list later than its server copy, whose time the start keeps, and
    // the device handed over no title since whose result it still waits for.
    void writeWhileStopped(std::size_t index) {
        const Device& device = cloud_.devices()[index];
        std::string sql;
        std::function<void(std::int64_t)> noteEdit;
        // The record written, the columns set and the lists it is a write of.
        std::string record;
        std::vector<std::string> columns;
        std::set<std::string> lists;
        switch (pick(4)) {
            case 0: {
                const std::string id = listKey(device);
                const std::string text = title();
                leaveOutIfHeldElsewhere(index, id);
                sql = listInsert(id, text);
                noteEdit = [this, index, id, text](std::int64_t start) {
                    capturedEdit(index, id, text, start);
                };
                record = id + ":lists";
                columns = {"title"};
                lists = {id};
                break;
            }
            case 1: {
                const char* table = childTable();
                if (const auto id = existing(device, table)) {
                    sql = titleUpdate(table, *id, title());
                    record = *id + ":" + table;
                    columns = {"title"};
                    lists = listsOf(device, table, *id);
                }
                break;
            }
            default: {
                const auto id = existing(device, "lists");
                if (!id) break;
                // Now and then another device has just changed the title and sent it: the
                // change made here after it must win.
                const std::size_t other = pick(cloud_.devices().size());
                if (other != index && pick(2) == 0 && rowTitle(cloud_.devices()[other], *id)) {
                    writeListTitle(other, *id, title());
                    send(other);
                }
                const auto row = rowTitle(device, *id);
                if (!row) break;
                const std::string text = title();
                sql = titleUpdate("lists", *id, text);
                noteEdit = uncapturedTitleEdit(index, *id, *row, text);
                record = *id + ":lists";
                columns = {"title"};
                lists = {*id};
                break;
            }
        }
        if (sql.empty()) return;
        forgetWhatWaits(index);
        cloud_.stop(index, pick(2) == 0);
        cloud_.writeUncaptured(index, sql);
        const std::int64_t start = now_();
        cloud_.start(index);
        if (noteEdit) noteEdit(start);
        noteWrite(index, record, std::move(columns), std::move(lists));
    }

    // What a change of list `id`'s title from `row` to `text`, made without the capture on
    // device `index`, is for the check once the device starts.
    std::function<void(std::int64_t)> uncapturedTitleEdit(std::size_t index, const std::string& id,
                                                          const std::string& row,
                                                          const std::string& text) {
        if (row == text) return {};
        const auto copy = serverCopy(cloud_.devices()[index], id);
        // The row back at the copy: the start finds nothing to send.
        if (copy && copy->title == text) {
            leaveOut(id);
            return {};
        }
        const auto captured = captured_.find({index, id});
        const std::int64_t copyTime = copy ? copy->titleTime : 0;
        if (captured != captured_.end() && copyTime <= captured->second &&
            !handedOverAtRowTime(cloud_.devices()[index], id, text)) {
            // The capture dated the row after its copy, and no title handed over since dates
            // the row: the start cannot tell this change from that edit and keeps its time. A
            // row that held the copy's title keeps no edit, and whether its time stays is the
            // engine's to choose.
            if (copy && copy->title == row) {
                leaveOut(id);
                return {};
            }
            return
                [this, id, text, time = captured->second](std::int64_t) { edited(id, text, time); };
        }
        return
            [this, index, id, text](std::int64_t start) { capturedEdit(index, id, text, start); };
    }

    // A row of this run goes: deleted on a device, its deletion sent and confirmed, and
    // fetched by device `index` when it was deleted elsewhere. Then the fetch last answered
    // for device `index` is handled, with the deleted row's record in it.
    void lateFetchAfterDeletion(std::size_t index) {
        const Answered answer = answered_.back();
        answered_.pop_back();
        const std::size_t deleter = pick(cloud_.devices().size());
        const Device& deleting = cloud_.devices()[deleter];
        const char* table = pick(2) == 0 ? "lists" : childTable();
        if (const auto id = existing(deleting, table)) {
            deleteRow(deleter, table, *id);
            send(deleter);
            if (deleter != index) cloud_.devices()[index].fetch();
        }
        deliver(cloud_.devices()[index], lateAnswer(answer));
    }

    // Whether `device` holds the row of the record named `name`.
    static bool holdsRow(const Device& device, const std::string& name) {
        const auto colon = name.rfind(':');
        return !device
                    .texts("SELECT 1 FROM \"" + name.substr(colon + 1) + R"(" WHERE "id" = )" +
                           literal(name.substr(0, colon)))
                    .empty();
    }

    // Whether `device` keeps a server copy of the record named `name` in its life created at
    // `created`.
    static bool holdsServerCopy(const Device& device, const std::string& name,
                                const std::optional<foundation::Date>& created) {
        const auto colon = name.rfind(':');
        const auto metadata = metadataOf(device, name.substr(colon + 1), name.substr(0, colon));
        return metadata && metadata->lastKnownServerRecord &&
               metadata->lastKnownServerRecord->creationDate() == created;
    }

    // What the server answers a fetch of device `index` with now.
    Answered answer(std::size_t index) {
        Answered answered{index, serverContents(), {}};
        for (const auto& record : answered.contents.modifications) {
            const std::string& name = record->recordID().recordName();
            if (!holdsServerCopy(cloud_.devices()[index], name, record->creationDate()))
                answered.neverHeld.emplace(name, record->creationDate());
        }
        return answered;
    }

    // What of an answered fetch the server still stands by when it is handled, with the
    // records deleted since. A device that never kept a server copy of a deleted record's life
    // (a row of its key that the device made itself and never had confirmed is none, nor is a
    // copy of an earlier life of the key) has nothing that tells the late record from one made
    // anew after the deletion: the events it handles are the same as when a later fetch
    // brings a record made after the deletion. The answer comes without it.
    ck::SyncEngineEvent::FetchedRecordZoneChanges lateAnswer(const Answered& answered) {
        auto contents = answered.contents;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                std::erase_if(contents.modifications, [&](const auto& record) {
                    return answered.neverHeld.contains(record->recordID().recordName()) &&
                           !state.storedRecord(record->recordID());
                });
            });
        return stillStanding(contents, true);
    }

    // What the server holds now, records and deletions.
    ck::SyncEngineEvent::FetchedRecordZoneChanges serverContents() {
        ck::SyncEngineEvent::FetchedRecordZoneChanges all;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& [zoneID, zone] : state.storage) {
                    for (const auto& [recordID, stored] : zone.records)
                        all.modifications.push_back(stored.record->copy());
                }
                // A record stored again after its deletion is never fetched as deleted.
                for (const auto& tombstone : state.deletedRecords) {
                    if (!state.storedRecord(tombstone.recordID))
                        all.deletions.push_back({tombstone.recordID, tombstone.recordType});
                }
            });
        return all;
    }

    // The records of `recordIDs` that the server holds now.
    ck::SyncEngineEvent::FetchedRecordZoneChanges serverRecords(
        const std::vector<ck::RecordID>& recordIDs) {
        ck::SyncEngineEvent::FetchedRecordZoneChanges records;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& recordID : recordIDs) {
                    if (const auto* stored = state.storedRecord(recordID))
                        records.modifications.push_back(stored->record->copy());
                }
            });
        return records;
    }

    // What of `contents` the server still stands by: old versions of the records it still
    // holds, deletions of records it still lacks. A fetch that a device's engine asked for
    // before a stop brings, when `deletedSince`, the records deleted since as well: a device
    // that handled their deletion remembers it until it stops. An older fetch that the
    // engine did not ask for would bring them back for good.
    ck::SyncEngineEvent::FetchedRecordZoneChanges stillStanding(
        const ck::SyncEngineEvent::FetchedRecordZoneChanges& contents, bool deletedSince) {
        ck::SyncEngineEvent::FetchedRecordZoneChanges standing;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& record : contents.modifications) {
                    if (deletedSince || state.storedRecord(record->recordID()))
                        standing.modifications.push_back(record);
                }
                for (const auto& deletion : contents.deletions) {
                    if (!state.storedRecord(deletion.recordID))
                        standing.deletions.push_back(deletion);
                }
            });
        return standing;
    }

    // `contents` shuffled, in pieces, some twice.
    void deliver(const Device& device, ck::SyncEngineEvent::FetchedRecordZoneChanges contents) {
        for (std::size_t index = 0; index < cloud_.devices().size(); ++index) {
            if (&cloud_.devices()[index] != &device) continue;
            for (const auto& deletion : contents.deletions)
                heardDeletions_.insert({index, deletion.recordID});
        }
        std::shuffle(contents.modifications.begin(), contents.modifications.end(), random_);
        std::shuffle(contents.deletions.begin(), contents.deletions.end(), random_);
        const std::size_t pieces = 1 + pick(3);
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            ck::SyncEngineEvent::FetchedRecordZoneChanges part;
            for (std::size_t i = piece; i < contents.modifications.size(); i += pieces)
                part.modifications.push_back(contents.modifications[i]->copy());
            for (std::size_t i = piece; i < contents.deletions.size(); i += pieces)
                part.deletions.push_back(contents.deletions[i]);
            const int times = pick(4) == 0 ? 2 : 1;
            for (int time = 0; time < times; ++time) device.deliver(part);
        }
    }

    Cloud& cloud_;
    std::mt19937_64 random_;
    std::string prefix_;
    std::function<std::int64_t()> now_;
    const foundation::IssueCollector& issues_;
    std::vector<std::string>& expectedIssues_;
    int next_ = 0;
    std::uint64_t serial_ = 0;
    std::string log_;
    std::vector<HeldBack> heldBack_;
    std::vector<ck::SyncEngineEvent::FetchedRecordZoneChanges> snapshots_;
    std::vector<Answered> answered_;
    // By quoted id.
    std::map<std::string, ListEdit> lastListTitles_;
    // Lists whose last title nothing can tell, for good: deleted ones, as an edit elsewhere
    // that a deletion meets may or may not bring a list back, and those set back to the title
    // of the device's server copy, which the device sends with the copy's time, as the value
    // the server had rather than an edit of its own.
    std::set<std::string> leftOutLists_;
    // By device and list id: the time of the device's last write of the list's row with the
    // capture, which dates the row's changes not yet sent.
    std::map<DeviceList, std::int64_t> captured_;
    std::map<DeviceList, HandedOver> handedOver_;
    // How many writes the run has made.
    std::uint64_t writes_ = 0;
    // By device and record name, the writes that have not had their answer.
    std::map<DeviceList, std::vector<Write>> unanswered_;
    // By list id, the device whose deletion of the list must stay.
    std::map<std::string, std::size_t> staying_;
    // By record name, the deletions of children that must stay.
    std::map<std::string, StayingChild> stayingChildren_;
    // By device and record name: the device held the server's last version of the child
    // before its writes of it that still wait for their answer.
    std::set<DeviceList> heldBeforeUnsent_;
    // By device, the records whose deletions fetches delivered to the device brought.
    std::set<std::pair<std::size_t, ck::RecordID>> heardDeletions_;
    // By device and list id: the device made its row of the list, and no send has taken the
    // list's record since.
    std::set<DeviceList> madeUnsent_;
    // By record name, the device whose save the server stored last.
    std::map<std::string, std::size_t> storedBy_;
    // By list id: see keptLists.
    std::map<std::string, KeptList> kept_;
    // The ids of the lists made in the other zone, or moved there last.
    std::set<std::string> otherZoneLists_;
    // By record name, every row this run wrote, with every list it was a write of.
    std::map<std::string, std::set<std::string>> written_;
    // The record names of the rows a device deleted, and the ids of the lists among them.
    std::set<std::string> deletedRows_;
    std::set<std::string> deletedLists_;
    // By device, the fetch marks of its engine state as saved at one of its fetches.
    std::map<std::size_t, tessmoor::MockCloudDatabase::FetchMarks> savedMarks_;
};

// Modification times come from a counter: no two changes share one, since a column changed
// at the same time on two devices keeps each device's own value.
class Convergence : public ::testing::TestWithParam<int> {
protected:
    Convergence() {
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(issues.sink());
        values.set<tessmoor::CurrentTimeGeneratorKey>(
            tessmoor::CurrentTimeGenerator{[clock = clock_] { return clock->fetch_add(1) + 1; }});
        scope_ = std::make_unique<foundation::DependencyScope>(std::move(values));
    }
    ~Convergence() override {
        EXPECT_EQ(issues.messages(), expectedIssues);
        scope_.reset();
    }

    // The last time the clock gave, read without moving it.
    std::int64_t now() const { return clock_->load(); }

    foundation::IssueCollector issues;
    // The messages of the runtime issues the runs expect, in order: the cloud's failures while
    // the account is unavailable.
    std::vector<std::string> expectedIssues;

private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_ =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000'000);
    std::unique_ptr<foundation::DependencyScope> scope_;
};

// Whatever two or three devices do and in whatever order the cloud's answers arrive, once
// they settle they hold the same rows as each other and as the server, and nothing is left
// to send or to fetch again; a list deleted after every write of it had had its answer, and
// written nowhere since, is gone from every device and from the server, and so is a child
// whose deletion must stay (RandomRun::childDeletionStays); and a list that another device
// made and the server confirmed stays when a device deletes its own row of that key that
// never reached the server; the server keeps one record of a row, in the zone of its list;
// and a row that no device deleted, nor any list it was in, is on every device. Each run has a
// seed of its own, printed with its moves when it fails. The suite runs one fixed group of
// seeds, so that it fails only for a change that breaks one of them; scripts/soak.sh gives each
// of its shards a random group.
TEST_P(Convergence, DevicesThatSettleAgree) {
    std::uint64_t seed = 2026121300;
    if (const char* given = std::getenv("TESSMOOR_SYNC_SEED")) seed = std::stoull(given);
    SCOPED_TRACE("TESSMOOR_SYNC_SEED=" + std::to_string(seed));
    // Runs share devices in groups: a cloud made anew for every run would cost more than
    // the run, and a single one for all would grow with every run.
    constexpr int kRunsPerCloud = 5;
    static_assert(kRuns % (kShards * kRunsPerCloud) == 0);
    // A soak outside CI asks for more runs per shard (scripts/soak.sh).
    int perShard = kRuns / kShards;
    if (const char* given = std::getenv("TESSMOOR_SYNC_RUNS_PER_SHARD")) {
        perShard = std::max(1, std::stoi(given) / kRunsPerCloud) * kRunsPerCloud;
    }
    std::unique_ptr<Cloud> cloud;
    const int first = GetParam() * perShard;
    for (int run = first; run < first + perShard; ++run) {
        const int groupStart = run - run % kRunsPerCloud;
        // The first shard, on the seed of the run's group and runs enough for that group,
        // makes the run again.
        SCOPED_TRACE("run " + std::to_string(run) + "; TESSMOOR_SYNC_SEED=" +
                     std::to_string(seed + static_cast<std::uint64_t>(groupStart)) +
                     " repeats it as run " + std::to_string(run - groupStart) +
                     " with TESSMOOR_SYNC_RUNS_PER_SHARD=" + std::to_string(kRunsPerCloud) +
                     " --gtest_filter='Shards/Convergence.DevicesThatSettleAgree/0'");
        if (run == groupStart) {
            cloud.reset();
            cloud = std::make_unique<Cloud>("converge-" + std::to_string(run),
                                            2 + (seed + static_cast<std::uint64_t>(run)) % 2);
        }
        RandomRun random(
            *cloud, seed + static_cast<std::uint64_t>(run), run, [this] { return now(); }, issues,
            expectedIssues);
        for (int step = 0; step < 30; ++step) random.step();
        SCOPED_TRACE("moves:" + random.log());
        random.receiveAll();
        random.beforeSettling();
        cloud->quiesce();
        const auto server = cloud->serverRows();
        const auto& devices = cloud->devices();
        std::vector<std::vector<std::string>> deviceRows;
        for (const Device& device : devices) deviceRows.push_back(device.rows());
        // The server and the devices that hold a row of `table` with key `id`.
        const auto holdersOf = [&](const std::string& table, const std::string& id) {
            const std::string row = table + "|" + quoted(id) + "|";
            const auto holds = [&](const std::vector<std::string>& rows) {
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const std::string& text) { return text.starts_with(row); });
            };
            std::vector<std::string> holders;
            if (holds(server)) holders.push_back("the server");
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (holds(deviceRows[i])) holders.push_back("device " + std::to_string(i));
            }
            return holders;
        };
        // A deletion that must stay leaves the list nowhere. An edit that reaches the server
        // after a deletion it never saw may bring a list back; no such edit follows these.
        for (const auto& [id, deleter] : random.stayingDeletions()) {
            EXPECT_EQ(holdersOf("lists", id), std::vector<std::string>{})
                << "check: deletion stays; list " << id << " deleted on device " << deleter
                << " (\"[" << id << " stays]\" in the moves) is back";
        }
        // Nor does a child whose deletion must stay.
        for (const auto& [name, deleter] : random.stayingChildDeletions()) {
            const auto colon = name.rfind(':');
            EXPECT_EQ(holdersOf(name.substr(colon + 1), name.substr(0, colon)),
                      std::vector<std::string>{})
                << "check: deletion stays; " << name << " deleted on device " << deleter << " (\"["
                << name << " stays]\" in the moves) is back";
        }
        // A deletion of a row that never reached the server leaves the list of its key that
        // another device made there, with the title it had unless another device owed it one.
        for (const auto& [id, kept] : random.keptLists()) {
            const std::string list = "lists|" + quoted(id) + "|";
            const std::string row = kept.title ? list + quoted(*kept.title) : list;
            EXPECT_TRUE(std::any_of(server.begin(), server.end(),
                                    [&](const std::string& text) {
                                        return kept.title ? text == row : text.starts_with(row);
                                    }))
                << "check: deletion stays; the deletion of list " << id << " on device "
                << kept.deleter << ", never sent, took the list " << row
                << " that the server held from another device (\"[" << id
                << " kept]\" in the moves)";
        }
        // The server keeps one record of a row, in the zone of its list: a row's move across
        // zones leaves nothing of it in the zone it left.
        {
            std::map<std::string, std::vector<ck::RecordZoneID>> zonesByName;
            std::map<std::string, std::string> parentByName;
            devices.front().cloudEngine()->mockDatabase()->withState(
                [&](const tessmoor::MockCloudDatabase::State& state) {
                    for (const auto& [zoneID, zone] : state.storage) {
                        for (const auto& [recordID, stored] : zone.records) {
                            zonesByName[recordID.recordName()].push_back(zoneID);
                            if (const auto& parent = stored.record->parent())
                                parentByName[recordID.recordName()] =
                                    parent->recordID().recordName();
                        }
                    }
                });
            for (const auto& [name, zones] : zonesByName) {
                EXPECT_EQ(zones.size(), 1u) << "check: one record; the server keeps " << name
                                            << " in " << zones.size() << " zones";
                const auto parent = parentByName.find(name);
                if (parent == parentByName.end()) continue;
                const auto list = zonesByName.find(parent->second);
                if (list == zonesByName.end()) continue;
                // A draft is made in the default zone whatever its list's, and may go along
                // when its list moves.
                if (name.ends_with(":drafts") &&
                    zones.front().zoneName() == tessmoor::kDefaultZoneName)
                    continue;
                EXPECT_TRUE(std::find(list->second.begin(), list->second.end(), zones.front()) !=
                            list->second.end())
                    << "check: one record; the server keeps " << name << " in zone "
                    << zones.front().zoneName() << ", not in the zone of its list "
                    << parent->second;
            }
        }
        // A row that no device deleted, nor any list it was in, is on every device and on
        // the server.
        {
            std::vector<std::string> everywhere{"the server"};
            for (std::size_t i = 0; i < devices.size(); ++i)
                everywhere.push_back("device " + std::to_string(i));
            for (const auto& [table, id] : random.undeletedRows()) {
                EXPECT_EQ(holdersOf(table, id), everywhere)
                    << "check: no loss; " << table << " " << id
                    << ", which no device deleted, is missing";
            }
        }
        // Every list no device deleted is on the server with its last title.
        ASSERT_EQ(onlyIn(random.undeletedLists(), server), std::vector<std::string>{})
            << "check: last edit; lists the server lacks, or holds with another title";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE("device " + std::to_string(i));
            const auto rows = devices[i].rows();
            ASSERT_EQ(onlyIn(rows, server), std::vector<std::string>{})
                << "check: agreement; rows of the device that the server lacks";
            ASSERT_EQ(onlyIn(server, rows), std::vector<std::string>{})
                << "check: agreement; rows of the server that the device lacks";
            ASSERT_EQ(devices[i].orphans(), std::vector<std::string>{})
                << "check: agreement; rows that name a parent the device lacks";
            ASSERT_TRUE(devices[i].settled()) << "check: settled; something left to send or fetch";
        }
        ASSERT_EQ(issues.messages(), expectedIssues)
            << "check: no runtime issues, besides the cloud's failures while the account was "
               "unavailable";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Convergence, ::testing::Range(0, kShards));

}  // namespace
