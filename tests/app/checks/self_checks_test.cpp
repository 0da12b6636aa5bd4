// The built-in checks run against the application's own rules, and each
// family of checks catches a rule broken the way it could really break: the
// run ends with that check's sentence and leaves no check folder behind.
#include "app/checks/self_checks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"
#include "core/floorplan/plan_store.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using orvello::HomeError;
using orvello::SelfChecks;
using Json = brindle::Json;
using Builders = SelfChecks::Builders;
using WallTime = SelfChecks::WallTime;

// One rule replaced by a broken one, and what the run must end with.
struct Fault {
    // Becomes the last part of the test's name, so it may hold only letters and digits and must be
    // unique within its suite.
    const char* name;
    // Changes the rules in place before the run. Most faults wrap the real rule and bend it for
    // one kind of input, so that the checks before the intended one still pass.
    std::function<void(Builders&)> apply;
    // Compared in full with the exception's text, so a fault caught by the wrong check fails the
    // test unless both checks share a sentence.
    std::string sentence;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fault.
// It prints the name where the default would dump the object's bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class SelfChecksTest : public ::testing::Test {
protected:
    // Starts from the application's own rules and replaces just the place for temporary folders.
    // The lambda keeps `this`, so the returned rules must not outlive the fixture.
    Builders builders() const {
        Builders rules;
        rules.temporaryFolder = [this] { return dir.path(); };
        return rules;
    }
    // Holds only while a test puts nothing of its own into `dir`; the test that writes a file
    // there checks that file instead.
    bool nothingLeft() const { return fs::is_empty(dir.path()); }

    // The run's failure sentence, or "" when it passed.
    std::string failure(const Builders& rules) {
        // Catching std::exception takes in HomeError as well as errors of other types from the
        // rules, such as PlanError. Whatever was printed stays in `out` for the caller to examine.
        try {
            SelfChecks::run(out, rules);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    testsupport::TempDir dir;
    // Collects what a run prints. A test makes one run, so the content can be compared as a whole.
    std::ostringstream out;
};

TEST_F(SelfChecksTest, PassesWithTheApplicationsRulesAndRemovesItsFolder) {
    // Called directly rather than through failure(), so an exception fails the test with its own
    // message.
    SelfChecks::run(out, builders());
    EXPECT_EQ(out.str(),
              "Orvello Mac checks passed: SQLite persistence and rollback, literal identifiers, asset containment, "
              "colour math, floor-plan validation, lighting/provider bindings, group eligibility, Alexa sample "
              "freshness and PKCE. No device access performed.\n");
    EXPECT_TRUE(nothingLeft());
}

TEST_F(SelfChecksTest, WorksInOnePrivateFreshlyNamedFolderHoldingTheStore) {
    Builders rules = builders();
    // Filled in from inside the run, because the folder is gone again by the time run() returns.
    fs::path seen;
    mode_t mode = 0;
    bool storeThere = false;
    // The real rule is copied into the lambda before the assignment replaces it. Reading
    // rules.resolveHome inside the body instead would make the lambda call itself.
    rules.resolveHome = [&, real = rules.resolveHome](const std::optional<std::string>& explicitPath,
                                                      const std::optional<std::string>& remembered) {
        // Takes the first explicit path alone; later calls pass other paths, among them ones that
        // are meant to be refused.
        if (explicitPath && seen.empty()) {
            seen = *explicitPath;
            struct stat info {};
            // The mask drops the file-type bits and keeps permissions and special bits, so a plain
            // private folder gives exactly 0700.
            if (::stat(seen.c_str(), &info) == 0) mode = info.st_mode & 07777;
            storeThere = fs::exists(seen / "home.sqlite");
        }
        return real(explicitPath, remembered);
    };
    // With a mask of 0 nothing is taken from the mode the run asks for, so 0700 has to be its own
    // choice. Under a usual mask such as 077, a folder requested with 0777 would look private too.
    testsupport::Umask open(0);
    SelfChecks::run(out, rules);

    // The folder must lie directly in the temporary folder it was given, not further down.
    EXPECT_EQ(seen.parent_path(), dir.path());
    // The name ends in an upper-case random UUID: the 4 opening the third group is its version,
    // and 8, 9, A or B opening the fourth is its variant.
    EXPECT_TRUE(std::regex_match(seen.filename().string(),
                                 std::regex("orvello-check-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                            "[0-9A-F]{12}")))
        << seen;
    EXPECT_EQ(mode, 0700u);
    EXPECT_TRUE(storeThere);
    EXPECT_TRUE(nothingLeft());
}

TEST_F(SelfChecksTest, AFolderThatCannotBeMadeEndsTheRunWithASentence) {
    // The unnamed stream is closed at the end of the statement, so a regular file is in place
    // before the run tries to make a folder below it.
    std::ofstream(dir / "file") << "not a folder";
    Builders rules = builders();
    rules.temporaryFolder = [&] { return dir / "file"; };
    std::string sentence = failure(rules);
    // rfind with position 0 tests the beginning of the text only. The sentence is checked in two
    // pieces because the random part of the folder's name lies between them.
    EXPECT_EQ(sentence.rfind("The check folder " + (dir / "file").string() + "/orvello-check-", 0), 0u) << sentence;
    EXPECT_NE(sentence.find(" could not be created: Not a directory."), std::string::npos) << sentence;
    EXPECT_EQ(out.str(), "");
    // The cleanup after a failure must not touch the path it was given, even when that is no
    // folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

TEST_F(SelfChecksTest, AnUnavailableRememberedFolderEndsTheRunWithItsOwnSentence) {
    // The remembered-folder resolution is a fixture step, not check 5.
    Builders rules = builders();
    rules.resolveHome = [real = rules.resolveHome](const std::optional<std::string>& explicitPath,
                                                   const std::optional<std::string>& remembered) {
        // Explicit paths still go to the real rule, so the run gets as far as its first remembered
        // folder before it fails.
        if (remembered) throw HomeError("Your saved home folder is unavailable. Restore it before reopening Orvello.");
        return real(explicitPath, remembered);
    };
    // The rule's own text has to come through unchanged; a check's sentence in its place would
    // hide the reason.
    EXPECT_EQ(failure(rules), "Your saved home folder is unavailable. Restore it before reopening Orvello.");
    EXPECT_TRUE(nothingLeft());
}

// Joins the fixture with a Fault parameter, so the suites below all run the one test that follows,
// once for each fault.
class SelfCheckFaultTest : public SelfChecksTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(SelfCheckFaultTest, ABrokenRuleEndsTheRunWithItsSentenceAndNoFolderLeft) {
    // Each case begins with fresh rules, so faults do not add up.
    Builders rules = builders();
    GetParam().apply(rules);
    EXPECT_EQ(failure(rules), GetParam().sentence);
    // The summary may be printed only after the last check, so a run that fails anywhere must have
    // written nothing.
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(nothingLeft());
}

// --- Vault accounts -------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(VaultAccounts, SelfCheckFaultTest,
                         ::testing::Values(Fault{"CameraAccountRefused",
                                                 [](Builders& r) {
                                                     // Refuses one name and asks the real rule about the
                                                     // rest, so just the camera account can be missed.
                                                     r.validAccount = [real = r.validAccount](std::string_view a) {
                                                         return a != "runtime.cameras" && real(a);
                                                     };
                                                 },
                                                 "The camera vault account was rejected."},
                                           Fault{"IsolationNotUnderstood",
                                                 [](Builders& r) {
                                                     // Lets the camera account through, so that check
                                                     // still holds and the first isolated name is the one
                                                     // refused.
                                                     r.validAccount = [](std::string_view a) {
                                                         return a == "runtime.cameras";
                                                     };
                                                 },
                                                 "An isolated vault account was rejected."},
                                           Fault{"SelfTestAccountOutsideIsolation",
                                                 [](Builders& r) {
                                                     // Accepts the bare test account, which is valid only
                                                     // behind an isolated prefix; other names are judged
                                                     // as usual.
                                                     r.validAccount = [real = r.validAccount](std::string_view a) {
                                                         return a == "selftest.persist" || real(a);
                                                     };
                                                 },
                                                 "The vault accepted an account outside Orvello's scope."},
                                           Fault{"AnyIsolatedPrefixAccepted",
                                                 [](Builders& r) {
                                                     // Looks at the first word alone, so a malformed name
                                                     // such as "isolated.x" gets in with whatever follows
                                                     // the dot.
                                                     r.validAccount = [real = r.validAccount](std::string_view a) {
                                                         return a.starts_with("isolated.") || real(a);
                                                     };
                                                 },
                                                 "The vault accepted an account outside Orvello's scope."}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Home folder and record store -------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    HomeFolderAndStore, SelfCheckFaultTest,
    ::testing::Values(
        Fault{"ExplicitFolderIgnored",
              [](Builders& r) {
                  // Returns the default folder whenever an explicit one is given; a remembered
                  // folder is still resolved properly.
                  r.resolveHome = [real = r.resolveHome](const auto& e, const auto& m) {
                      return e ? orvello::HomeDirectory::defaultFolder() : real(e, m);
                  };
              },
              "An explicit home folder changed."},
        Fault{"RememberedFolderReplacedByTheDefault",
              [](Builders& r) {
                  // Explicit folders keep working, so the run passes that check and fails where a
                  // remembered folder comes back as this fixed path.
                  r.resolveHome = [real = r.resolveHome](const auto& e, const auto& m) {
                      return e ? real(e, m) : fs::path("/home/someone/.local/share/Orvello/Mac");
                  };
              },
              "A remembered home folder changed."},
        Fault{"RelativePathFallsBackToTheDefault",
              [](Builders& r) {
                  // An absolute path goes to the real rule. A relative one such as "homes/a"
                  // yields "/fallback" where an error is due, which is the silent replacement the
                  // check looks for.
                  r.resolveHome = [real = r.resolveHome](const auto& e, const auto& m) {
                      return e && !e->starts_with("/") ? fs::path("/fallback") : real(e, m);
                  };
              },
              "An invalid or unavailable saved home silently opened elsewhere."},
        Fault{"MissingRememberedFolderAccepted",
              [](Builders& r) { r.resolveHome = [](const auto& e, const auto& m) { return fs::path(e ? *e : *m); }; },
              "An invalid or unavailable saved home silently opened elsewhere."},
        Fault{"RecordsLostOnReopening",
              [](Builders& r) {
                  // Answers as if no record existed. The writes still succeed, so the loss shows
                  // only when the record is read back.
                  r.read = [](const orvello::HomeDatabase&, const std::string&) { return std::optional<Json>(); };
              },
              "Preferences did not survive reopening."},
        Fault{"QuotedIdentifierNotStoredLiterally",
              [](Builders& r) {
                  // Cuts the identifier at its first quote: "a'b" is stored as "a". Without a
                  // quote, find gives npos and substr keeps the whole text, so ordinary
                  // identifiers are not affected.
                  r.write = [real = r.write](orvello::HomeDatabase& store, const std::string& id, const Json& body) {
                      real(store, id.substr(0, id.find('\'')), body);
                  };
              },
              "Identifier was not stored safely."},
        Fault{"WriteCommittedBeforeTheBlocksError",
              [](Builders& r) {
                  // Runs the block with no transaction around it. Its exception still reaches the
                  // caller, but what it wrote before that is not rolled back.
                  r.transaction = [](orvello::HomeDatabase&, const std::function<void()>& body) { body(); };
              },
              "An interrupted restore was partly committed."},
        Fault{"LayoutRecordNotWritten",
              [](Builders& r) {
                  // Drops the layout write without an error, while other records are stored, so
                  // the earlier preference check still passes.
                  r.write = [real = r.write](orvello::HomeDatabase& store, const std::string& id, const Json& body) {
                      if (id != "layout") real(store, id, body);
                  };
              },
              "Overview layout did not survive reopening."},
        Fault{"LayoutEntriesStoredAsText",
              [](Builders& r) {
                  // Keeps the key but stores the entries as one JSON text: a list such as [1,2]
                  // comes back as the string "[1,2]". Testing for the key alone would not notice.
                  r.write = [real = r.write](orvello::HomeDatabase& store, const std::string& id, const Json& body) {
                      real(store, id, id == "layout" ? Json{{"entries", body.at("entries").dump()}} : body);
                  };
              },
              "Overview layout did not survive reopening."},
        Fault{"StoreWriteFails",
              [](Builders& r) {
                  // Stands for a full disk. The store's own sentence must end the run, not one
                  // about preferences that were lost.
                  r.write = [](orvello::HomeDatabase&, const std::string&, const Json&) {
                      throw HomeError("Your change was not saved. Check available disk space and retry.");
                  };
              },
              "Your change was not saved. Check available disk space and retry."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Containment, colour, floor plans, cloud sign-in, groups ------------------

INSTANTIATE_TEST_SUITE_P(
    StatelessRules, SelfCheckFaultTest,
    ::testing::Values(Fault{"ContainmentRefusesEverything",
                            [](Builders& r) { r.contained = [](const fs::path&, const fs::path&) { return false; }; },
                            "Valid bundle path was rejected."},
                      Fault{"ContainmentWithoutNormalising",
                            [](Builders& r) {
                                // Compares the paths part by part as written. For root /a/b and
                                // file /a/b/../c the parts of the root all match and ".." is left
                                // over, so the file counts as inside although it resolves to /a/c.
                                r.contained = [](const fs::path& file, const fs::path& root) {
                                    auto [rootEnd, fileAt] =
                                        std::mismatch(root.begin(), root.end(), file.begin(), file.end());
                                    // The first half means the file begins with all of the root's
                                    // parts, the second that something follows them; the root
                                    // itself is therefore not contained.
                                    return rootEnd == root.end() && fileAt != file.end();
                                };
                            },
                            "Traversal was allowed."},
                      Fault{"ContainmentByTextPrefix",
                            [](Builders& r) {
                                // Normalises first, so traversal is still refused, but then
                                // compares characters instead of parts: with root /a/bundle, the
                                // path /a/bundle-old/x begins with the same text and is let in.
                                r.contained = [](const fs::path& file, const fs::path& root) {
                                    std::string text = file.lexically_normal().string();
                                    return text.size() > root.string().size() && text.starts_with(root.string());
                                };
                            },
                            "Sibling prefix was allowed."},
                      Fault{"ColourBytesReadInReverse",
                            [](Builders& r) {
                                // Swaps red and blue, so 112233 is read as 332211. A grey would
                                // hide this, as its channels are equal.
                                r.rgb = [real = r.rgb](std::string_view text) {
                                    auto colour = real(text);
                                    // Text that is no colour gives an empty optional, which must
                                    // be passed on untouched.
                                    if (colour) std::swap(colour->r, colour->b);
                                    return colour;
                                };
                            },
                            "Imported colour conversion failed."},
                      Fault{"AnyColourTextAccepted",
                            [](Builders& r) {
                                // Turns "no colour" into a default Rgb. Valid text converts as
                                // before, so the conversion check passes and the one for invalid
                                // text fails.
                                r.rgb = [real = r.rgb](std::string_view text) {
                                    return real(text).value_or(brindle::Rgb{});
                                };
                            },
                            "Invalid colour was accepted."},
                      Fault{"FloorPlanStoreRefusesAValidPlan",
                            [](Builders& r) {
                                // The return type is spelled out because the body only throws;
                                // without it the lambda would be deduced as void.
                                r.planStoreValidate = [](std::string_view) -> Json {
                                    // A PlanError, not a HomeError: the run must let this type
                                    // through with its sentence intact as well.
                                    throw brindle::PlanError(
                                        "Quarrow", 1, "This file is not a Quarrow floor plan (no \"rooms\" list).");
                                };
                            },
                            "This file is not a Quarrow floor plan (no \"rooms\" list)."},
                      Fault{"PlanValidationRefusesOpenings",
                            [](Builders& r) {
                                // Plans without openings are still judged by the real rule; the
                                // refusal hits the valid plan that has some.
                                r.planValidate = [real = r.planValidate](const Json& plan) {
                                    if (plan.contains("openings")) throw HomeError("A plan opening is invalid.");
                                    real(plan);
                                };
                            },
                            "A plan opening is invalid."},
                      Fault{"RoomGeometryUnchecked",
                            [](Builders& r) {
                                // Searches the plan's text for one word and ignores all
                                // measurements. Plans holding a password are still refused, so the
                                // missing geometry test is what shows.
                                r.planValidate = [](const Json& plan) {
                                    if (plan.dump().find("password") != std::string::npos)
                                        throw HomeError("Credentials.");
                                };
                            },
                            "Invalid room geometry was accepted."},
                      Fault{"CredentialKeysUnchecked",
                            [](Builders& r) {
                                // Removes the lights before the real rule looks, so a credential
                                // key inside a light goes unseen while rooms and openings are
                                // still examined.
                                r.planValidate = [real = r.planValidate](const Json& plan) {
                                    // The plan arrives as const, so the key is removed from a
                                    // copy.
                                    Json copy = plan;
                                    copy.erase("lights");
                                    real(copy);
                                };
                            },
                            "A credential was accepted in layout data."},
                      Fault{"ChallengeInStandardBase64",
                            [](Builders& r) {
                                // Hashes correctly but encodes for the wrong alphabet. PKCE uses
                                // the URL-safe form without padding: a 32-byte digest takes 43
                                // characters there and 44 in padded standard form, so the two
                                // cannot match.
                                r.challenge = [](std::string_view verifier) {
                                    return brindle::crypto::base64(brindle::crypto::sha256(verifier));
                                };
                            },
                            "PKCE challenge differs from the reference vector."},
                      Fault{"AnyTokenAccepted",
                            [](Builders& r) { r.validToken = [](std::string_view) { return true; }; },
                            "An invalid cloud grant was accepted."},
                      Fault{"MechanicalNamesAdmitted",
                            [](Builders& r) {
                                // Hides the device's own name from the real rule, which then sees
                                // "Lamp" and cannot refuse by name. The other fields are passed on
                                // as they were.
                                r.groupEligible = [real = r.groupEligible](const Json& device) {
                                    Json renamed = device;
                                    renamed["name"] = "Lamp";
                                    return real(renamed);
                                };
                            },
                            "A mechanical device was admitted to a group."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Confirmed voice-assistant state ----------------------------------------

// The real rule applied to a sample changed by `edit` first.
std::function<void(Builders&)> alexaSampleEdited(std::function<void(Json&, WallTime&)> edit) {
    // `edit` is captured by copy in both lambdas, because the returned function runs long after
    // this call has ended.
    return [edit](Builders& r) {
        // `now` is taken by value, so an edit can shift the clock for this one call without
        // changing the caller's time.
        r.observedAlexaState = [real = r.observedAlexaState, edit](const Json& sample, WallTime now) {
            // The caller's sample is const and stays as it was; the edit works on this copy.
            Json copy = sample;
            edit(copy, now);
            return real(copy, now);
        };
    };
}

INSTANTIATE_TEST_SUITE_P(
    AlexaFeedback, SelfCheckFaultTest,
    ::testing::Values(Fault{"RequestsShownAsState", alexaSampleEdited([](Json& s, WallTime& now) {
                                // Rewrites a request that was merely sent into a complete
                                // confirmed sample, checked now and valid for 30 seconds, so the
                                // real rule has nothing left to refuse.
                                if (s.value("status", "") == "sent") {
                                    // The new object is built in full before it replaces `s`,
                                    // which is why the old observation can still be read inside
                                    // it.
                                    s = {{"status", "confirmed"},
                                         {"source", "alexa_state"},
                                         {"observation", s["observation"]},
                                         {"checkedAt", brindle::dates::iso8601Fractional(now)},
                                         {"sampledAt", brindle::dates::iso8601Fractional(now)},
                                         {"expiresAt",
                                          brindle::dates::iso8601Fractional(now + std::chrono::seconds(30))}};
                                }
                            }),
                            "An unconfirmed Alexa request was shown as real state."},
                      Fault{"BrightnessKeptAsAnInteger",
                            [](Builders& r) {
                                // Works on the result, not on the sample: the conversion to int
                                // drops the fraction, so a brightness of 42.5 would become 42.
                                r.observedAlexaState = [real = r.observedAlexaState](const Json& sample, WallTime now) {
                                    Json state = real(sample, now);
                                    // States without a brightness are passed on untouched;
                                    // indexing them would add a null entry.
                                    if (state.contains("brightness"))
                                        state["brightness"] = state["brightness"].get<int>();
                                    return state;
                                };
                            },
                            "Confirmed Alexa feedback was not preserved."},
                      Fault{"SampleOlderThanItsCheckRefused", alexaSampleEdited([](Json& s, WallTime&) {
                                // The timestamps are compared as text, which follows time order as
                                // long as both are written in the same format. A sample taken
                                // before its check is legitimate, and this wrongly marks it stale.
                                if (s.value("sampledAt", "") < s.value("checkedAt", "")) s["status"] = "stale";
                            }),
                            "Confirmed Alexa feedback was not preserved."},
                      Fault{"ColourKeptAsWritten",
                            [](Builders& r) {
                                // Puts the observation's own colour text back in place of the form
                                // the rule made from it, so the state no longer carries the
                                // converted value.
                                r.observedAlexaState = [real = r.observedAlexaState](const Json& sample, WallTime now) {
                                    Json state = real(sample, now);
                                    if (state.contains("color")) state["color"] = sample.at("observation").at("color");
                                    return state;
                                };
                            },
                            "Confirmed Alexa lighting feedback was lost."},
                      Fault{"BooleanKelvinKept",
                            [](Builders& r) {
                                // Adds a kelvin value taken from a boolean, so true becomes 1 in
                                // the state although it is no temperature.
                                r.observedAlexaState = [real = r.observedAlexaState](const Json& sample, WallTime now) {
                                    Json state = real(sample, now);
                                    // A sample without the field gives null, which is not a
                                    // boolean, so its state is left alone. The reference keeps the
                                    // returned temporary alive until the end of the function.
                                    const Json& kelvin = sample.at("observation").value("kelvin", Json());
                                    if (kelvin.is_boolean()) state["kelvin"] = kelvin.get<bool>() ? 1 : 0;
                                    return state;
                                };
                            },
                            "Invalid lighting feedback became device state."},
                      Fault{"ExpiryInstantCountsAsFresh",
                            alexaSampleEdited([](Json&, WallTime& now) { now -= std::chrono::milliseconds(1); }),
                            "An expired Alexa sample was extended by the display cache."},
                      Fault{"TimestampsOptional", alexaSampleEdited([](Json& s, WallTime& now) {
                                // Touches just the samples without a sampling time and gives them
                                // all that a confirmed one needs.
                                if (!s.contains("sampledAt")) {
                                    for (const char* key : {"sampledAt", "checkedAt", "expiresAt"})
                                        s[key] = brindle::dates::iso8601Fractional(now);
                                    // The timestamps alone would not do: the source has to be the
                                    // accepted one too.
                                    s["source"] = "alexa_state";
                                    // The loop above set the expiry to `now`, which counts as
                                    // already expired, so it is moved 10 seconds ahead.
                                    s["expiresAt"] = brindle::dates::iso8601Fractional(now + std::chrono::seconds(10));
                                }
                            }),
                            "An Alexa acknowledgement without sample timestamps became state."},
                      Fault{"PowerReadLoosely", alexaSampleEdited([](Json& s, WallTime&) {
                                // Reads the one invalid word as "ON"; other power values reach the
                                // real rule as they are.
                                if (s["observation"].value("power", "") == "unknown") s["observation"]["power"] = "ON";
                            }),
                            "Invalid Alexa feedback was accepted."},
                      Fault{"AnySourceCounts",
                            alexaSampleEdited([](Json& s, WallTime&) { s["source"] = "alexa_state"; }),
                            "Alexa discovery became confirmed state."},
                      Fault{"FutureSamplesCount", alexaSampleEdited([](Json& s, WallTime&) {
                                // Pulls a sample from the future back to the time of its check,
                                // which makes it look valid. Text comparison is enough here, as
                                // the timestamps share one format.
                                if (s.value("sampledAt", "") > s.value("checkedAt", ""))
                                    s["sampledAt"] = s["checkedAt"];
                            }),
                            "A future Alexa sample became confirmed state."},
                      Fault{"LongExpiriesAccepted", alexaSampleEdited([](Json& s, WallTime& now) {
                                // Picks samples taken and checked at the same moment and shortens
                                // their expiry to 30 seconds from now, which hides one that was
                                // too long. Without either timestamp both sides are "" and equal
                                // too, but the sample gains nothing except an expiry.
                                if (s.value("sampledAt", "") == s.value("checkedAt", ""))
                                    s["expiresAt"] = brindle::dates::iso8601Fractional(now + std::chrono::seconds(30));
                            }),
                            "An Alexa sample exceeded its freshness limit."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Lighting controls and relinking ------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    LightingAndRelinking, SelfCheckFaultTest,
    ::testing::Values(Fault{"ColourNamesRepeated",
                            [](Builders& r) {
                                // Lets the real rule do its work, then puts the light's original
                                // list of names back over the choices it had cleaned.
                                r.lightingCapabilities = [real = r.lightingCapabilities](const Json& c, const Json& l,
                                                                                         bool light) {
                                    Json result = real(c, l, light);
                                    // Results without a colour choice stay without one, so the
                                    // control itself is not added by mistake.
                                    if (result.contains("colorName"))
                                        result["colorName"]["choices"] = l.at("colorNames");
                                    return result;
                                };
                            },
                            "Alexa colour choices were not deduplicated."},
                      Fault{"ColourWithoutTheControl",
                            [](Builders& r) {
                                // Ignores the controls passed in and claims both colour ones, so a
                                // light that never advertised them gets them enabled.
                                r.lightingCapabilities = [real = r.lightingCapabilities](const Json&, const Json& l,
                                                                                         bool light) {
                                    return real(Json::array({"setColor", "setColorTemperature"}), l, light);
                                };
                            },
                            "Unadvertised colour control was enabled."},
                      Fault{"SwitchesGetLightingControls",
                            [](Builders& r) {
                                // Drops the flag that tells lights from other devices and always
                                // says "light", so a switch is given brightness or colour.
                                r.lightingCapabilities = [real = r.lightingCapabilities](const Json& c, const Json& l,
                                                                                         bool) {
                                    return real(c, l, true);
                                };
                            },
                            "A switch acquired lighting controls."},
                      Fault{"ScenesDispatched",
                            [](Builders& r) {
                                // Answers "scene" with an operation name, where the rule should
                                // give none; other actions still go to the real one.
                                r.lightingOperation = [real = r.lightingOperation](std::string_view a, const Json& v) {
                                    return a == "scene" ? std::optional<std::string>("activateScene") : real(a, v);
                                };
                            },
                            "Alexa dispatch accepted an unsupported operation."},
                      Fault{"GeometryDroppedOnRelinking",
                            [](Builders& r) {
                                // Relinks correctly and then removes one coordinate from the first
                                // menu entry, the smallest loss of position the check must notice.
                                r.relink = [real = r.relink](const Json& home, const Json& s, const Json& t) {
                                    Json result = real(home, s, t);
                                    result["preferences"]["menuLayout"][0].erase("y");
                                    return result;
                                };
                            },
                            "Linking a light disturbed its geometry or Motor."},
                      Fault{"OldTileKept",
                            [](Builders& r) {
                                // Takes away what the relinked home holds under "alexa_lamp" in
                                // its metadata, while the new link and the layout stay right.
                                r.relink = [real = r.relink](const Json& home, const Json& s, const Json& t) {
                                    Json result = real(home, s, t);
                                    result["metadata"].erase("alexa_lamp");
                                    return result;
                                };
                            },
                            "The old Alexa tile remained duplicated."},
                      Fault{"OtherProvidersRelinked",
                            [](Builders& r) {
                                // Sets the target on all lights and ignores the source identifier,
                                // so lights that belong to another provider are moved as well.
                                r.relinkPlan = [](const Json& plan, std::string_view, std::string_view target) {
                                    Json result = plan;
                                    // Taken by reference, so the assignment changes the result and
                                    // not a copy of the light.
                                    for (Json& light : result["lights"]) light["link"]["id"] = target;
                                    return result;
                                };
                            },
                            "A 3D binding migration changed geometry or another provider."},
                      Fault{"SceneValuesUnchecked",
                            [](Builders& r) {
                                // Lowers the target's minimum brightness to 0 before the real rule
                                // sees it. If a light really starts at 10, a scene value of 5
                                // should be dropped, but now it appears to fit and survives.
                                r.relink = [real = r.relink](const Json& home, const Json& s, const Json& t) {
                                    Json widened = t;
                                    widened["capabilities"]["brightness"]["min"] = 0.0;
                                    return real(home, s, widened);
                                };
                            },
                            "An incompatible scene value survived provider migration."},
                      Fault{"RelinkingRefused",
                            [](Builders& r) {
                                // Refuses outright; the run has to end with this sentence rather
                                // than with one of its own about the result.
                                r.relink = [](const Json&, const Json&, const Json&) -> Json {
                                    throw HomeError("Choose a discovered WiZ light.");
                                };
                            },
                            "Choose a discovered WiZ light."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Overview layouts and schedules -----------------------------------------

INSTANTIATE_TEST_SUITE_P(
    LayoutsAndSchedules, SelfCheckFaultTest,
    ::testing::Values(
        Fault{"ValidLayoutRefused",
              [](Builders& r) {
                  // Rejects valid layouts too, so the run stops at the first one, with the rule's
                  // sentence.
                  r.validateLayout = [](const Json&) -> Json {
                      throw HomeError(
                          "Each overview item needs a unique identifier, a supported size and a "
                          "visibility choice.");
                  };
              },
              "Each overview item needs a unique identifier, a supported size and a visibility choice."},
        Fault{"RepeatedIdentifiersAccepted",
              [](Builders& r) {
                  // Waves through layouts of exactly three items. That length is tied to the
                  // built-in case with a repeated identifier: if the case changes size, this fault
                  // no longer reaches it.
                  r.validateLayout = [real = r.validateLayout](const Json& layout) {
                      return layout.size() == 3 ? layout : real(layout);
                  };
              },
              "An invalid overview layout was accepted."},
        Fault{"NumbersAcceptedAsVisibility",
              [](Builders& r) {
                  // Turns a numeric "hidden" into false before the real rule looks, so 0 or 1
                  // passes for a proper visibility choice.
                  r.validateLayout = [real = r.validateLayout](const Json& layout) {
                      Json copy = layout;
                      for (Json& item : copy)
                          if (item.contains("hidden") && item["hidden"].is_number()) item["hidden"] = false;
                      real(copy);
                      // Hands back the layout as it came, not the mended copy; the real rule is
                      // called just for its refusals.
                      return layout;
                  };
              },
              "An invalid overview layout was accepted."},
        Fault{"NoLimitOnItems",
              [](Builders& r) {
                  // Skips the rule for more than 400 items, while a list of exactly 400 is still
                  // validated in full.
                  r.validateLayout = [real = r.validateLayout](const Json& layout) {
                      return layout.size() > 400 ? layout : real(layout);
                  };
              },
              "An invalid overview layout was accepted."},
        Fault{"FractionalGeometryRefused",
              [](Builders& r) {
                  // Refuses any item with an "x", so a valid layout with fractional positions is
                  // turned away, while layouts without geometry pass.
                  r.validateLayout = [real = r.validateLayout](const Json& layout) {
                      for (const Json& item : layout)
                          if (item.contains("x")) throw HomeError("Invalid widget dimensions.");
                      return real(layout);
                  };
              },
              "Invalid widget dimensions."},
        Fault{"BooleansAcceptedAsDimensions",
              [](Builders& r) {
                  // Replaces booleans standing where a dimension belongs by 0.5, a number, before
                  // the real rule sees them. The three keys that are booleans by right are left
                  // alone, so other layouts keep their meaning.
                  r.validateLayout = [real = r.validateLayout](const Json& layout) {
                      Json copy = layout;
                      // Both loops change `copy` itself: `item` is a reference, and so is what
                      // entry.value() returns.
                      for (Json& item : copy)
                          for (auto entry : item.items())
                              if (entry.value().is_boolean() && entry.key() != "hidden" && entry.key() != "minimized" &&
                                  entry.key() != "maximized")
                                  entry.value() = 0.5;
                      // Called for its refusals alone; the caller gets the original layout,
                      // booleans included.
                      real(copy);
                      return layout;
                  };
              },
              "Boolean accepted as widget dimensions."},
        Fault{"FutureTimerDue",
              [](Builders& r) {
                  // Looks at the status and ignores the time, so a scheduled timer is due at once,
                  // however far ahead it lies.
                  r.isDue = [](const Json& item, WallTime) { return item.value("status", "") == "scheduled"; };
              },
              "A future timer became due."},
        Fault{"ExecutingTimerDue",
              [](Builders& r) {
                  // Relabels the item as scheduled, so the real rule tests its time only. One that
                  // is already executing then counts as due and would run a second time.
                  r.isDue = [real = r.isDue](const Json& item, WallTime now) {
                      Json copy = item;
                      copy["status"] = "scheduled";
                      return real(copy, now);
                  };
              },
              "An executing timer was replayed."},
        Fault{"LateTimersNeverMissed", [](Builders& r) { r.missed = [](const Json&, WallTime) { return false; }; },
              "A missed timer would execute after wake."},
        Fault{"HoursWrapAround",
              [](Builders& r) {
                  // Wraps the hour as a clock would: 25 - 24 = 1, so "25:00" gets the next "01:00"
                  // where it should get no time at all. Other times reach the real rule unchanged.
                  r.nextDaily = [real = r.nextDaily](std::string_view time, WallTime after) {
                      return real(time == "25:00" ? "01:00" : time, after);
                  };
              },
              "Invalid schedule time accepted."},
        Fault{"NoDailyTimeFound",
              [](Builders& r) { r.nextDaily = [](std::string_view, WallTime) { return std::optional<WallTime>(); }; },
              "Daily schedule failed."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
