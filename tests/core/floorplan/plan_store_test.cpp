/*
 * Checks how PlanStore remembers the active floor plan and keeps one custom plan, using real files
 * in a temporary data folder. The environment has to name that folder before a store is
 * constructed, because the store settles its location then. The choice of plan lives in
 * settings.json and is also held by the store, while plan.json is looked at again on later calls,
 * so several tests change it underneath a live store. Loading tolerates damaged files without
 * repairing them, whereas saving and importing report failures as PlanError with a domain and a
 * code.
 */
#include "core/floorplan/plan_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/runtime/files.h"
#include "tests/support/broken_files.h"
#include "tests/support/test_support.h"

using namespace brindle;
using catalogtest::ScopedEnv;
using catalogtest::writeFile;
namespace fs = std::filesystem;

namespace {

// Compared word for word with the error from validate(), so the two texts have to change together.
constexpr const char* kNotAPlan = "This file is not a Quarrow floor plan (no \"rooms\" list).";

// A store over a fresh data folder named by QUARROW_DATA_DIR.
struct PlanFolder {
    // The order of these three matters: dir is built from temp and env from dir. The "data" folder
    // itself does not exist yet; constructing a PlanStore creates it.
    testsupport::TempDir temp;
    fs::path dir = temp / "data";
    ScopedEnv env{"QUARROW_DATA_DIR", dir.string()};

    fs::path plan() const { return dir / "plan.json"; }
    fs::path settings() const { return dir / "settings.json"; }
    std::optional<std::string> read(const fs::path& path) const { return files::readFile(path); }
    // For tests that must place files before the first store exists, since writing into the
    // missing folder would fail.
    void prepare() const { fs::create_directories(dir); }
};

// HOME and XDG_DATA_HOME both point into the temporary folder, so the fallback cases cannot touch
// the user's own data.
TEST(PlanStoreFolder, FollowsTheEnvironmentAndDerivesItsFileNames) {
    testsupport::TempDir temp;
    ScopedEnv home("HOME", temp.path().string());
    ScopedEnv dataHome("XDG_DATA_HOME", (temp / "share").string());
    struct Case {
        const char* what;
        std::optional<std::string> value;
        fs::path expected;
    };
    // QUARROW_DATA_DIR is used as given, without "Quarrow" appended, and a leading "~" stands for
    // HOME: "~/plans/q" becomes plans/q below the temporary folder. When it is unset or empty, the
    // folder is "Quarrow" below XDG_DATA_HOME.
    std::vector<Case> cases{
        {"explicit folder with missing parents", (temp / "a" / "b").string(), temp / "a" / "b"},
        {"unset", std::nullopt, temp / "share" / "Quarrow"},
        {"empty counts as unset", "", temp / "share" / "Quarrow"},
        {"tilde alone", "~", temp.path()},
        {"under the home folder", "~/plans/q", temp / "plans" / "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env("QUARROW_DATA_DIR", c.value);
        PlanStore store;
        EXPECT_EQ(store.directory(), c.expected);
        // The constructor creates the folder together with its missing parents; "a/b" starts out
        // with neither level present.
        EXPECT_TRUE(fs::is_directory(c.expected));
        EXPECT_EQ(store.customPlanPath(), c.expected / "plan.json");
        EXPECT_EQ(store.activePlan(), "home");
    }
    {
        SCOPED_TRACE("no XDG_DATA_HOME: the home folder's .local/share");
        ScopedEnv unsetData("XDG_DATA_HOME", std::nullopt);
        ScopedEnv env("QUARROW_DATA_DIR", std::nullopt);
        EXPECT_EQ(PlanStore().directory(), temp / ".local" / "share" / "Quarrow");
    }
    {
        SCOPED_TRACE("a relative folder counts from the current folder");
        auto previous = fs::current_path();
        fs::current_path(temp.path());
        ScopedEnv env("QUARROW_DATA_DIR", "relative/q");
        PlanStore store;
        // The working folder is switched back before the check, so the expected path only comes
        // out if the store made it absolute on construction. The setting is process-wide, and
        // leaving it would strand later tests in a folder that gets deleted.
        fs::current_path(previous);
        EXPECT_EQ(store.directory(), temp / "relative" / "q");
        EXPECT_TRUE(fs::is_directory(temp / "relative" / "q"));
    }
}

// The parent of the data folder is a regular file, so creating anything below it fails with
// ENOTDIR. The constructor hides that, saveCustom() reports it and select() ignores it.
TEST(PlanStoreFolder, FolderThatCannotBeCreatedStillGivesAStore) {
    testsupport::TempDir temp;
    writeFile(temp / "file", "x");
    ScopedEnv env("QUARROW_DATA_DIR", (temp / "file" / "data").string());
    PlanStore store;
    EXPECT_EQ(store.activePlan(), "home");
    EXPECT_FALSE(store.hasCustomPlan());
    try {
        store.saveCustom(std::string_view("{\"rooms\":[]}"));
        FAIL() << "a save into a missing folder must fail";
    } catch (const PlanError& e) {
        EXPECT_EQ(e.domain(), "POSIX");
        EXPECT_EQ(e.code(), ENOTDIR);
        // rfind with position 0 tests for a prefix; the rest of the message is left open because
        // it carries the system's own error text.
        EXPECT_EQ(std::string(e.what()).rfind("The floor plan could not be saved (", 0), 0u) << e.what();
    }
    // A failed save must not make "custom" active.
    EXPECT_EQ(store.activePlan(), "home");
    store.select("studio");  // the write fails quietly; the choice holds for this store
    EXPECT_EQ(store.activePlan(), "studio");
    // Removing a plan that was never stored is no error and leaves the choice of "studio" alone.
    store.removeCustom();
    EXPECT_EQ(store.bootPayload(), Json::parse(R"({"plan":"studio","hasCustomPlan":false})"));
}

TEST(PlanStoreSettings, UnusableSettingsFileGivesHomeAndIsLeftAlone) {
    std::vector<catalogtest::BrokenFile> cases = catalogtest::brokenJsonFiles();
    // The added files are valid JSON that still yields no usable plan name. The last one names
    // "custom" while no plan.json exists, which also falls back to "home".
    cases.push_back({"plan not text", R"({"plan": 3})"});
    cases.push_back({"plan null", R"({"plan": null})"});
    cases.push_back({"top level a list", R"(["studio"])"});
    cases.push_back({"top level text", R"("studio")"});
    cases.push_back({"custom without a custom plan", R"({"plan": "custom"})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlanFolder folder;
        folder.prepare();
        writeFile(folder.settings(), c.content);
        PlanStore store;
        EXPECT_EQ(store.activePlan(), "home");
        // Falling back to "home" must not write that choice to disk; the file keeps its content
        // byte for byte.
        EXPECT_EQ(folder.read(folder.settings()), c.content);
    }
}

TEST(PlanStoreSettings, ActivePlanComesFromSettings) {
    PlanFolder folder;
    folder.prepare();
    writeFile(folder.settings(), R"({"plan": "studio", "theme": "dark"})");
    EXPECT_EQ(PlanStore().activePlan(), "studio");

    // A name that is no plan at all is kept as it is.
    writeFile(folder.settings(), R"({"plan": "penthouse"})");
    PlanStore unknown;
    EXPECT_EQ(unknown.activePlan(), "penthouse");
    EXPECT_EQ(unknown.bootPayload(), Json::parse(R"({"plan":"penthouse","hasCustomPlan":false})"));
    writeFile(folder.plan(), "not json");
    // The same store now reports true: hasCustomPlan follows the presence of plan.json at the time
    // of the call, whether or not its content can be parsed.
    EXPECT_EQ(unknown.bootPayload(), Json::parse(R"({"plan":"penthouse","hasCustomPlan":true})"));

    writeFile(folder.plan(), R"({"rooms": [], "name": "Flat"})");
    writeFile(folder.settings(), R"({"plan": "custom"})");
    PlanStore custom;
    EXPECT_EQ(custom.activePlan(), "custom");
    // With "custom" active the payload also carries the parsed plan as "config"; the payloads for
    // "penthouse" above have no such member.
    EXPECT_EQ(custom.bootPayload(),
              Json::parse(R"({"plan":"custom","hasCustomPlan":true,"config":{"rooms":[],"name":"Flat"}})"));
}

TEST(PlanStoreSelect, WritesCompactSettingsOnlyForKnownPlans) {
    PlanFolder folder;
    PlanStore store;
    // Names are case-sensitive, so "Studio" is unknown. "custom" is refused here only because
    // there is no plan.json yet. A refusal is silent: nothing is thrown, the choice stays and no
    // settings file appears.
    for (const char* refused : {"Studio", "", "custom", "penthouse"}) {
        SCOPED_TRACE(refused);
        store.select(refused);
        EXPECT_EQ(store.activePlan(), "home");
        EXPECT_FALSE(fs::exists(folder.settings()));
    }
    store.select("studio");
    EXPECT_EQ(store.activePlan(), "studio");
    EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"studio"})");
    writeFile(folder.settings(), R"({"plan":"studio","other":1})");
    store.select("studio");  // written again even when already active; other members go
    EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"studio"})");

    // "custom" needs a readable custom plan at the moment of selection.
    writeFile(folder.plan(), "[1]");
    store.select("custom");
    EXPECT_EQ(store.activePlan(), "studio");
    writeFile(folder.plan(), R"({"rooms": []})");
    store.select("custom");
    EXPECT_EQ(store.activePlan(), "custom");
    EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"custom"})");
}

// hasCustomPlan() is true while customPlan() is empty: the first reports that a file exists, the
// second that it can be used. Callers need both to tell a damaged plan from a missing one.
TEST(PlanStoreCustom, DamagedPlanFileIsReportedAbsentAndNeverTouched) {
    std::vector<catalogtest::BrokenFile> cases = catalogtest::brokenJsonFiles();
    cases.push_back({"a list", "[1]"});
    cases.push_back({"bare text", "\"plan\""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlanFolder folder;
        folder.prepare();
        writeFile(folder.plan(), c.content);
        writeFile(folder.settings(), R"({"plan":"custom"})");
        PlanStore store;
        EXPECT_EQ(store.activePlan(), "home");
        EXPECT_TRUE(store.hasCustomPlan());
        EXPECT_FALSE(store.customPlan());
        EXPECT_FALSE(store.customPlanName());
        // The revision is computed from the raw bytes, so a file that cannot be parsed has one
        // too.
        EXPECT_EQ(store.customPlanRevision(), PlanStore::revision(c.content));
        store.select("custom");
        EXPECT_EQ(store.activePlan(), "home");
        EXPECT_EQ(store.bootPayload(), Json::parse(R"({"plan":"home","hasCustomPlan":true})"));
        EXPECT_EQ(folder.read(folder.plan()), c.content);
        // The settings still say "custom" although the store runs with "home"; neither the
        // fallback nor the refused select() rewrites them.
        EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"custom"})");
    }
}

// The revision is the first 16 hex digits, that is 8 bytes, of the digest. For "abc" the SHA-256
// begins ba7816bf 8f01cfea.
TEST(PlanStoreCustom, RevisionIsTheStartOfTheSha256) {
    EXPECT_EQ(PlanStore::revision("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(PlanStore::revision(""), "e3b0c44298fc1c14");
    PlanFolder folder;
    PlanStore store;
    EXPECT_FALSE(store.customPlanRevision());
    // The overload for text stores its bytes without validating them, so even "abc", which is no
    // plan, gets through.
    store.saveCustom(std::string_view("abc"), false);
    EXPECT_EQ(store.customPlanRevision(), "ba7816bf8f01cfea");
}

// Only the presence of a "rooms" list is checked, not what it holds: the number 3 among the rooms
// is accepted. Whitespace around the document does no harm.
TEST(PlanStoreValidate, AcceptsOnlyObjectsWithARoomsList) {
    for (const char* accepted :
         {R"({"rooms": []})", R"({"rooms": [{"name": "Hall"}, 3], "name": "Flat"})", " \n{\"rooms\":[]}\n "}) {
        SCOPED_TRACE(accepted);
        Json document = PlanStore::validate(accepted);
        EXPECT_TRUE(document.is_object());
        EXPECT_TRUE(document["rooms"].is_array());
    }
    // These parse as objects or lists but have no "rooms" list at the top, which gives domain
    // "Quarrow" with code 1. The last one has such a list, but only inside an outer array.
    for (const char* notAPlan : {R"({"rooms": {}})", R"({"rooms": null})", "{}", "[]", R"({"rooms": "hall"})",
                                 R"({"rooms": 2})", R"({"rooms": true})", R"([{"rooms": []}])"}) {
        SCOPED_TRACE(notAPlan);
        try {
            PlanStore::validate(notAPlan);
            ADD_FAILURE() << "accepted";
        } catch (const PlanError& e) {
            EXPECT_EQ(e.domain(), "Quarrow");
            EXPECT_EQ(e.code(), 1);
            EXPECT_STREQ(e.what(), kNotAPlan);
        }
    }
    std::vector<catalogtest::BrokenFile> notJson = catalogtest::brokenJsonFiles();
    // Bare scalars such as 3 or null are valid JSON, yet they are reported in the "JSON" domain
    // like broken text. Only objects and lists get as far as the "rooms" check.
    for (const char* scalar : {"\"rooms\"", "3", "true", "null", R"({"rooms": )"}) notJson.push_back({scalar, scalar});
    for (const auto& c : notJson) {
        SCOPED_TRACE(c.what);
        try {
            PlanStore::validate(c.content);
            ADD_FAILURE() << "accepted";
        } catch (const PlanError& e) {
            EXPECT_EQ(e.domain(), "JSON");
            EXPECT_STREQ(e.what(), "The data couldn't be read because it isn't in the correct format.");
        }
    }
}

TEST(PlanStoreCustom, SaveLoadRoundTrip) {
    PlanFolder folder;
    Json document = Json::parse(R"({"name": "Flat", "rooms": [{"name": "Hall", "lights": ["a/b"], "x": 1.5}]})");
    {
        // The first store lives only in this block, so what the reopened one returns must have
        // come from the files.
        PlanStore store;
        store.saveCustom(document);
        EXPECT_EQ(store.activePlan(), "custom");
        EXPECT_EQ(store.customPlan(), document);
        EXPECT_EQ(store.customPlanName(), "Flat");
        EXPECT_EQ(folder.read(folder.plan()), PlanStore::encode(document));
        // The revision covers the encoded bytes on disk, so it depends on the formatting as well
        // as on the content.
        EXPECT_EQ(store.customPlanRevision(), PlanStore::revision(*folder.read(folder.plan())));
        EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"custom"})");
    }
    PlanStore reopened;
    EXPECT_EQ(reopened.activePlan(), "custom");
    Json expected = Json::parse(R"({"plan": "custom", "hasCustomPlan": true})");
    expected["config"] = document;
    EXPECT_EQ(reopened.bootPayload(), expected);

    // A name that is not text gives no name; the plan stays usable.
    reopened.saveCustom(Json::parse(R"({"name": 7, "rooms": []})"));
    EXPECT_FALSE(reopened.customPlanName());
    EXPECT_TRUE(reopened.customPlan());
}

// The second argument decides whether the saved plan also becomes active. It is true by default,
// so the first save leaves "studio" active and the second switches to "custom". Text is stored
// exactly as passed, without the indentation that encode() adds.
TEST(PlanStoreCustom, SavingBytesWithoutSelecting) {
    PlanFolder folder;
    PlanStore store;
    store.select("studio");
    store.saveCustom(std::string_view("{\"rooms\":[]}"), false);
    EXPECT_EQ(store.activePlan(), "studio");
    EXPECT_EQ(folder.read(folder.plan()), "{\"rooms\":[]}");
    store.saveCustom(std::string_view("{\"rooms\":[1]}"));
    EXPECT_EQ(store.activePlan(), "custom");
}

TEST(PlanStoreCustom, EncodingIsIndentedSortedWithPlainSlashes) {
    Json document = Json::parse(R"({"rooms": [], "b": "x/y", "a": {"d": 1, "c": "é"}})");
    // Keys are sorted at every level, "c" before "d" inside "a" as well, with two spaces per
    // level. "é" and "/" are written unescaped, and an empty list stays on one line.
    EXPECT_EQ(PlanStore::encode(document),
              "{\n  \"a\": {\n    \"c\": \"é\",\n    \"d\": 1\n  },\n  \"b\": \"x/y\",\n  \"rooms\": []\n}");

    // Values that JSON cannot carry are refused before any file is touched.
    PlanFolder folder;
    PlanStore store;
    // A good plan is stored first without selecting it, so a refused save that still touched the
    // file or the choice would show up at the end.
    store.saveCustom(std::string_view("{\"rooms\":[]}"), false);
    Json badText = Json::parse(R"({"rooms": []})");
    // A lone 0xE9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8. The other bad value,
    // infinity, has no notation in JSON.
    badText["name"] = std::string("caf\xe9");
    Json badNumber = Json::parse(R"({"rooms": []})");
    badNumber["rooms"].push_back(std::numeric_limits<double>::infinity());
    for (const Json& bad : {badText, badNumber}) {
        try {
            store.saveCustom(bad);
            ADD_FAILURE() << "encoded";
        } catch (const PlanError& e) {
            EXPECT_EQ(e.domain(), "JSON");
            EXPECT_EQ(e.code(), 2);
        }
    }
    EXPECT_EQ(folder.read(folder.plan()), "{\"rooms\":[]}");
    EXPECT_EQ(store.activePlan(), "home");
}

// The import parses the file and writes it anew instead of copying it: "\/" becomes a plain slash
// and "name" moves ahead of "rooms". The stored bytes, and so the revision, can differ from those
// of the source.
TEST(PlanStoreImport, StoresTheReencodedDocumentAndSelectsIt) {
    PlanFolder folder;
    PlanStore store;
    auto source = folder.temp / "export.json";
    writeFile(source, R"({"rooms":[{"name":"Hall","image":"img\/hall.png"}],"name":"A/B"})");
    store.importPlan(source);
    EXPECT_EQ(store.activePlan(), "custom");
    EXPECT_EQ(folder.read(folder.plan()),
              "{\n  \"name\": \"A/B\",\n  \"rooms\": [\n    {\n      \"image\": \"img/hall.png\",\n      \"name\": "
              "\"Hall\"\n    }\n  ]\n}");
}

TEST(PlanStoreImport, FailuresLeaveTheStoredPlanAlone) {
    PlanFolder folder;
    PlanStore store;
    // This save also selects "custom", so each failure below can be checked against both the
    // stored bytes and the active plan.
    store.saveCustom(std::string_view("{\"rooms\":[\"kept\"]}"));
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nothing: no file at all
        std::string domain;
    };
    std::vector<Case> cases{{"missing file", std::nullopt, "POSIX"},
                            {"not a plan", R"({"floors": []})", "Quarrow"},
                            {"not JSON", "{\"rooms\": [", "JSON"},
                            {"not UTF-8", "{\"rooms\": [\"\xff\"]}", "JSON"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = folder.temp / "import.json";
        // All cases share one path, so the file is removed first; the case without content then
        // really finds none.
        fs::remove(source);
        if (c.content) writeFile(source, *c.content);
        try {
            store.importPlan(source);
            ADD_FAILURE() << "imported";
        } catch (const PlanError& e) {
            EXPECT_EQ(e.domain(), c.domain);
            if (c.domain == "POSIX") {
                EXPECT_EQ(e.code(), ENOENT);
                // The message names the file without its folder, so the temporary path does not
                // appear in it.
                EXPECT_STREQ(e.what(), "The file \"import.json\" could not be read (No such file or directory).");
            }
        }
        EXPECT_EQ(folder.read(folder.plan()), "{\"rooms\":[\"kept\"]}");
        EXPECT_EQ(store.activePlan(), "custom");
    }
    try {
        // The path exists but is a folder, so the failure is EISDIR and not ENOENT.
        store.importPlan(folder.temp.path());
        ADD_FAILURE() << "imported a folder";
    } catch (const PlanError& e) {
        EXPECT_EQ(e.code(), EISDIR);
    }
}

// The fallback depends on what is active: removing the plan while "custom" is in use switches to
// "home" and records that, while any other choice stays.
TEST(PlanStoreCustom, RemovingFallsBackToHome) {
    PlanFolder folder;
    PlanStore store;
    store.removeCustom();  // nothing there, "home" active: nothing happens
    EXPECT_EQ(store.activePlan(), "home");
    // Checks that the call wrote nothing: settings.json appears only once there is a choice to
    // record.
    EXPECT_FALSE(fs::exists(folder.settings()));

    store.saveCustom(Json::parse(R"({"rooms": []})"));
    store.removeCustom();
    EXPECT_FALSE(fs::exists(folder.plan()));
    EXPECT_FALSE(store.hasCustomPlan());
    EXPECT_EQ(store.activePlan(), "home");
    EXPECT_EQ(folder.read(folder.settings()), R"({"plan":"home"})");

    // With a built-in plan active only the file goes.
    store.select("studio");
    store.saveCustom(std::string_view("{\"rooms\":[]}"), false);
    store.removeCustom();
    EXPECT_FALSE(fs::exists(folder.plan()));
    EXPECT_EQ(store.activePlan(), "studio");
}

// New folders start from 0777 and new files from 0666, less the umask; with a umask of 022 that
// gives 0755 and 0644. A file written under a temporary name from mkstemp would start at 0600 and
// keep that mode through a rename, which this test would catch.
TEST(PlanStoreFolder, FolderAndFilesKeepDefaultPermissions) {
    PlanFolder folder;
    PlanStore store;
    store.saveCustom(Json::parse(R"({"rooms": []})"));
    EXPECT_EQ(files::modeOf(folder.dir), catalogtest::defaultMode(0777));
    EXPECT_EQ(files::modeOf(folder.plan()), catalogtest::defaultMode(0666));
    EXPECT_EQ(files::modeOf(folder.settings()), catalogtest::defaultMode(0666));
    // Only the two files are left; no temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.dir), {}), 2);
}

}  // namespace
