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

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tessmoor/metadata/SyncMetadata.h"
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

// One run of random local changes to lists and their children (moved between lists too),
// sends whose results arrive at once, later in any order or never (the engine stopped
// first), engines that stop and start or whose process ends, and fetches delivered whole,
// split, shuffled, twice or late; titles set back right after a send, a device's own fetch
// of a send handled before the send's result, fetches answered before a deletion and
// handled after it, and writes that another connection makes while a device is stopped;
// lists made with keys that lists of the run had before, deleted and made again at once,
// here or on another device, or by the device that deleted them with late results and fetches
// of the earlier life around them; one key made on several devices with results held and a
// deletion among the makes; and rounds in which every device sends and then fetches; then the
// devices settle. The run follows every write until it has had its answer, to tell which
// deletions must stay.
class RandomRun {
public:
    // `now` reads the clock that dates every change without moving it.
    RandomRun(Cloud& cloud, std::uint64_t seed, int run, std::function<std::int64_t()> now)
        : cloud_(cloud), random_(seed), prefix_("r" + std::to_string(run)), now_(std::move(now)) {}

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
        const std::size_t move = pick(21);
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
                device.fetch();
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
                for (const Device& each : cloud_.devices()) each.fetch();
                break;
            case 19:
                remakeWithNewsAround(index);
                break;
            case 20:
                makeOneKeyOnSeveral();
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
    // The titles of a list a device handed to the server while its server copy had `date`.
    struct HandedOver {
        std::optional<foundation::Date> date;
        std::set<std::string> titles;
    };
    using DeviceList = std::pair<std::size_t, std::string>;
    // A write of a device that has not had its answer yet: its place among the run's writes,
    // a time no earlier than the device dates it at, the columns it set (none for a
    // deletion) and the lists it is a write of.
    struct Write {
        std::uint64_t serial = 0;
        std::int64_t time = 0;
        std::vector<std::string> columns;
        std::set<std::string> lists;
    };
    // What the server did with a record of a batch: stored the save or the deletion, or
    // refused the save, holding `refusedWith`.
    struct Outcome {
        std::string name;
        bool stored = false;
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
    // edit of it would, and a deletion of that life elsewhere wins over it.
    void makeList(std::size_t index, const std::string& id) {
        const std::string text = title();
        const std::int64_t time = now_();
        if (const auto deletion = staying_.find(id);
            deletion != staying_.end() && deletion->second == index && allAnswered(id)) {
            log_ += "[" + id + " made again]";
            leftOutLists_.erase(quoted(id));
        }
        leaveOutIfHeldElsewhere(index, id);
        cloud_.devices()[index].write(listInsert(id, text));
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

    // Device `index` fetches.
    void fetch(std::size_t index) {
        log_ += "(fetch@" + std::to_string(index) + ")";
        cloud_.devices()[index].fetch();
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

    // Device `index` deletes row `id` of `table`, with the capture. A list's deletion must
    // stay when every write of the list made before it, on every device, has had its answer
    // and no device writes the list after it: no edit can then reach the server after the
    // deletion without having seen it.
    void deleteRow(std::size_t index, const std::string& table, const std::string& id) {
        const std::string sql = "DELETE FROM \"" + table + R"(" WHERE "id" = )" + literal(id);
        if (table != "lists") return writeChild(index, table, id, sql, {});
        const Device& device = cloud_.devices()[index];
        // The children the deletion takes along, deleted or without their list.
        std::vector<std::pair<std::string, std::string>> children;
        for (const char* child : kChildTables) {
            for (auto& childID : device.texts(std::string(R"(SELECT "id" FROM ")") + child +
                                              R"(" WHERE "listID" = )" + literal(id)))
                children.emplace_back(child, std::move(childID));
        }
        const bool stays = allAnswered(id) && holdsServerChildren(device, id);
        device.write(sql);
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
    }

    // Device `index` writes row `id` of child table `table` with `sql`, with the capture: a
    // write of the lists the row is in before and after, which sets `columns`.
    void writeChild(std::size_t index, const std::string& table, const std::string& id,
                    const std::string& sql, std::vector<std::string> columns) {
        const Device& device = cloud_.devices()[index];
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
        for (const auto& list : lists) staying_.erase(list);
        unanswered_[{index, name}].push_back(
            {++writes_, now_(), std::move(columns), std::move(lists)});
    }

    // Whether every write of list `id` so far, on every device, has had its answer.
    bool allAnswered(const std::string& id) const {
        return std::none_of(unanswered_.begin(), unanswered_.end(), [&](const auto& entry) {
            return std::any_of(entry.second.begin(), entry.second.end(),
                               [&](const Write& write) { return write.lists.contains(id); });
        });
    }

    // Whether `device` holds every record that the server keeps as a child of list `id`, in
    // that list and at the server's version. The server refuses to delete a list that a
    // child it holds still names, and the device then fetches the list back as the rules
    // say: a deletion made without such a child in sight is no deletion that must stay.
    bool holdsServerChildren(const Device& device, const std::string& id) const {
        const std::string list = id + ":lists";
        for (const auto& [name, stored] : storedRecords()) {
            const auto& parent = stored.record->parent();
            if (!parent || parent->recordID().recordName() != list) continue;
            const auto colon = name.rfind(':');
            const std::string table = name.substr(colon + 1);
            const std::string childID = name.substr(0, colon);
            const auto metadata = metadataOf(device, table, childID);
            const auto& copy = metadata ? metadata->lastKnownServerRecord : nullptr;
            if (listsOf(device, table, childID) != std::set<std::string>{id} || !copy ||
                copy->recordChangeTag() != std::to_string(stored.changeTag))
                return false;
        }
        return true;
    }

    // The records the server keeps now, by record name.
    std::map<std::string, tessmoor::MockCloudDatabase::StoredRecord> storedRecords() const {
        std::map<std::string, tessmoor::MockCloudDatabase::StoredRecord> records;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& [zoneID, zone] : state.storage) {
                    for (const auto& [recordID, stored] : zone.records)
                        records.emplace(recordID.recordName(), stored);
                }
            });
        return records;
    }

    // One batch of the changes that device `index` has pending goes to the server now; the
    // callback hands the device its result, which answers writes of the batch's records.
    // What the server did shows in what it keeps: a save it stored gave the record a new
    // tag (a child's save stores its parent again only when the batch does not save the
    // parent too, and parents go first), a deletion it stored left no record. A save the
    // server refused for lack of the record answers nothing: the device sends it afresh.
    Batch sendBatch(std::size_t index) {
        const auto engine = cloud_.devices()[index].cloudEngine();
        const auto pendingBefore = engine->state()->pendingRecordZoneChanges();
        const auto before = storedRecords();
        const auto callback = tessmoor::sendPendingRecordZoneChanges(
            *engine->parentSyncEngine(), {}, ck::DatabaseScope::privateDatabase);
        const auto pendingAfter = engine->state()->pendingRecordZoneChanges();
        const auto after = storedRecords();
        Batch batch;
        std::vector<Outcome> outcomes;
        for (const auto& change : pendingBefore) {
            if (std::find(pendingAfter.begin(), pendingAfter.end(), change) != pendingAfter.end())
                continue;
            batch.changes.push_back(change);
            Outcome outcome{change.recordID().recordName()};
            const auto was = before.find(outcome.name);
            const auto is = after.find(outcome.name);
            if (change.kind() == ck::PendingRecordZoneChange::Kind::deleteRecord) {
                outcome.stored = is == after.end();
            } else if (is != after.end() &&
                       (was == before.end() || was->second.changeTag != is->second.changeTag)) {
                outcome.stored = true;
            } else if (was != before.end()) {
                outcome.refusedWith = was->second.record;
            }
            outcomes.push_back(std::move(outcome));
        }
        batch.callback = {[this, index, callback, outcomes, serial = writes_] {
            callback.receive();
            for (const auto& outcome : outcomes) noteAnswer(index, serial, outcome);
        }};
        return batch;
    }

    // Device `index` has handled the result of a batch that held its writes up to `serial`
    // of a record. A save or deletion that the server stored answers them; a refused save
    // answers those whose every column the server's record dates later, which the merge of
    // that record leaves nothing of. The device keeps the others and sends them again.
    void noteAnswer(std::size_t index, std::uint64_t serial, const Outcome& outcome) {
        const auto found = unanswered_.find({index, outcome.name});
        if (found == unanswered_.end()) return;
        std::erase_if(found->second, [&](const Write& write) {
            return write.serial <= serial &&
                   (outcome.stored ||
                    (outcome.refusedWith && datedLater(*outcome.refusedWith, write)));
        });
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
    // must win.
    void writeListTitle(std::size_t index, const std::string& id, const std::string& text) {
        const Device& device = cloud_.devices()[index];
        const std::int64_t time = now_();
        const auto copy = serverCopy(device, id);
        if (!copy || copy->title != text || handedOverOtherThan(index, id, text, copy->date)) {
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

    // Device `index` handed the server list `id` as its row holds it now.
    void noteHandedOver(std::size_t index, const std::string& id) {
        const Device& device = cloud_.devices()[index];
        const auto text = rowTitle(device, id);
        if (!text) return;
        const auto copy = serverCopy(device, id);
        const std::optional<foundation::Date> date = copy ? copy->date : std::nullopt;
        HandedOver& handed = handedOver_[{index, id}];
        if (handed.date != date) handed = {date, {}};
        handed.titles.insert(*text);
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

    // A row of this run: earlier runs on the same devices are left as they settled.
    std::optional<std::string> existing(const Device& device, const std::string& table) {
        const auto ids = device.texts("SELECT \"id\" FROM \"" + table + "\" WHERE \"id\" LIKE " +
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
    void restart(std::size_t index) {
        forgetWhatWaits(index);
        cloud_.restart(index, pick(2) == 0);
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
        EXPECT_EQ(issues.messages(), std::vector<std::string>{});
        scope_.reset();
    }

    // The last time the clock gave, read without moving it.
    std::int64_t now() const { return clock_->load(); }

    foundation::IssueCollector issues;

private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_ =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000'000);
    std::unique_ptr<foundation::DependencyScope> scope_;
};

// Whatever two or three devices do and in whatever order the cloud's answers arrive, once
// they settle they hold the same rows as each other and as the server, and nothing is left
// to send or to fetch again; and a list deleted after every write of it had had its answer,
// and written nowhere since, is gone from every device and from the server. Each run has a
// seed of its own, printed with its moves when it fails. The suite
// runs one fixed group of seeds, so that it fails only for a change that breaks one of them;
// scripts/soak.sh gives each of its shards a random group.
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
        RandomRun random(*cloud, seed + static_cast<std::uint64_t>(run), run,
                         [this] { return now(); });
        for (int step = 0; step < 30; ++step) random.step();
        SCOPED_TRACE("moves:" + random.log());
        random.receiveAll();
        cloud->quiesce();
        const auto server = cloud->serverRows();
        const auto& devices = cloud->devices();
        // A deletion that must stay leaves the list nowhere. An edit that reaches the server
        // after a deletion it never saw may bring a list back; no such edit follows these.
        for (const auto& [id, deleter] : random.stayingDeletions()) {
            const std::string row = "lists|" + quoted(id) + "|";
            const auto holds = [&](const std::vector<std::string>& rows) {
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const std::string& text) { return text.starts_with(row); });
            };
            std::vector<std::string> holders;
            if (holds(server)) holders.push_back("the server");
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (holds(devices[i].rows())) holders.push_back("device " + std::to_string(i));
            }
            EXPECT_EQ(holders, std::vector<std::string>{})
                << "check: deletion stays; list " << id << " deleted on device " << deleter
                << " (\"[" << id << " stays]\" in the moves) is back";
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
        ASSERT_EQ(issues.messages(), std::vector<std::string>{}) << "check: no runtime issues";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Convergence, ::testing::Range(0, kShards));

}  // namespace
