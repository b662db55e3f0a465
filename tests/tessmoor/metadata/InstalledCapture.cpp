/*
 * Builds a test fixture: a directory holding the user database and its metadatabase, with the
 * schema created and the metadatabase attached on the pool's writer. The pool is then wrapped in a
 * UserDatabase, the capture is installed through it, and the recording target is started. appWrite
 * writes straight on the pool and engineWrite goes through the UserDatabase, each optionally with
 * a zone bound for the statement. Reads run on the writer because only it has the metadatabase
 * attached.
 */
#include "tests/tessmoor/metadata/InstalledCapture.h"

#include "platform/db/DatabaseValue.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SynchronizingContext.h"

namespace metadatatest {
namespace {

// Children cascade from parents and grandchildren from children; privateNotes may have a NULL
// parent and declares no delete action.
constexpr const char* kSchema = R"sql(
CREATE TABLE "parents" ("id" TEXT PRIMARY KEY NOT NULL, "title" TEXT);
CREATE TABLE "children" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "parentID" TEXT NOT NULL REFERENCES "parents"("id") ON DELETE CASCADE,
  "title" TEXT);
CREATE TABLE "grandchildren" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "childID" TEXT NOT NULL REFERENCES "children"("id") ON DELETE CASCADE);
CREATE TABLE "lockEvents" ("id" TEXT PRIMARY KEY NOT NULL, "state" TEXT);
CREATE TABLE "privateNotes" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "parentID" TEXT REFERENCES "parents"("id"),
  "body" TEXT);
)sql";

// Builds a key from `column` to `parentTable`'s "id", with `onDelete` as given, noAction in the
// action slot before it and the final flag false.
tessmoor::ForeignKey parentKey(std::string parentTable, std::string column,
                               tessmoor::ForeignKeyAction onDelete) {
    return {std::move(parentTable),
            std::move(column),
            "id",
            tessmoor::ForeignKeyAction::noAction,
            onDelete,
            false};
}

}  // namespace

InstalledCapture::InstalledCapture(const std::filesystem::path& directory,
                                   const tessmoor::CaptureConfiguration& configuration,
                                   std::string_view extraSchema)
    : target(std::make_shared<RecordingTarget>(configuration.defaultZone)) {
    std::filesystem::create_directories(directory);
    metadatabase = tessmoor::openMetadatabase((directory / ".User.metadata.sqlite").string(),
                                              foundation::Logger::disabled());
    pool = std::make_shared<db::DatabasePool>((directory / "User.db").string());
    // Runs outside a transaction because SQLite refuses ATTACH inside one; the metadatabase path
    // is bound as a parameter.
    pool->writeWithoutTransaction([&](db::Database& db) {
        db.execute(kSchema);
        db.execute(extraSchema);
        db.execute("ATTACH DATABASE ? AS \"tessmoor_icloud\"",
                   {db::DatabaseValue(metadatabase->path())});
    });
    // Wrapped only after the schema and attachment exist, so the capture installed next can see
    // the tables and the metadatabase.
    userDatabase.emplace(pool);
    userDatabase->write(
        [&](db::Database& db) { tessmoor::installCapture(db, configuration, target); });
    // Started last, once the capture is installed and the target can receive what it records.
    target->start();
}

tessmoor::CaptureConfiguration InstalledCapture::configuration() {
    using tessmoor::ForeignKeyAction;
    // Mirrors kSchema. Parents have no parent key, and children and grandchildren cascade.
    // privateNotes has a noAction key and is the only private table.
    return {
        .tables = {{"parents", "id", std::nullopt},
                   {"children", "id", parentKey("parents", "parentID", ForeignKeyAction::cascade)},
                   {"grandchildren", "id",
                    parentKey("children", "childID", ForeignKeyAction::cascade)},
                   {"lockEvents", "id", std::nullopt},
                   {"privateNotes", "id",
                    parentKey("parents", "parentID", ForeignKeyAction::noAction)}},
        .defaultZone = kDefaultZone,
        .privateTableNames = {"privateNotes"}};
}

void InstalledCapture::appWrite(std::string_view sql, std::optional<ck::RecordZoneID> zone) {
    pool->write([&](db::Database& db) {
        // Lives until the lambda returns, so the zone stays bound for this statement only; nullopt
        // binds none.
        tessmoor::ActiveZoneBinding binding(zone);
        db.execute(sql);
    });
}

void InstalledCapture::engineWrite(std::string_view sql, std::optional<ck::RecordZoneID> zone) {
    userDatabase->write([&](db::Database& db) {
        tessmoor::ActiveZoneBinding binding(zone);
        db.execute(sql);
    });
}

schematest::Rows InstalledCapture::rows(std::string_view sql) {
    return pool->write([&](db::Database& db) { return schematest::fetchRows(db, sql); });
}

schematest::Rows InstalledCapture::metadata() {
    return rows(
        "SELECT \"recordName\", \"zoneName\", \"ownerName\", \"parentRecordName\", \"_isDeleted\" "
        "FROM \"tessmoor_icloud_metadata\" ORDER BY \"recordName\"");
}

std::vector<ck::PendingRecordZoneChange> InstalledCapture::pending() {
    // Private changes come first, then the shared ones are appended.
    auto changes = target->privatePending();
    const auto shared = target->sharedPending();
    changes.insert(changes.end(), shared.begin(), shared.end());
    return changes;
}

}  // namespace metadatatest
