#pragma once
// Fakes the web host's file and page tests share: scripted file dialogs, a
// web view that keeps the scripts it is asked to evaluate, a model with
// nothing in it, the parts of a state a model's ledger would name as touched
// (every part, or those that differ between two states), a page's state as
// the host's pushes and answers leave it, and a way to run one answer task
// to its end.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/browser_opener.h"
#include "app/model/state_ledger.h"
#include "app/web/file_panels.h"
#include "app/web/native_web_host.h"
#include "tests/support/test_support.h"

namespace webfakes {

// Notes every address it is asked to open, and always starts.
class RecordingBrowser : public orvello::BrowserOpener {
public:
    bool open(const std::string& address) override {
        opened.push_back(address);
        return true;
    }
    std::vector<std::string> opened;
};

// Answers every dialog with `choice` (nothing: dismissed) and notes what was
// asked: "save json <name>", "save movie <name>", "open json", "open movie".
class ScriptedPanels : public orvello::FilePanels {
public:
    brindle::Task<std::optional<std::filesystem::path>> chooseSave(orvello::FileKind kind,
                                                                   std::string suggestedName) override {
        asked.push_back((kind == orvello::FileKind::json ? "save json " : "save movie ") + suggestedName);
        co_return choice;
    }
    brindle::Task<std::optional<std::filesystem::path>> chooseOpen(orvello::FileKind kind) override {
        asked.push_back(kind == orvello::FileKind::json ? "open json" : "open movie");
        co_return choice;
    }
    std::optional<std::filesystem::path> choice;
    std::vector<std::string> asked;
};

// Whether the list `list` holds records a change may name one by one: each
// an object with its own text id. Gives their ids in order.
inline std::optional<std::vector<std::string>> recordIds(const brindle::Json* list) {
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& record : *list) {
        auto id = brindle::json::text(record, "id");
        if (!record.is_object() || !id || !seen.insert(*id).second) return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

// The parts of the state a model's ledger names as touched when it names
// every part, in their smallest pieces: each member, but "devices" and
// "cameras" record by record (whole while a list holds records that are not
// each an object with its own text id), and "sentCommands" entry by entry
// (whole while it is no object); with the members, records and entries of
// the states seen before (those gone). And "floorPlan", every time.
class EveryPart {
public:
    // Notes the parts of a state made whole (by snapshot()): they are named
    // from then on.
    void see(const brindle::Json& state) const {
        if (!state.is_object()) return;
        for (const auto& [key, value] : state.items()) {
            members_.insert(key);
            if (key == "sentCommands" && value.is_object())
                for (const auto& [id, entry] : value.items()) entries_.insert(id);
            if ((key == "devices" || key == "cameras") && value.is_array())
                for (const auto& record : value)
                    if (auto id = brindle::json::text(record, "id")) records_.insert(*id);
        }
    }
    orvello::StateTouches of(const brindle::Json& state) {
        orvello::StateTouches touches;
        touches.version = ++version_;
        see(state);
        for (const auto& key : members_) {
            const brindle::Json* value = state.is_object() ? brindle::json::member(state, key) : nullptr;
            if (key == "devices" || key == "cameras") {
                auto ids = recordIds(value);
                if (!ids || !recordIds(lastLists_.contains(key) ? &lastLists_[key] : nullptr)) {
                    touches.members.insert(key);
                } else {
                    records_.insert(ids->begin(), ids->end());
                }
                lastLists_[key] = value ? *value : brindle::Json();
            } else if (key != "sentCommands" || !value || !value->is_object() || !lastEntriesWereObject_) {
                touches.members.insert(key);
            }
            if (key == "sentCommands") lastEntriesWereObject_ = value && value->is_object();
        }
        touches.records = records_;
        touches.entries = entries_;
        touches.members.insert("floorPlan");
        return touches;
    }
    std::uint64_t version() const { return version_; }

private:
    std::uint64_t version_ = 0;
    mutable std::set<std::string> members_;
    mutable std::set<std::string> records_;
    mutable std::set<std::string> entries_;
    std::map<std::string, brindle::Json> lastLists_;
    bool lastEntriesWereObject_ = false;
};

// The parts a model's ledger names as touched between the states `before`
// and `after`, at the least: each member that differs, but "devices" and
// "cameras" record by record while both hold the same records in the same
// places (each an object with its own text id), and "sentCommands" entry by
// entry while it is an object in both.
inline orvello::StateTouches touchesBetween(const brindle::Json& before, const brindle::Json& after) {
    orvello::StateTouches touches;
    auto member = [](const brindle::Json& state, const std::string& key) {
        return state.is_object() ? brindle::json::member(state, key) : nullptr;
    };
    std::set<std::string> keys;
    for (const auto* state : {&before, &after})
        if (state->is_object())
            for (const auto& [key, value] : state->items()) keys.insert(key);
    for (const auto& key : keys) {
        const brindle::Json* old = member(before, key);
        const brindle::Json* now = member(after, key);
        if (old && now && *old == *now) continue;
        if (key == "devices" || key == "cameras") {
            auto oldIds = recordIds(old);
            if (oldIds && oldIds == recordIds(now)) {
                for (std::size_t place = 0; place < now->size(); ++place)
                    if ((*old)[place] != (*now)[place]) touches.records.insert((*oldIds)[place]);
                continue;
            }
        }
        if (key == "sentCommands" && old && now && old->is_object() && now->is_object()) {
            for (const auto& [id, entry] : now->items())
                if (!old->contains(id) || (*old)[id] != entry) touches.entries.insert(id);
            for (const auto& [id, entry] : old->items())
                if (!now->contains(id)) touches.entries.insert(id);
            continue;
        }
        touches.members.insert(key);
    }
    return touches;
}

// A host's model whose state is a document, its parts read from it
// (HostModel's standard), its ledger naming every part (EveryPart).
class DocumentPages : public orvello::HostModel {
public:
    explicit DocumentPages(brindle::Json state = brindle::Json::object()) : state(std::move(state)) {}
    brindle::Json snapshot() const override {
        parts.see(state);
        return state;
    }
    brindle::Json home() const override { return brindle::Json::object(); }
    brindle::Json floorPlan() const override { return brindle::Json::object(); }
    brindle::Task<brindle::Json> handle(std::string, brindle::Json) override { co_return brindle::Json::object(); }
    void restoreHome(const brindle::Json&) override {}
    std::optional<orvello::StateTouches> touchedSince(std::uint64_t) override { return parts.of(state); }
    std::uint64_t stateVersion() const override { return parts.version(); }
    brindle::Json state;
    EveryPart parts;
};

// A host's model with nothing in it, answering every action with {}.
class EmptyPages : public orvello::HostModel {
public:
    brindle::Json snapshot() const override { return brindle::Json::object(); }
    brindle::Json home() const override { return brindle::Json::object(); }
    brindle::Json floorPlan() const override { return brindle::Json::object(); }
    brindle::Task<brindle::Json> handle(std::string, brindle::Json) override { co_return brindle::Json::object(); }
    void restoreHome(const brindle::Json&) override {}
};

// A page of the application's own origin that keeps what it is given to run.
class ScriptView : public orvello::PageView {
public:
    void setAppearance(orvello::Appearance) override {}
    void installReplyBridge(orvello::WeakNativeReplies) override {}
    void installRoomBridge(orvello::WeakRoomMessages) override {}
    void watchPage(orvello::WeakPageEvents) override {}
    void setBootScript(const std::string&) override {}
    void load(const std::string&) override {}
    bool loading() const override { return false; }
    void stopLoading() override {}
    void evaluate(const std::string& script) override { evaluated.push_back(script); }
    std::string committedUri() const override { return "orvello://app/rooms/view.html"; }
    void showStopped(const std::string&, std::function<void()>) override {}
    void showPage() override {}
    std::vector<std::string> evaluated;
};

// The members a change (state_change.h) makes of `object`, as
// web/src/state/store.ts makes them: "set" assigned, "drop" deleted, the
// entries of "entries" assigned and deleted in their object. Nothing when
// the change does not fit (entries of a member that is no object).
inline std::optional<brindle::Json> changedMembers(brindle::Json object, const brindle::Json& change) {
    if (const auto* set = brindle::json::object(change, "set"))
        for (const auto& [key, value] : set->items()) object[key] = value;
    if (const auto* drop = brindle::json::array(change, "drop"))
        for (const auto& key : *drop)
            if (key.is_string()) object.erase(key.get<std::string>());
    if (const auto* entries = brindle::json::object(change, "entries"))
        for (const auto& [key, changes] : entries->items()) {
            auto entryObject = object.find(key);
            if (entryObject == object.end() || !entryObject->is_object() || !changes.is_object()) return std::nullopt;
            if (const auto* set = brindle::json::object(changes, "set"))
                for (const auto& [id, entry] : set->items()) (*entryObject)[id] = entry;
            if (const auto* drop = brindle::json::array(changes, "drop"))
                for (const auto& id : *drop)
                    if (id.is_string()) entryObject->erase(id.get<std::string>());
        }
    return object;
}

// The lines a change's "lines" member (state_change.h) makes of `list`:
// the dropped ones left out, the changed ones in their places, each run of
// new ones after the line its "after" names. Nothing when it does not fit.
inline std::optional<brindle::Json> changedLines(const brindle::Json& list, const brindle::Json& change) {
    if (!list.is_array() || !change.is_object()) return std::nullopt;
    std::map<std::string, brindle::Json> kept;
    for (const auto& line : list)
        if (auto id = brindle::json::text(line, "id")) kept[*id] = line;
    if (const auto* drop = brindle::json::array(change, "drop"))
        for (const auto& id : *drop)
            if (!id.is_string() || kept.erase(id.get<std::string>()) == 0) return std::nullopt;
    if (const auto* set = brindle::json::array(change, "set"))
        for (const auto& line : *set) {
            auto id = brindle::json::text(line, "id");
            if (!id || !kept.contains(*id)) return std::nullopt;
            kept[*id] = line;
        }
    std::map<std::string, brindle::Json> runs;  // by the id they follow, "" at the start
    if (const auto* add = brindle::json::array(change, "add"))
        for (const auto& run : *add) {
            const auto* after = brindle::json::member(run, "after");
            const auto* lines = brindle::json::array(run, "lines");
            if (!after || !lines || !(after->is_null() || (after->is_string() && kept.contains(*after))))
                return std::nullopt;
            for (const auto& line : *lines) {
                auto id = brindle::json::text(line, "id");
                if (!id || kept.contains(*id)) return std::nullopt;
            }
            runs[after->is_null() ? "" : after->get<std::string>()] = *lines;
        }
    brindle::Json next = runs.contains("") ? runs[""] : brindle::Json::array();
    for (const auto& line : list) {
        auto id = brindle::json::text(line, "id");
        if (!id || !kept.contains(*id)) continue;
        next.push_back(kept[*id]);
        if (runs.contains(*id))
            for (const auto& added : runs[*id]) next.push_back(added);
    }
    return next;
}

// The document a change (state_change.h) makes of `document`, as
// web/src/state/store.ts makes it: its members (changedMembers), each record
// change of "records" laid on the record with its id, the lines of "lines".
// Nothing when the change does not fit (a list or an object the document
// lacks, an id it lacks).
inline std::optional<brindle::Json> changedDocument(brindle::Json document, const brindle::Json& change) {
    auto members = changedMembers(std::move(document), change);
    if (!members) return std::nullopt;
    document = std::move(*members);
    if (const auto* records = brindle::json::object(change, "records"))
        for (const auto& [key, changes] : records->items()) {
            auto list = document.find(key);
            if (list == document.end() || !list->is_array() || !changes.is_array()) return std::nullopt;
            for (const auto& recordChange : changes) {
                auto id = brindle::json::text(recordChange, "id");
                auto place = std::find_if(list->begin(), list->end(), [&](const brindle::Json& old) {
                    return id && brindle::json::text(old, "id") == id;
                });
                if (place == list->end() || !place->is_object()) return std::nullopt;
                auto record = changedMembers(*place, recordChange);
                if (!record) return std::nullopt;
                *place = std::move(*record);
            }
        }
    if (const auto* lines = brindle::json::object(change, "lines"))
        for (const auto& [key, changes] : lines->items()) {
            auto list = document.find(key);
            if (list == document.end()) return std::nullopt;
            auto next = changedLines(*list, changes);
            if (!next) return std::nullopt;
            *list = std::move(*next);
        }
    return document;
}

// The state a page of the store holds, fed as web/src/state/store.ts feeds
// it: the chain of pushes (a whole document, window.<object>?.update, starts
// it; a change, window.orvello?.change?., is laid only onto the push its
// "base" names), the newest answer, and `document`, the one of the two
// stamped later (the answer when they are stamped alike). A change that
// does not fit is not laid: the page asks for the whole state (`asked`).
struct PageState {
    brindle::Json document = brindle::Json::object();
    std::optional<brindle::Json> chain;
    std::int64_t chainStamp = -1;
    brindle::Json answer = brindle::Json::object();
    std::int64_t answerStamp = -1;
    int asked = 0;

    static std::int64_t stampOf(const brindle::Json& value, const char* key) {
        const auto* stamp = brindle::json::member(value, key);
        return stamp && stamp->is_number_unsigned() ? stamp->get<std::int64_t>() : -1;
    }
    static brindle::Json withoutStamp(brindle::Json value) {
        value.erase("stateStamp");
        return value;
    }
    void show() { document = chain && chainStamp > answerStamp ? *chain : answer; }

    // An answer that carries "home".
    void answered(const brindle::Json& value) {
        auto stamp = stampOf(value, "stateStamp");
        if (stamp < answerStamp) return;
        answer = withoutStamp(value);
        answerStamp = stamp;
        show();
    }
    void update(const brindle::Json& value) {
        auto stamp = stampOf(value, "stateStamp");
        if (stamp < 0) return answered(value);
        if (chain && stamp <= chainStamp) return;
        chain = withoutStamp(value);
        chainStamp = stamp;
        show();
    }
    void change(const brindle::Json& value) {
        auto base = stampOf(value, "base");
        auto stamp = stampOf(value, "stamp");
        if (base < 0 || stamp <= base || (chain && stamp <= chainStamp)) return;
        std::optional<brindle::Json> next;
        if (chain && chainStamp == base) next = changedDocument(*chain, value);
        if (!next) {
            ++asked;
            return;
        }
        chain = std::move(next);
        chainStamp = stamp;
        show();
    }

    // Takes one of the host's scripts; whether it was a push (whole or a
    // change) of a page of the store.
    bool take(const std::string& script) {
        static const std::string kWhole = "window.orvello?.update(";
        static const std::string kRoomWhole = "window.orvelloRoom?.update(";
        static const std::string kChange = "window.orvello?.change?.(";
        for (const auto& prefix : {kWhole, kRoomWhole, kChange}) {
            if (script.rfind(prefix, 0) != 0) continue;
            auto value = brindle::Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
            if (prefix == kChange)
                change(value);
            else
                update(value);
            return true;
        }
        return false;
    }
};

// Runs `task` on `io` until nothing is left to do and gives its answer, or
// its error's sentence prefixed "error: ".
inline brindle::Json answerOf(boost::asio::io_context& io, brindle::Task<brindle::Json> task) {
    std::optional<brindle::Json> result;
    brindle::spawn(io.get_executor(),
                   [](brindle::Task<brindle::Json> task, std::optional<brindle::Json>* result) -> brindle::Task<void> {
                       try {
                           *result = co_await std::move(task);
                       } catch (const std::exception& e) {
                           *result = brindle::Json(std::string("error: ") + e.what());
                       }
                   }(std::move(task), &result));
    testsupport::drain(io);
    EXPECT_TRUE(result.has_value()) << "the task did not end";
    return result.value_or(nullptr);
}

// Writes `start` padded with spaces to exactly `size` bytes.
inline void writeSized(const std::filesystem::path& path, std::string start, std::size_t size) {
    start.resize(size, ' ');
    std::ofstream(path, std::ios::binary) << start;
}

// The names in `folder`, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace webfakes
