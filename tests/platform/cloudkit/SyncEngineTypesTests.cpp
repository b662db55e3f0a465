/*
 * Exercises the value types around the sync engine: send and fetch scopes and what they admit,
 * batches built from pending record-zone changes through a record provider, the event and
 * account-change variants with their kinds and descriptions, and the serialized engine state kept
 * as JSON text. The scope tests check containment by zone and by record ID, and that equality and
 * hashing ignore the order in which zone IDs were given. The batch tests use recording providers
 * to show which record IDs are asked for and in what order. The state tests pin that the text is
 * kept verbatim and that malformed or too deeply nested JSON raises
 * StateSerializationDecodingError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/AccountChangeType.h"
#include "platform/cloudkit/RecordZoneChangeBatch.h"
#include "platform/cloudkit/SendChangesContext.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/cloudkit/SyncEngineStateSerialization.h"

using namespace ck;

namespace {

using SendScope = SendChangesOptions::Scope;
using FetchScope = FetchChangesOptions::Scope;

const RecordZoneID kZoneA("a");
const RecordZoneID kZoneB("b");
// Same zone name as kZoneA with a different second component, so zone matching must compare both
// parts, not the name alone.
const RecordZoneID kZoneAOfOther("a", "other");
const RecordID kInA("1:items", kZoneA);
const RecordID kAlsoInA("2:items", kZoneA);
// Same record name as kInA but in another zone, so record matching must include the zone.
const RecordID kInB("1:items", kZoneB);
const RecordID kInAOfOther("1:items", kZoneAOfOther);

TEST(SendChangesOptions, ScopeContainment) {
    const struct {
        const char* name;
        SendScope scope;
        std::vector<RecordID> admitted;
        std::vector<RecordID> refused;
    } cases[] = {
        {"all", SendScope::all(), {kInA, kAlsoInA, kInB, kInAOfOther}, {}},
        {"zone IDs", SendScope::forZoneIDs({kZoneA}), {kInA, kAlsoInA}, {kInB, kInAOfOther}},
        {"no zone IDs", SendScope::forZoneIDs({}), {}, {kInA, kInB}},
        {"all excluding", SendScope::allExcluding({kZoneA}), {kInB, kInAOfOther}, {kInA, kAlsoInA}},
        {"all excluding nothing", SendScope::allExcluding({}), {kInA, kInB}, {}},
        {"record IDs",
         SendScope::forRecordIDs({kInA, kInB}),
         {kInA, kInB},
         {kAlsoInA, kInAOfOther}},
    };
    // Each admitted ID must be contained both directly and as a save or a delete pending change of
    // it, and each refused ID in none of these forms. An empty forZoneIDs admits nothing, while an
    // empty allExcluding admits everything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& id : c.admitted) {
            EXPECT_TRUE(c.scope.contains(id)) << id.debugDescription();
            EXPECT_TRUE(c.scope.contains(PendingRecordZoneChange::saveRecord(id)));
            EXPECT_TRUE(c.scope.contains(PendingRecordZoneChange::deleteRecord(id)));
        }
        for (const auto& id : c.refused) {
            EXPECT_FALSE(c.scope.contains(id)) << id.debugDescription();
            EXPECT_FALSE(c.scope.contains(PendingRecordZoneChange::saveRecord(id)));
            EXPECT_FALSE(c.scope.contains(PendingRecordZoneChange::deleteRecord(id)));
        }
    }
}

TEST(FetchChangesOptions, ScopeContainment) {
    // Fetch scopes contain zones. kZoneAOfOther is a different zone from kZoneA, so
    // forZoneIDs({kZoneA}) refuses it.
    EXPECT_TRUE(FetchScope::all().contains(kZoneAOfOther));
    EXPECT_TRUE(FetchScope::forZoneIDs({kZoneA}).contains(kZoneA));
    EXPECT_FALSE(FetchScope::forZoneIDs({kZoneA}).contains(kZoneAOfOther));
    EXPECT_FALSE(FetchScope::allExcluding({kZoneA}).contains(kZoneA));
    EXPECT_TRUE(FetchScope::allExcluding({kZoneA}).contains(kZoneB));
}

TEST(SyncEngineOptions, ScopesKeepTheGivenOrderButCompareAsSets) {
    const auto ab = SendScope::forZoneIDs({kZoneA, kZoneB});
    const auto ba = SendScope::forZoneIDs({kZoneB, kZoneA});
    // zoneIDs() reports the zones in the order given, yet equality and std::hash treat the list as
    // a set, so ab and ba are equal and hash alike.
    EXPECT_EQ(ab.zoneIDs().elements(), (std::vector<RecordZoneID>{kZoneA, kZoneB}));
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(std::hash<SendScope>{}(ab), std::hash<SendScope>{}(ba));
    // A zone list used for inclusion never equals the same list used for exclusion, and a subset
    // of zones is a different scope.
    EXPECT_NE(ab, SendScope::allExcluding({kZoneA, kZoneB}));
    EXPECT_NE(ab, SendScope::forZoneIDs({kZoneA}));
    // A default-constructed SendChangesOptions has the all scope.
    EXPECT_EQ(SendChangesOptions{}, SendChangesOptions{SendScope::all()});
    EXPECT_NE(SendChangesOptions{}, SendChangesOptions{SendScope::forRecordIDs({kInA})});

    const auto fetchAB = FetchScope::allExcluding({kZoneA, kZoneB});
    const auto fetchBA = FetchScope::allExcluding({kZoneB, kZoneA});
    EXPECT_EQ(fetchAB, fetchBA);
    EXPECT_EQ(std::hash<FetchScope>{}(fetchAB), std::hash<FetchScope>{}(fetchBA));
    EXPECT_NE(fetchAB, FetchScope::forZoneIDs({kZoneA, kZoneB}));
}

TEST(RecordZoneChangeBatch, SkipsSavesWithoutARecordAndKeepsDeletions) {
    const RecordID saved("1:items", kZoneA);
    const RecordID missing("2:items", kZoneA);
    const RecordID deleted("3:items", kZoneA);
    const RecordID alsoSaved("1:lists", kZoneB);
    std::map<RecordID, std::shared_ptr<Record>> stored{
        {saved, Record::make("items", saved)},
        {alsoSaved, Record::make("lists", alsoSaved)},
    };
    std::vector<RecordID> asked;
    // Records each ID asked for and returns the stored record or nullptr, so the test can see
    // which pending changes the batch looks up.
    const auto provider = [&](const RecordID& id) -> std::shared_ptr<Record> {
        asked.push_back(id);
        const auto it = stored.find(id);
        return it == stored.end() ? nullptr : it->second;
    };

    const auto batch =
        RecordZoneChangeBatch::make(std::vector{PendingRecordZoneChange::deleteRecord(deleted),
                                                PendingRecordZoneChange::saveRecord(saved),
                                                PendingRecordZoneChange::saveRecord(missing),
                                                PendingRecordZoneChange::saveRecord(alsoSaved)},
                                    provider);
    ASSERT_TRUE(batch);
    // Only saves are looked up, in the order they were given; the deletion of 'deleted' never
    // reaches the provider.
    EXPECT_EQ(asked, (std::vector<RecordID>{saved, missing, alsoSaved}));
    // The save of 'missing' got nullptr and is dropped, leaving two records.
    ASSERT_EQ(batch->recordsToSave.size(), 2u);
    EXPECT_EQ(batch->recordsToSave[0], stored[saved]);  // the provided objects themselves
    EXPECT_EQ(batch->recordsToSave[1], stored[alsoSaved]);
    EXPECT_EQ(batch->recordIDsToDelete, std::vector<RecordID>{deleted});
    // A batch made this way is not atomic by zone.
    EXPECT_FALSE(batch->atomicByZone);
}

TEST(RecordZoneChangeBatch, IsAbsentWhenNothingWouldBeSent) {
    const auto nothing = [](const RecordID&) -> std::shared_ptr<Record> { return nullptr; };
    // make gives no batch for an empty change list, or when every save got no record and there are
    // no deletions.
    EXPECT_FALSE(RecordZoneChangeBatch::make({}, nothing));
    EXPECT_FALSE(RecordZoneChangeBatch::make(std::vector{PendingRecordZoneChange::saveRecord(kInA)},
                                             nothing));
    // A deletion needs no record, so a deletion on its own still yields a batch.
    const auto deletionOnly = RecordZoneChangeBatch::make(
        std::vector{PendingRecordZoneChange::deleteRecord(kInA)}, nothing);
    ASSERT_TRUE(deletionOnly);
    EXPECT_EQ(deletionOnly->recordIDsToDelete, std::vector<RecordID>{kInA});
}

TEST(RecordZoneChangeBatch, BuildAlwaysGivesABatchAndStopsAtItsLimit) {
    const auto nothing = [](const RecordID&) -> std::shared_ptr<Record> { return nullptr; };
    // build, unlike make, returns a batch even when nothing is in it.
    const auto empty = RecordZoneChangeBatch::build(
        std::vector{PendingRecordZoneChange::saveRecord(kInA)}, nothing);
    EXPECT_EQ(empty.size(), 0u);

    std::vector<RecordID> asked;
    const auto provider = [&](const RecordID& id) -> std::shared_ptr<Record> {
        asked.push_back(id);
        return id.recordName() == "none" ? nullptr : Record::make("items", id);
    };
    const RecordID a("a", kZoneA), none("none", kZoneA), b("b", kZoneA), c("c", kZoneA);
    // With limit 2, the save of a counts one, the save of none gets nullptr, and the deletion of b
    // counts two; the limit then stops the batch before c is asked for.
    const auto batch = RecordZoneChangeBatch::build(
        std::vector{
            PendingRecordZoneChange::saveRecord(a), PendingRecordZoneChange::saveRecord(none),
            PendingRecordZoneChange::deleteRecord(b), PendingRecordZoneChange::saveRecord(c)},
        provider, 2);
    // A save without a record does not count towards the limit; nothing after it is asked.
    EXPECT_EQ(asked, (std::vector<RecordID>{a, none}));
    // size() counts saves and deletions together: here one record plus one deletion.
    EXPECT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch.recordIDsToDelete, std::vector<RecordID>{b});
}

TEST(SyncEngineEvent, DescriptionIsTheCaseNameAlone) {
    // Any valid JSON text will do for the state update payload.
    const auto state = SyncEngineStateSerialization::fromJSONText(R"({"k":1})");
    const SendChangesContext context{SyncReason::manual, {}};
    const struct {
        SyncEngineEvent event;
        SyncEngineEvent::Kind kind;
        const char* description;
    } cases[] = {
        {SyncEngineEvent::StateUpdate{state}, SyncEngineEvent::Kind::stateUpdate, "stateUpdate"},
        {SyncEngineEvent::AccountChange{AccountChangeType::signOut(kInA)},
         SyncEngineEvent::Kind::accountChange, "accountChange"},
        {SyncEngineEvent::FetchedDatabaseChanges{{kZoneA}, {}},
         SyncEngineEvent::Kind::fetchedDatabaseChanges, "fetchedDatabaseChanges"},
        {SyncEngineEvent::FetchedRecordZoneChanges{},
         SyncEngineEvent::Kind::fetchedRecordZoneChanges, "fetchedRecordZoneChanges"},
        {SyncEngineEvent::SentDatabaseChanges{}, SyncEngineEvent::Kind::sentDatabaseChanges,
         "sentDatabaseChanges"},
        {SyncEngineEvent::SentRecordZoneChanges{}, SyncEngineEvent::Kind::sentRecordZoneChanges,
         "sentRecordZoneChanges"},
        {SyncEngineEvent::WillFetchRecordZoneChanges{kZoneA},
         SyncEngineEvent::Kind::willFetchRecordZoneChanges, "willFetchRecordZoneChanges"},
        {SyncEngineEvent::DidFetchRecordZoneChanges{kZoneA, CKError(CKErrorCode::zoneBusy)},
         SyncEngineEvent::Kind::didFetchRecordZoneChanges, "didFetchRecordZoneChanges"},
        {SyncEngineEvent::WillSendChanges{context}, SyncEngineEvent::Kind::willSendChanges,
         "willSendChanges"},
        {SyncEngineEvent::DidSendChanges{context}, SyncEngineEvent::Kind::didSendChanges,
         "didSendChanges"},
        {SyncEngineEvent::WillFetchChanges{}, SyncEngineEvent::Kind::willFetchChanges,
         "willFetchChanges"},
        {SyncEngineEvent::DidFetchChanges{}, SyncEngineEvent::Kind::didFetchChanges,
         "didFetchChanges"},
    };
    // The table lists the alternatives in the order the Kind enumerators are declared, so the
    // running index must match each kind's numeric value.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.event.kind(), c.kind);
        EXPECT_EQ(static_cast<int>(c.kind), index++);  // declaration order
        // description() is the bare case name, with nothing from the payload added.
        EXPECT_EQ(c.event.description(), c.description);
    }
    // Whatever the change type, an account change describes itself the same way.
    EXPECT_EQ(SyncEngineEvent(SyncEngineEvent::AccountChange{AccountChangeType::signIn(kInA)})
                  .description(),
              "accountChange");
}

TEST(SyncEngineEvent, CopiesShareRecordsAndKeepReportedOrder) {
    const auto first = Record::make("items", kInA);
    const auto second = Record::make("items", kAlsoInA);
    // savedRecords is given out of creation order, and failed deletes are inserted kInB before
    // kInA. The checks below therefore show that order comes from how changes were reported, not
    // from sorting.
    SyncEngineEvent::SentRecordZoneChanges sent;
    sent.savedRecords = {second, first};
    sent.failedRecordDeletes.insertOrAssign(kInB, CKError(CKErrorCode::referenceViolation));
    sent.failedRecordDeletes.insertOrAssign(kInA, CKError(CKErrorCode::batchRequestFailed));
    const SyncEngineEvent event(sent);
    // The copy must still hold the same Record objects; comparing vectors of shared_ptr compares
    // the pointers.
    const SyncEngineEvent copy = event;

    const auto* payload = copy.get<SyncEngineEvent::SentRecordZoneChanges>();
    ASSERT_NE(payload, nullptr);
    // get<T> gives nullptr for any alternative the event does not hold.
    EXPECT_EQ(copy.get<SyncEngineEvent::SentDatabaseChanges>(), nullptr);
    EXPECT_EQ(payload->savedRecords, (std::vector<std::shared_ptr<Record>>{second, first}));
    EXPECT_EQ(payload->failedRecordDeletes.keys(), (std::vector<RecordID>{kInB, kInA}));
}

TEST(AccountChangeType, CarriesTheUsersConcerned) {
    const RecordID previous("_previous", RecordZoneID("_defaultZone"));
    const RecordID current("_current", RecordZoneID("_defaultZone"));
    // switchAccounts carries both users, while signIn has no previous user and signOut no current
    // one.
    const auto switched = AccountChangeType::switchAccounts(previous, current);
    EXPECT_EQ(switched.kind(), AccountChangeType::Kind::switchAccounts);
    EXPECT_EQ(switched.previousUser(), previous);
    EXPECT_EQ(switched.currentUser(), current);
    EXPECT_EQ(switched.description(), "switchAccounts");
    EXPECT_FALSE(AccountChangeType::signIn(current).previousUser());
    EXPECT_FALSE(AccountChangeType::signOut(previous).currentUser());
    EXPECT_EQ(AccountChangeType::signOut(previous).description(), "signOut");
    // Equality takes the user into account, not only the kind.
    EXPECT_NE(AccountChangeType::signIn(current), AccountChangeType::signIn(previous));
}

TEST(SyncEngineStateSerialization, KeepsItsTextAndRefusesNonJSON) {
    // The leading and trailing spaces and the key order are part of the text, so any reformatting
    // would make jsonText() differ from it.
    const std::string text = R"( { "b": [1, 2.5], "a": null } )";
    const auto state = SyncEngineStateSerialization::fromJSONText(text);
    EXPECT_EQ(state.jsonText(), text);  // stored as it came
    // Decoding what jsonText() returned gives back an equal state.
    const auto again = SyncEngineStateSerialization::fromJSONText(state.jsonText());
    EXPECT_EQ(again.jsonText(), state.jsonText());
    EXPECT_EQ(again, state);
    // States with different text compare unequal, even though both hold an "a": null member.
    EXPECT_NE(state, SyncEngineStateSerialization::fromJSONText(R"({"a":null})"));

    // Empty text, an unclosed object, non-JSON, and a valid value followed by extra text must all
    // be refused.
    for (const char* text : {"", "{", "not json", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SyncEngineStateSerialization::fromJSONText(text),
                     StateSerializationDecodingError);
    }
}

// A stored state is outside input: one nested deep enough must give the decoding error, not
// exhaust the stack of whoever reads it.
TEST(SyncEngineStateSerialization, RefusesTextNestedPastSixtyFourLevels) {
    // Builds depth opening characters followed by as many closing ones; for example, depth 2 gives
    // "[[]]".
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // Sixty-four levels is the deepest accepted, for arrays and objects alike.
    EXPECT_NO_THROW(SyncEngineStateSerialization::fromJSONText(nested(64, '[', ']')));
    std::string objects = "1";
    // Each pass wraps the text in one more object, so after 64 passes "1" sits 64 objects deep;
    // the extra wrap below makes 65.
    for (int i = 0; i < 64; ++i) objects = "{\"k\":" + objects + "}";
    EXPECT_NO_THROW(SyncEngineStateSerialization::fromJSONText(objects));

    // The refused texts are 65 levels of arrays, 65 levels of objects, 100000 balanced levels, and
    // 100000 opening brackets that are never closed.
    for (const auto& text : {nested(65, '[', ']'), "{\"k\":" + objects + "}",
                             nested(100000, '[', ']'), std::string(100000, '[')}) {
        // Only the first 80 characters go into the trace, which keeps the huge texts out of
        // failure messages.
        SCOPED_TRACE(text.substr(0, 80));
        // try/catch is used rather than EXPECT_THROW so the error's reason can be checked; any
        // other exception type escapes and fails the test.
        try {
            SyncEngineStateSerialization::fromJSONText(text);
            ADD_FAILURE() << "no error";
        } catch (const StateSerializationDecodingError& error) {
            EXPECT_FALSE(error.reason.empty());
        }
    }
}

}  // namespace
