/*
 * Checks a service that serves a device catalogue out of homekit-devices.json in a hub folder.
 * Tests that start from a stored catalogue write the file into a temporary folder first and
 * construct the service after it, then compare its status, its device list and the bytes left on
 * disk. The service's coroutine calls go through the await helpers, which run a task to its end on
 * an event loop of its own. The service also keeps its catalogue in memory, so what it answers and
 * what the file holds can differ after a write that failed.
 */
#include "core/integrations/applehome/remote_catalog_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "core/integrations/applehome/homekit_mapper.h"
#include "core/runtime/files.h"
#include "tests/support/broken_files.h"
#include "tests/support/test_support.h"

using namespace brindle;
using catalogtest::writeFile;
namespace fs = std::filesystem;

namespace {

// Built from the source directory given at compile time, so the tests find the file whatever
// folder they run in. They copy its content into a temporary hub and leave this one untouched.
const fs::path kFixture =
    fs::path(ORVELLO_SOURCE_DIR) / "tests/core/integrations/applehome/fixtures/homekit-devices.json";

// Turns a task with a value into a Task<void> that spawn can run, leaving the value in the
// caller's optional. The coroutine holds just a reference to that optional, so the caller has to
// keep it alive until the task has finished.
template <class T>
Task<void> store(Task<T> task, std::optional<T>& result) {
    // If the task throws, the assignment never happens: result stays empty and the exception
    // travels on to the handler given to spawn.
    result = co_await std::move(task);
}

// Runs one of the service's tasks to its end on a private executor.
template <class T>
T await(Task<T> task) {
    boost::asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    // The handler gets a null pointer on success, so a non-null error afterwards means the task
    // threw.
    spawn(io.get_executor(), store(std::move(task), result), [&](std::exception_ptr e) { error = e; });
    // Blocks until the loop has no work left. The task must have finished by then, because the
    // lines below count on either error or result being set.
    io.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// A separate overload because std::optional<void> cannot exist. For a Task<void> argument the
// compiler prefers this plain function to the template, so callers write await in both cases.
void await(Task<void> task) {
    boost::asio::io_context io;
    std::exception_ptr error;
    spawn(io.get_executor(), std::move(task), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
}

// Keeps the order and any duplicates, so a comparison with an expected vector checks those too.
std::vector<std::string> ids(const std::vector<ServiceDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

// The status expected when no catalogue is held: after an unreadable file, with no file, and after
// a disconnect.
Json emptyInfo() { return Json::parse(R"({"connected":false,"remote":true,"from":"","updated":0.0,"count":0})"); }

TEST(RemoteCatalog, ListsTheDevicesOfAnExportedCatalogue) {
    testsupport::TempDir hub;
    // The exact bytes are kept so that the end of the test can show the file was not rewritten.
    auto original = *files::readFile(kFixture);
    writeFile(hub / "homekit-devices.json", original);
    auto service = std::make_shared<RemoteCatalogService>(hub.path());

    EXPECT_EQ(service->id(), "homekit");
    EXPECT_EQ(service->title(), "Apple Home");
    EXPECT_EQ(service->file(), hub / "homekit-devices.json");
    EXPECT_FALSE(service->controlsDevices());
    EXPECT_TRUE(service->isConnected());
    // The count of 6 covers each entry in the file, including the camera, while devices() below
    // lists 5.
    EXPECT_EQ(service->info(), Json::parse(R"({"connected":true,"remote":true,"from":"Ada's iPhone",
                                               "updated":1714572202.25,"count":6})"));

    auto devices = await(service->devices());
    ASSERT_EQ(devices.size(), 5u);  // the camera is no device kind
    Json records = Json::array();
    for (const auto& d : devices) records.push_back(d.dictionary(service->id()));
    // The comparison covers the array's order as well as each record. The range keys min and max
    // appear for the thermostat alone, and an empty detail is still written out.
    EXPECT_EQ(records, Json::parse(R"([
      {"service":"homekit","id":"4C1F0A2E-7B41-4D7E-9C55-2A8E1F0B6D11","name":"Sofa Lamp","kind":"light",
       "room":"Living Room","online":true,"capabilities":["brightness","color"],"detail":"Hue colour bulb"},
      {"service":"homekit","id":"9E2D6C30-1A55-4B2F-8D0E-5F7A3C2B1E42","name":"Desk Light","kind":"light",
       "room":"Office","online":false,"capabilities":["brightness","temp","color"],"detail":""},
      {"service":"homekit","id":"1B7E5D44-3C62-4A19-B8F3-7D9C0E2A5F63","name":"Hallway Thermostat","kind":"ac",
       "room":"Hallway","online":true,"capabilities":[],"min":10.0,"max":38.0,"detail":"Thermostat"},
      {"service":"homekit","id":"6A3F8B21-5E74-4C0D-A1B6-9F2E4D7C3A84","name":"Bedroom Temperature",
       "kind":"sensor","room":"Bedroom","online":true,"capabilities":[],"detail":""},
      {"service":"homekit","id":"D5C2E917-8F43-4B6A-9E1D-0C7B5A3F2E95","name":"Coffee Machine","kind":"light",
       "room":"Kitchen","online":true,"capabilities":[],"detail":"Outlet"}
    ])"));
    for (const auto& d : devices) {
        EXPECT_FALSE(d.kelvinRange);
        EXPECT_FALSE(d.temperatureUnit);
        EXPECT_FALSE(d.targetStep);
    }

    // The catalogue holds no readings and takes no commands: asking for every
    // listed device gives nothing, a command returns at once, and the file is
    // never rewritten.
    auto listed = ids(devices);
    // read takes a set of ids, so the listed ids are converted first.
    std::set<std::string> all(listed.begin(), listed.end());
    EXPECT_TRUE(await(service->read(all)).empty());
    EXPECT_TRUE(await(service->read({"no-such-device"})).empty());
    bool changed = false;
    // Installed before send and watch, so a notice raised by either during the call would set the
    // flag.
    service->onChange = [&] { changed = true; };
    await(service->send(DeviceKind::light, devices[0].id, Json{{"on", true}}, Json{{"on", true}}));
    service->watch(all);
    EXPECT_FALSE(changed);
    EXPECT_EQ(files::readFile(hub / "homekit-devices.json"), original);
    EXPECT_EQ(await(service->devices()).size(), 5u);
}

// The export's kinds and capabilities are what the accessory mapping gives
// for the HomeKit service and characteristics each entry came from.
TEST(RemoteCatalog, ExportAgreesWithTheAccessoryMapping) {
    Json catalogue = Json::parse(*files::readFile(kFixture));
    for (const auto& entry : catalogue["devices"]) {
        SCOPED_TRACE(entry["name"].get<std::string>());
        auto kind = HomeKitMapper::kind(entry["service"].get<std::string>());
        // An entry whose service the mapper does not know must also carry a kind that
        // deviceKindFromRaw rejects. Otherwise the catalogue would list a device that the mapping
        // leaves out.
        if (!kind) {
            EXPECT_FALSE(deviceKindFromRaw(entry["kind"].get<std::string>()));
            continue;
        }
        EXPECT_EQ(entry["kind"], toString(HomeKitMapper::device(*kind)));
        // Characteristic types without a known name are dropped here, so an entry may carry extra
        // ones without affecting its expected capabilities.
        HomeKitMapper::Names has;
        for (const auto& type : entry["characteristics"])
            if (auto name = HomeKitMapper::name(type.get<std::string>())) has.insert(*name);
        // An entry may leave out its capabilities, which then counts as an empty list, and the
        // mapper must give an empty list as well. The order of the capabilities matters in this
        // comparison.
        EXPECT_EQ(Json(HomeKitMapper::capabilities(has)), entry.value("capabilities", Json::array()));
    }
}

TEST(RemoteCatalog, UnusableFileIsAnEmptyCatalogueAndIsLeftAlone) {
    // The added cases each contain a device that would be listed, or the key's name, in a form
    // that must still be refused. A list and a text are valid JSON but no object. 1e400 is beyond
    // the largest double, about 1.8e308, and spoils the whole document, not just "updated". In the
    // last case a complete object comes first, so a parser that stopped there would wrongly accept
    // it.
    std::vector<catalogtest::BrokenFile> cases = catalogtest::brokenJsonFiles();
    cases.push_back({"top level a list", R"([{"id":"a","name":"A","kind":"light"}])"});
    cases.push_back({"top level text", R"("devices")"});
    cases.push_back({"number out of range", R"({"devices":[{"id":"a","name":"A","kind":"light"}],"updated":1e400})"});
    cases.push_back({"trailing garbage", R"({"devices":[{"id":"a","name":"A","kind":"light"}]} x)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir hub;
        writeFile(hub / "homekit-devices.json", c.content);
        RemoteCatalogService service(hub.path());
        EXPECT_FALSE(service.isConnected());
        EXPECT_EQ(service.info(), emptyInfo());
        EXPECT_TRUE(await(service.devices()).empty());
        // A file that cannot be used is neither repaired nor deleted, so its content survives for
        // whoever wrote it.
        EXPECT_EQ(files::readFile(hub / "homekit-devices.json"), c.content);
    }
    {
        SCOPED_TRACE("missing file");
        testsupport::TempDir hub;
        RemoteCatalogService service(hub.path());
        EXPECT_FALSE(service.isConnected());
        EXPECT_EQ(service.info(), emptyInfo());
        EXPECT_TRUE(await(service.devices()).empty());
        EXPECT_TRUE(await(service.read({"a"})).empty());
        // Neither building the service nor asking it for anything creates the file.
        EXPECT_FALSE(fs::exists(hub / "homekit-devices.json"));
    }
    {
        SCOPED_TRACE("a folder in the file's place");
        testsupport::TempDir hub;
        // The path exists here but cannot be read as a file, and that must end in the same empty
        // status, not an exception.
        fs::create_directory(hub / "homekit-devices.json");
        RemoteCatalogService service(hub.path());
        EXPECT_EQ(service.info(), emptyInfo());
    }
}

TEST(RemoteCatalog, MistypedEntriesAndKeys) {
    // The three expectations follow different rules. count is the raw length of the "devices"
    // list, usable or not, and 0 if it is no list. connected needs a non-empty list made up of
    // objects, whatever their keys. The listed devices are the entries that also have a text id, a
    // text name and a known kind.
    struct Case {
        const char* what;
        const char* catalogue;
        bool connected;
        std::int64_t count;
        const char* devices;  // the listed device records
    };
    // In the six-entry case "Light" fails on its capital, 7 is no text id, "c" lacks a name and
    // "d" a kind, so b and e remain while count stays 6. One number beside an object empties the
    // whole listing. A range needs both ends: min 10 alone gives none, and "nan" also discards a
    // valid max of 30. Numeric text works, "10" becoming 10.0, but a leading space, trailing
    // letters, an overflow such as "1e999", true and null do not.
    for (
        const Case& c : std::vector<Case>{
            {"only id, name and kind", R"({"devices":[{"id":"a","name":"A","kind":"light"}]})", true, 1,
             R"([{"service":"homekit","id":"a","name":"A","kind":"light","online":true,"capabilities":[],"detail":""}])"},
            {"other kinds and numeric ids are skipped",
             R"({"devices":[{"id":"a","name":"A","kind":"Light"},{"id":7,"name":"N","kind":"ac"},
                             {"id":"b","name":"B","kind":"sensor"},{"id":"c","kind":"ac"},{"id":"d","name":"D"},
                             {"id":"e","name":"E","kind":"ac"}]})",
             true, 6,
             R"([{"service":"homekit","id":"b","name":"B","kind":"sensor","online":true,"capabilities":[],"detail":""},
                  {"service":"homekit","id":"e","name":"E","kind":"ac","online":true,"capabilities":[],"detail":""}])"},
            {"an object without usable keys", R"({"devices":[{"x":1}]})", true, 1, "[]"},
            {"an object and a number", R"({"devices":[{"id":"a","name":"A","kind":"light"},3]})", false, 2, "[]"},
            {"devices an object", R"({"devices":{"id":"a","name":"A","kind":"light"}})", false, 0, "[]"},
            {"devices an empty list", R"({"devices":[]})", false, 0, "[]"},
            {"the same id twice",
             R"({"devices":[{"id":"a","name":"A","kind":"light"},{"id":"a","name":"A2","kind":"light"}]})", true, 2,
             R"([{"service":"homekit","id":"a","name":"A","kind":"light","online":true,"capabilities":[],"detail":""},
                  {"service":"homekit","id":"a","name":"A2","kind":"light","online":true,"capabilities":[],"detail":""}])"},
            {"optional keys of other types",
             R"({"devices":[{"id":"a","name":"A","kind":"ac","room":4,"online":"no","capabilities":["temp",1],
                              "detail":["x"],"min":10}]})",
             true, 1,
             R"([{"service":"homekit","id":"a","name":"A","kind":"ac","online":true,"capabilities":[],"detail":""}])"},
            {"capabilities not a list",
             R"({"devices":[{"id":"a","name":"A","kind":"light","capabilities":"brightness","online":false}]})", true,
             1,
             R"([{"service":"homekit","id":"a","name":"A","kind":"light","online":false,"capabilities":[],"detail":""}])"},
            {"range from numeric text",
             R"({"devices":[{"id":"a","name":"A","kind":"ac","min":"10","max":"30","room":"Den"}]})", true, 1,
             R"([{"service":"homekit","id":"a","name":"A","kind":"ac","room":"Den","online":true,"capabilities":[],
                   "detail":"","min":10.0,"max":30.0}])"},
            {"range ends that are no finite number",
             R"({"devices":[{"id":"a","name":"A","kind":"ac","min":"nan","max":30},
                             {"id":"b","name":"B","kind":"ac","min":"-inf","max":"1e999"},
                             {"id":"c","name":"C","kind":"ac","min":" 10","max":"30x"},
                             {"id":"d","name":"D","kind":"ac","min":true,"max":null}]})",
             true, 4,
             R"([{"service":"homekit","id":"a","name":"A","kind":"ac","online":true,"capabilities":[],"detail":""},
                  {"service":"homekit","id":"b","name":"B","kind":"ac","online":true,"capabilities":[],"detail":""},
                  {"service":"homekit","id":"c","name":"C","kind":"ac","online":true,"capabilities":[],"detail":""},
                  {"service":"homekit","id":"d","name":"D","kind":"ac","online":true,"capabilities":[],"detail":""}])"},
        }) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one case's file from reaching the next.
        testsupport::TempDir hub;
        writeFile(hub / "homekit-devices.json", c.catalogue);
        RemoteCatalogService service(hub.path());
        EXPECT_EQ(service.isConnected(), c.connected);
        EXPECT_EQ(service.info()["connected"], c.connected);
        EXPECT_EQ(service.info()["count"], c.count);
        Json records = Json::array();
        for (const auto& d : await(service.devices())) records.push_back(d.dictionary("homekit"));
        EXPECT_EQ(records, Json::parse(c.devices));
    }
}

TEST(RemoteCatalog, InfoReadsFromAndUpdatedStrictly) {
    // Both keys are read without conversion: "updated" given as text becomes 0.0, although the
    // same kind of text is accepted for a device's min and max. The first case also shows that the
    // two values are reported without any devices, and the second that count includes entries that
    // are no objects.
    struct Case {
        const char* catalogue;
        const char* info;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"from":"Ada's iPad","updated":1700000000})",
              R"({"connected":false,"remote":true,"from":"Ada's iPad","updated":1700000000.0,"count":0})"},
             {R"({"from":5,"updated":"1700000000","devices":[1,"x"]})",
              R"({"connected":false,"remote":true,"from":"","updated":0.0,"count":2})"},
         }) {
        SCOPED_TRACE(c.catalogue);
        testsupport::TempDir hub;
        writeFile(hub / "homekit-devices.json", c.catalogue);
        EXPECT_EQ(RemoteCatalogService(hub.path()).info(), Json::parse(c.info));
    }
}

TEST(RemoteCatalog, UpdateWritesTheFileAndAnnouncesTheChange) {
    // Time stands still unless the test moves it, so the stored timestamp can be compared below
    // for exact equality.
    testsupport::VirtualClock clock;
    testsupport::TempDir hub;
    auto file = hub / "homekit-devices.json";
    // The "extra" key is there to show that an update replaces the whole file instead of merging
    // into it: three keys are expected afterwards.
    writeFile(file, R"({"devices":[{"id":"old","name":"Old","kind":"light"}],"extra":true})");
    RemoteCatalogService service(hub.path());
    int changes = 0;
    service.onChange = [&] { ++changes; };

    // Entries are stored as given, not checked.
    service.update({Json{{"id", "n1"}, {"name", "New"}, {"kind", "sensor"}}, Json{{"bogus", true}}}, "Ada's iPhone");
    // The notice arrives before update returns, since no event loop runs in between.
    EXPECT_EQ(changes, 1);
    // The bogus entry does not prevent this, because being an object is enough to count as
    // connected.
    EXPECT_TRUE(service.isConnected());
    auto written = files::readFile(file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find('\n'), std::string::npos);  // compact
    auto stored = json::parseObject(*written);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)["devices"], Json::parse(R"([{"id":"n1","name":"New","kind":"sensor"},{"bogus":true}])"));
    EXPECT_EQ((*stored)["from"], "Ada's iPhone");
    double now = std::chrono::duration<double>(Clock::wallNow().time_since_epoch()).count();
    EXPECT_EQ((*stored)["updated"].get<double>(), now);
    EXPECT_EQ(service.info()["updated"].get<double>(), now);
    EXPECT_EQ(files::modeOf(file), catalogtest::defaultMode(0666));

    // A service built later reads what was written.
    RemoteCatalogService reopened(hub.path());
    // The bogus entry was stored but is left out when listed, so one id remains of the two
    // entries.
    EXPECT_EQ(ids(await(reopened.devices())), std::vector<std::string>{"n1"});
    EXPECT_EQ(reopened.info()["from"], "Ada's iPhone");

    // An empty update leaves the service unconnected but keeps the file, with an empty list in it.
    // Disconnecting, by contrast, removes the file.
    service.update({}, "Ada's iPhone");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(service.isConnected());
    EXPECT_EQ(json::parseObject(*files::readFile(file)).value()["devices"], Json::array());
}

TEST(RemoteCatalog, FailedUpdateKeepsTheOldFile) {
    testsupport::TempDir hub;
    const std::string old = R"({"devices":[{"id":"old","name":"Old","kind":"light"}]})";
    writeFile(hub / "homekit-devices.json", old);
    RemoteCatalogService service(hub.path());
    int changes = 0;
    service.onChange = [&] { ++changes; };

    // Text that is not UTF-8 cannot be written as JSON.
    service.update({Json{{"id", "n"}, {"name", std::string("Caf\xe9")}, {"kind", "light"}}}, "Phone");
    // The byte e9 opens a multi-byte UTF-8 sequence that nothing completes, so the write fails.
    // The change is announced all the same, because the catalogue in memory has already been
    // replaced.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(files::readFile(hub / "homekit-devices.json"), old);
    EXPECT_TRUE(service.isConnected());
    // The old file has no "from", so this value shows that the answers come from the new catalogue
    // in memory. A service built now would read the old file again.
    EXPECT_EQ(service.info()["from"], "Phone");

    // update creates no folder: the hub owns it.
    RemoteCatalogService elsewhere(hub / "missing");
    // The write has no folder to go to and fails, yet the device given here is served from memory.
    elsewhere.update({Json{{"id", "n"}, {"name", "N"}, {"kind", "light"}}}, "Phone");
    EXPECT_FALSE(fs::exists(hub / "missing"));
    EXPECT_TRUE(elsewhere.isConnected());
    EXPECT_EQ(await(elsewhere.devices()).size(), 1u);
}

TEST(RemoteCatalog, DisconnectForgetsTheCatalogueAndItsFile) {
    testsupport::TempDir hub;
    auto file = hub / "homekit-devices.json";
    writeFile(file, *files::readFile(kFixture));
    RemoteCatalogService service(hub.path());
    bool changed = false;
    service.onChange = [&] { changed = true; };
    ASSERT_TRUE(service.isConnected());

    service.disconnect();
    EXPECT_FALSE(service.isConnected());
    EXPECT_EQ(service.info(), emptyInfo());
    EXPECT_TRUE(await(service.devices()).empty());
    EXPECT_FALSE(fs::exists(file));
    // Unlike update, disconnect raises no notice, so code that relies on onChange will not hear of
    // it.
    EXPECT_FALSE(changed);
    service.disconnect();  // already gone: nothing further
    EXPECT_FALSE(changed);
    // The file goes but its folder stays, even though nothing else is in it.
    EXPECT_TRUE(fs::exists(hub.path()));
}

}  // namespace
