#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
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

// The rows of `a` that `b` lacks; both sorted.
std::vector<std::string> onlyIn(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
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
        Device& device = devices_[index];
        device.engine->stop();
        if (processEnds) {
            device.engine.reset();
            device.database.reset();
            device.database = std::make_shared<db::DatabasePool>(paths_[index]);
            device.engine = makeEngine(device.database);
        }
        device.engine->startAndWait();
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
        if (!synctest::settleDevices(all)) ADD_FAILURE() << "the devices never settled";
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
// split, shuffled, twice or late; then the devices settle.
class RandomRun {
public:
    RandomRun(Cloud& cloud, std::uint64_t seed, int run)
        : cloud_(cloud), random_(seed), prefix_("r" + std::to_string(run)) {}

    void step() {
        const std::size_t index = pick(cloud_.devices().size());
        const Device& device = cloud_.devices()[index];
        switch (pick(13)) {
            case 0: {
                const std::string id = newID("l");
                const std::string text = title();
                device.write(R"(INSERT INTO "lists" VALUES ()" + literal(id) + ", " +
                             literal(text) + ")");
                lastListTitles_[quoted(id)] = text;
                break;
            }
            case 1: {
                const char* table = childTable();
                if (const auto list = parent(device, table)) {
                    device.write(std::string("INSERT INTO \"") + table + "\" VALUES (" +
                                 literal(newID("c")) + ", " + *list + ", " + literal(title()) +
                                 ")");
                }
                break;
            }
            case 2: {
                const char* table = pick(2) == 0 ? "lists" : childTable();
                if (const auto id = existing(device, table)) {
                    const std::string text = title();
                    if (std::string(table) == "lists") noteListTitle(device, *id, text);
                    device.write(std::string("UPDATE \"") + table + R"(" SET "title" = )" +
                                 literal(text) + R"( WHERE "id" = )" + literal(*id));
                }
                break;
            }
            case 3: {
                const char* table = pick(2) == 0 ? "lists" : childTable();
                if (const auto id = existing(device, table)) {
                    device.write(std::string("DELETE FROM \"") + table + R"(" WHERE "id" = )" +
                                 literal(*id));
                    if (std::string(table) == "lists") leftOutLists_.insert(quoted(*id));
                }
                break;
            }
            case 4: {
                const char* table = childTable();
                const auto id = existing(device, table);
                const auto list = parent(device, table);
                if (id && list) {
                    device.write(std::string("UPDATE \"") + table + R"(" SET "listID" = )" + *list +
                                 R"( WHERE "id" = )" + literal(*id));
                }
                break;
            }
            case 5:
                device.send();
                break;
            case 6:
                if (!device.cloudEngine()->state()->pendingRecordZoneChanges().empty()) {
                    const auto engine = device.cloudEngine();
                    heldBack_.push_back({index, tessmoor::sendPendingRecordZoneChanges(
                                                    *engine->parentSyncEngine(), {},
                                                    ck::DatabaseScope::privateDatabase)});
                }
                break;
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
                    deliver(device, stillStanding(snapshots_[pick(snapshots_.size())]));
                }
                break;
            case 11:
                // The send's first batch goes, its result arrives, and the engine stops
                // before it sends the rest; now and then several times in a row.
                if (!device.cloudEngine()->state()->pendingRecordZoneChanges().empty()) {
                    tessmoor::processPendingRecordZoneChanges(
                        *device.cloudEngine()->parentSyncEngine(), {},
                        ck::DatabaseScope::privateDatabase);
                }
                [[fallthrough]];
            case 12:
                for (int time = pick(3) == 0 ? 2 : 1; time > 0; --time) restart(index);
                break;
        }
    }

    // The lists of this run that are not left out, each with the title of its last edit:
    // modification times come from a counter, so the last edit made is the latest, and it
    // wins wherever the list is.
    std::vector<std::string> undeletedLists() const {
        std::vector<std::string> rows;
        for (const auto& [id, text] : lastListTitles_) {
            if (!leftOutLists_.contains(id)) rows.push_back("lists|" + id + "|" + quoted(text));
        }
        std::sort(rows.begin(), rows.end());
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
    };

    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    }
    std::string title() { return kTitles[pick(kTitles.size())]; }
    const char* childTable() { return kChildTables[pick(std::size(kChildTables))]; }
    std::string newID(const char* kind) { return prefix_ + kind + std::to_string(next_++); }
    // `device` writes `text` as the title of list `id`. A title other than the device's server
    // copy holds is sent with the time of the write, even one the row holds already; the
    // copy's own title is sent with the copy's time, as no edit of the device's.
    void noteListTitle(const Device& device, const std::string& id, const std::string& text) {
        if (copyTitle(device, id) != text) {
            lastListTitles_[quoted(id)] = text;
        } else if (device.texts(R"(SELECT "title" FROM "lists" WHERE "id" = )" + literal(id)) !=
                   std::vector<std::string>{text}) {
            leftOutLists_.insert(quoted(id));
        }
    }

    // The title in the server copy that `device` keeps of list `id`, none without one.
    static std::optional<std::string> copyTitle(const Device& device, const std::string& id) {
        const auto metadata = device.database->writeWithoutTransaction([&](db::Database& db) {
            sql::Select select(tessmoor::SyncMetadata::tableDescription());
            select.where(
                sql::QueryFragment(R"("recordType" = 'lists' AND "recordPrimaryKey" = )").bind(id));
            return tessmoor::fetchOneTableRow<tessmoor::SyncMetadata>(db, std::move(select));
        });
        const auto& copy = metadata ? metadata->_lastKnownServerRecordAllFields : nullptr;
        const ck::RecordValue* value = copy ? copy->encryptedValue("title") : nullptr;
        const std::string* text = value ? value->asString() : nullptr;
        if (!text) return std::nullopt;
        return *text;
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

    // The engine stops before the results it still waits for arrive: they never do.
    void restart(std::size_t index) {
        std::erase_if(heldBack_, [&](const HeldBack& held) { return held.device == index; });
        cloud_.restart(index, pick(2) == 0);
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

    // What of `contents` the server still stands by: old versions of the records it still
    // holds, deletions of records it still lacks. A record that an old fetch brings after its
    // deletion was confirmed would come back: nothing remembers the deletion then.
    ck::SyncEngineEvent::FetchedRecordZoneChanges stillStanding(
        const ck::SyncEngineEvent::FetchedRecordZoneChanges& contents) {
        ck::SyncEngineEvent::FetchedRecordZoneChanges standing;
        cloud_.devices().front().cloudEngine()->mockDatabase()->withState(
            [&](const tessmoor::MockCloudDatabase::State& state) {
                for (const auto& record : contents.modifications) {
                    if (state.storedRecord(record->recordID()))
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
    int next_ = 0;
    std::vector<HeldBack> heldBack_;
    std::vector<ck::SyncEngineEvent::FetchedRecordZoneChanges> snapshots_;
    // By quoted id.
    std::map<std::string, std::string> lastListTitles_;
    // Lists whose last title nothing can tell, for good: deleted ones, as an edit elsewhere
    // that a deletion meets may or may not bring a list back, and those set back to the title
    // of the device's server copy, which the device sends with the copy's time, as the value
    // the server had rather than an edit of its own.
    std::set<std::string> leftOutLists_;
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

    foundation::IssueCollector issues;

private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_ =
        std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000'000);
    std::unique_ptr<foundation::DependencyScope> scope_;
};

// Whatever two or three devices do and in whatever order the cloud's answers arrive, once
// they settle they hold the same rows as each other and as the server, and nothing is left
// to send or to fetch again. Each run has a seed of its own, printed when it fails.
TEST_P(Convergence, DevicesThatSettleAgree) {
    std::uint64_t seed = std::random_device{}();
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
        SCOPED_TRACE("run " + std::to_string(run) + "; TESSMOOR_SYNC_SEED=" +
                     std::to_string(seed + static_cast<std::uint64_t>(groupStart)) +
                     " repeats it as run " + std::to_string(run - groupStart));
        if (run == groupStart) {
            cloud.reset();
            cloud = std::make_unique<Cloud>("converge-" + std::to_string(run),
                                            2 + (seed + static_cast<std::uint64_t>(run)) % 2);
        }
        RandomRun random(*cloud, seed + static_cast<std::uint64_t>(run), run);
        for (int step = 0; step < 30; ++step) random.step();
        random.receiveAll();
        cloud->quiesce();
        const auto server = cloud->serverRows();
        // Every list no device deleted is on the server with its last title.
        ASSERT_EQ(onlyIn(random.undeletedLists(), server), std::vector<std::string>{});
        const auto& devices = cloud->devices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE("device " + std::to_string(i));
            const auto rows = devices[i].rows();
            ASSERT_EQ(onlyIn(rows, server), std::vector<std::string>{});
            ASSERT_EQ(onlyIn(server, rows), std::vector<std::string>{});
            ASSERT_EQ(devices[i].orphans(), std::vector<std::string>{});
            ASSERT_TRUE(devices[i].settled());
        }
        ASSERT_EQ(issues.messages(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Convergence, ::testing::Range(0, kShards));

}  // namespace
