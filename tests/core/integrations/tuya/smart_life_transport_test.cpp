// The Smart Life channel's primitives against vectors computed by node:crypto
// (fixtures/smart_life_vectors.js and its output).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/integrations/tuya/smart_life_service.h"
#include "core/integrations/tuya/smart_life_transport.h"
#include "core/runtime/crypto.h"

namespace {

using namespace brindle;
namespace sl = brindle::smartlife;

Json vectors() {
    std::ifstream file(std::filesystem::path(ORVELLO_SOURCE_DIR) /
                       "tests/core/integrations/tuya/fixtures/smart_life_vectors.json");
    // If the file cannot be opened, the text stays empty and the parser throws, so a wrong source
    // directory shows up as a parse error.
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

// Turns the outcome of a step into text that a table can compare. The prefix marks a Failure, a
// plain SentenceError gives its bare message, and a step that does not throw gives "". Any other
// exception passes through and fails the test.
std::string failureOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const SmartLifeService::Failure& failure) {
        return "Failure: " + std::string(failure.what());
    } catch (const SentenceError& error) {
        return error.what();
    }
    return "";
}

// Follows the channel's key chain: the request id and refresh token give the hash key by MD5, and
// the request id and hash key give the secret. The hash key signs and the secret encrypts, so an
// error early in the chain shows up in the later comparisons too.
TEST(SmartLifeTransport, MatchesTheVectorsOfAnIndependentImplementation) {
    Json v = vectors();
    std::string secret = v["secret"];
    EXPECT_EQ(v["hashKey"], sl::md5Hex(v["requestId"].get<std::string>() + v["refreshToken"].get<std::string>()));
    EXPECT_EQ(sl::secret(v["requestId"].get<std::string>(), v["hashKey"].get<std::string>()), secret);
    // Writing the parsed query out again must give the same bytes, because the encryption and the
    // signature work on the text and not on the JSON value.
    EXPECT_EQ(v["query"], sl::compactJSON(Json::parse(v["query"].get<std::string>())));
    // Passing the recorded nonce makes the encryption repeatable; without it a fresh one is drawn
    // and the texts could not be compared.
    EXPECT_EQ(v["encryptedQuery"],
              sl::encrypt(v["query"].get<std::string>(), secret, v["nonceQuery"].get<std::string>()));
    EXPECT_EQ(v["encryptedBody"], sl::encrypt(v["body"].get<std::string>(), secret, v["nonceBody"].get<std::string>()));
    sl::HeaderList headers{{"X-appKey", v["clientId"]},
                           {"X-requestId", v["requestId"]},
                           {"X-sid", ""},
                           {"X-time", v["time"]},
                           {"X-token", v["accessToken"]}};
    EXPECT_EQ(v["sign"], sl::sign(v["hashKey"].get<std::string>(), headers, v["encryptedQuery"].get<std::string>(),
                                  v["encryptedBody"].get<std::string>()));
    EXPECT_EQ(v["answerPlain"], sl::decrypt(v["answer"].get<std::string>(), secret));
    // A request-direction text is also an answer-direction one.
    EXPECT_EQ(v["body"], sl::decrypt(v["encryptedBody"].get<std::string>(), secret));
}

// The signed text joins name=value pairs with "||" and then appends the query and the body without
// a separator. A header with an empty value adds neither its name nor a separator: A, X-sid and
// X-token give "A=1" + "q" + "b".
TEST(SmartLifeTransport, SignsOnlyTheHeadersThatHaveAValue) {
    std::string withoutToken = sl::sign("key", {{"A", "1"}, {"X-sid", ""}, {"X-token", ""}}, "q", "b");
    EXPECT_EQ(withoutToken, crypto::hex(crypto::hmacSha256("key", "A=1qb")));
    EXPECT_EQ(sl::sign("key", {{"A", "1"}, {"B", "2"}}, "", ""), crypto::hex(crypto::hmacSha256("key", "A=1||B=2")));
}

// There are two stages of refusal. Text that is not strict base64, or too short, is a Failure
// before any decryption; text of a possible length with a wrong tag gives the integrity sentence.
// A sealed text of 28 bytes would be only nonce and tag (12 + 16), so 29 is the smallest length
// that gets as far as the tag.
TEST(SmartLifeTransport, DecryptRefusesWhatIsNotASealedAnswer) {
    const std::string key = "0123456789abcdef";
    std::string sealed = sl::encrypt("x", key, std::string("ABCDEFGHJKMN"));  // 12 + 1 + 16 = 29 bytes
    auto tampered = *crypto::fromBase64(sealed);
    // The tag is at the end, so changing one bit of the last byte leaves the nonce and the
    // encrypted text intact.
    tampered.back() ^= 1;
    std::string flipped = crypto::base64(tampered);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"not base64", "not*base64!", "Failure: Could not decode the response from Smart Life"},
        {"base64 with a line break", sealed.substr(0, 8) + "\n" + sealed.substr(8),
         "Failure: Could not decode the response from Smart Life"},
        {"28 bytes", crypto::base64(std::string(28, 'x')), "Failure: Could not decode the response from Smart Life"},
        {"29 bytes that do not authenticate", crypto::base64(std::string(29, 'x')), sl::kIntegrityFailure},
        {"a flipped tag", flipped, sl::kIntegrityFailure},
        {"another key", sealed, sl::kIntegrityFailure},
    };
    for (const auto& c : cases) {
        // The other key has the same length, so it is the tag that fails and not the key size.
        std::string usedKey = std::string(c.what) == "another key" ? "fedcba9876543210" : key;
        EXPECT_EQ(failureOf([&] { sl::decrypt(c.text, usedKey); }), c.expected) << c.what;
    }
    EXPECT_EQ(sl::decrypt(sealed, key), "x");
    // Authenticated bytes that are no valid UTF-8 give an empty text and not an exception.
    EXPECT_EQ(sl::decrypt(sl::encrypt("\xff\xfe", key), key), "") << "plain bytes that are not UTF-8";
    EXPECT_EQ(sl::decrypt(sl::encrypt("h\u00e9llo \u2603", key), key), "h\u00e9llo \u2603");
}

TEST(SmartLifeTransport, NoncesAreTwelveCharactersOfTheFortyEightCharacterAlphabet) {
    const std::string alphabet = "ABCDEFGHJKMNPQRSTWXYZabcdefhijkmnprstwxyz2345678";
    ASSERT_EQ(alphabet.size(), 48u);
    std::set<char> seen;
    // 400 nonces of 12 characters are 4800 draws, about 100 for each of the 48 characters, so an
    // even draw practically cannot miss one.
    for (int i = 0; i < 400; ++i) {
        std::string nonce = sl::makeNonce();
        ASSERT_EQ(nonce.size(), 12u);
        for (char c : nonce) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << nonce;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 48u) << "every character of the alphabet is drawn";
    std::string encrypted = sl::encrypt("{}", "0123456789abcdef");
    // 12 bytes are four groups of three and fill exactly 16 base64 characters without padding. The
    // text can therefore be split at 16, and the rest decodes on its own to the 2 encrypted bytes
    // of "{}" and the 16-byte tag.
    EXPECT_EQ(encrypted.substr(0, 16).find('='), std::string::npos) << "the nonce fills whole base64 groups";
    EXPECT_EQ(crypto::fromBase64(encrypted.substr(16))->size(), 2u + 16u);
}

TEST(SmartLifeTransport, RequestIdsAreLowerCaseVersionFourUuids) {
    std::string id = sl::makeRequestId();
    ASSERT_EQ(id.size(), 36u);
    // The version digit opens the third group: 8 + 1 + 4 + 1 = 14 characters come before it.
    EXPECT_EQ(id[14], '4');
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
    EXPECT_NE(id, sl::makeRequestId());
}

TEST(SmartLifeTransport, CompactJsonKeepsSlashesAndRefusesTextThatIsNotUtf8) {
    EXPECT_EQ(sl::compactJSON(Json{{"a", "x/y"}, {"b", {1, 2}}}), R"({"a":"x/y","b":[1,2]})");
    // One text that is not UTF-8 turns the whole object into "{}"; no exception reaches the
    // caller.
    EXPECT_EQ(sl::compactJSON(Json{{"a", "\xff"}}), "{}");
}

// Accepts letters, digits and "-", ".", "_", "~" only. "." and ".." consist of allowed characters
// but are path segments with a meaning of their own, while "..." is an ordinary name. An encoded
// slash is refused as well, because "%" is not in the set.
TEST(SmartLifeTransport, PathValuesMustBeUnreservedRuns) {
    struct Case {
        std::string value;
        bool accepted;
    } cases[] = {
        {"bf12ab34cd", true}, {"a-b_c.d~e", true}, {"", false},       {".", false},     {"..", false},
        {"a/b", false},       {"a?b", false},      {"a%2Fb", false},  {"a b", false},   {"a#b", false},
        {"a,b", false},       {"...", true},       {"\u00e9", false}, {"a&b=c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sl::isUrlValue(c.value), c.accepted) << c.value;
    // Works on UTF-8 bytes, so é becomes two escapes. A space becomes %20 and never "+", and a
    // literal "+" is escaped.
    EXPECT_EQ(sl::percentEncode("a+b/c=d-._~ \u00e9"), "a%2Bb%2Fc%3Dd-._~%20%C3%A9");
}

}  // namespace
