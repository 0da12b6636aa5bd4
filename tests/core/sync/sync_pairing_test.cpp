#include "core/sync/sync_pairing.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/runtime/crypto.h"
#include "core/runtime/json.h"

namespace {

using brindle::SyncPairing;
using Bytes = std::vector<std::uint8_t>;

// The sum wraps at 256, so the default key runs 0xFB, 0x02, 0x09 and on. The first byte matters:
// its top six bits are 62, which is "+" in standard base64 and "-" in the URL alphabet, so the two
// encodings of this key are sure to differ.
Bytes key32(std::uint8_t first = 0xFB) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i * 7);
    return key;
}

std::string urlKey(const Bytes& key) { return SyncPairing::base64URL(key); }

TEST(SyncPairing, GeneratedRecordsHaveALowerCaseUuidAFreshKeyAndALinkThatReadsBack) {
    auto a = SyncPairing::generate("Studio Mac");
    auto b = SyncPairing::generate("Studio Mac");
    EXPECT_TRUE(
        std::regex_match(a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << a.id;
    EXPECT_EQ(a.key.size(), 32u);
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.id, b.id);
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // order of the parameters and the escape of the space as %20, and leaves the random key out of
    // the comparison.
    EXPECT_EQ(a.link().rfind("quarrow://pair?v=1&id=" + a.id + "&name=Studio%20Mac&key=", 0), 0u) << a.link();
    EXPECT_EQ(SyncPairing::fromLink(a.link()), a);
}

TEST(SyncPairing, NamesWithQuerySyntaxAndNonAsciiLettersSurviveTheLink) {
    // Each name holds something that would break an unescaped query: "&" and "#" would end the
    // value early, "%" would start an escape, and "+" must not come back as a space. The empty
    // name must stay empty and not turn into a default.
    for (std::string name : {"", "Ann's Mac & Co = 1 + 2 # top", "Küche 🏠 Mac", "100% /?x", "a+b"}) {
        SyncPairing pairing{"id-1", name, key32()};
        auto back = SyncPairing::fromLink(pairing.link());
        ASSERT_TRUE(back) << pairing.link();
        EXPECT_EQ(back->name, name);
        EXPECT_EQ(*back, pairing);
    }
}

TEST(SyncPairing, LinksAreReadByTheirRules) {
    auto key = urlKey(key32());
    struct Case {
        std::string link;
        std::optional<std::string> id;  // nothing: refused
        std::string name;
    };
    // A missing name falls back to "Mac", but a name that is present and empty stays empty. The
    // first of two equal parameters wins, order and unknown parameters don't matter, and a literal
    // "+" stays a plus: "a+b%2Bc" reads as "a+b+c". Port, path, fragment and surrounding white
    // space are ignored, while version, scheme, host, id and key length must all be right.
    const std::vector<Case> cases = {
        {"  quarrow://pair?v=1&id=abc&name=M&key=" + key + "\n", "abc", "M"},
        {"quarrow://pair?v=1&id=abc&key=" + key, "abc", "Mac"},
        {"quarrow://pair?v=1&id=abc&name=&key=" + key, "abc", ""},
        {"quarrow://pair?v=1&id=abc&name&key=" + key, "abc", ""},
        {"quarrow://pair?v=1&id=first&id=second&name=M&key=" + key, "first", "M"},
        {"quarrow://pair?name=a+b%2Bc&extra=1&key=" + key + "&id=x&v=1", "x", "a+b+c"},
        {"quarrow://pair:99/path?v=1&id=abc&name=M&key=" + key + "#frag", "abc", "M"},
        {"quarrow://pair?v=2&id=abc&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://pair?id=abc&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://pair?v=1&id=&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://pair?v=1&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://pair?v=1&id=abc&name=M", std::nullopt, ""},
        {"quarrow://pair?v=1&id=abc&name=M&key=" + urlKey(Bytes(31, 1)), std::nullopt, ""},
        {"quarrow://pair?v=1&id=abc&name=M&key=" + urlKey(Bytes(33, 1)), std::nullopt, ""},
        {"quarrow://pair?v=1&id=abc&name=M&key=" + key + "!", std::nullopt, ""},
        {"orvello://pair?v=1&id=abc&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://other?v=1&id=abc&name=M&key=" + key, std::nullopt, ""},
        {"quarrow:pair?v=1&id=abc&name=M&key=" + key, std::nullopt, ""},
        {"quarrow://pair?v=1&id=a b&key=" + key, std::nullopt, ""},  // not a URL
        {"", std::nullopt, ""},
    };
    for (auto& c : cases) {
        auto read = SyncPairing::fromLink(c.link);
        // Stops the test on a mismatch, so that a link wrongly read never reaches *c.id below
        // while c.id is empty.
        ASSERT_EQ(read.has_value(), c.id.has_value()) << c.link;
        if (!read) continue;
        EXPECT_EQ(read->id, *c.id) << c.link;
        EXPECT_EQ(read->name, c.name) << c.link;
        EXPECT_EQ(read->key, key32()) << c.link;
    }
}

TEST(SyncPairing, KeysInStandardBase64AreAcceptedInLinks) {
    auto key = key32();
    auto standard = brindle::crypto::base64(key);  // with "+", "/" and "="
    // Guards the sample itself: without a "+" or "/" the two alphabets would give the same text,
    // and the test would prove nothing about standard base64.
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    ASSERT_EQ(standard.back(), '=');
    for (auto& text : {standard, standard.substr(0, standard.size() - 1)}) {
        auto read = SyncPairing::fromLink("quarrow://pair?v=1&id=i&key=" + text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->key, key);
    }
}

TEST(SyncPairing, UrlSafeBase64UsesItsAlphabetWithoutPaddingAndDecodesStrictly) {
    // The bits of 0xFB 0xFF split into 62, 63 and 60, the last padded with two zero bits, which
    // the URL alphabet writes as "-", "_" and "8".
    EXPECT_EQ(SyncPairing::base64URL({0xFB, 0xFF}), "-_8");
    auto text = SyncPairing::base64URL(key32());
    // 32 bytes are ten groups of three, giving 40 characters, plus two bytes giving three more. In
    // the same way 16 bytes give 20 + 2 = 22.
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(SyncPairing::data(text), key32());
    EXPECT_EQ(SyncPairing::base64URL(Bytes(16, 9)).size(), 22u);
    EXPECT_EQ(SyncPairing::data("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(SyncPairing::data("+/8="), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(SyncPairing::data(""), Bytes{});
    // One character left over after groups of four carries only six bits, too few for a byte,
    // which rules out "A" and "AAAAA". "-_9" ends in 61, whose two spare low bits are not zero, so
    // it is no exact encoding of any bytes.
    for (std::string bad : {"A", "AAAAA", "-_8 ", "-_\n8", "-_8!", "AB=C", "-_9"})
        EXPECT_FALSE(SyncPairing::data(bad)) << bad;
}

TEST(SyncPairing, TheStoredFormReadsBackAndAnythingElseIsNoPairing) {
    SyncPairing pairing{"id-7", "Mac \"quoted\"", key32()};
    auto stored = pairing.stored();
    auto object = brindle::json::parseObject(stored);
    ASSERT_TRUE(object);
    EXPECT_EQ(brindle::json::text(*object, "key"), brindle::crypto::base64(key32()));
    EXPECT_EQ(brindle::json::text(*object, "key")->size(), 44u);
    EXPECT_EQ(SyncPairing::fromStored(stored), pairing);

    EXPECT_EQ(SyncPairing::fromStored(R"({"id":"i","name":"n","key":"AQI=","more":1})"),
              (SyncPairing{"i", "n", Bytes{1, 2}}));  // any length reads
    // The stored key is held to the exact form that stored() writes: "AQI" fails for its missing
    // padding and "-_8=" for its URL alphabet, though a link would accept both spellings.
    for (std::string bad :
         {R"({"id":"i","name":"n"})", R"({"id":"i","name":3,"key":"AQI="})", R"({"id":"i","name":"n","key":"AQI"})",
          R"({"id":"i","name":"n","key":"-_8="})", R"(["i","n","AQI="])", "not json", ""})
        EXPECT_FALSE(SyncPairing::fromStored(bad)) << bad;
}

TEST(SyncPairing, AStoredKeyThatIsNot32BytesLoadsAsNoPairing) {
    struct Case {
        std::optional<std::string> stored;
        bool loads;
    };
    const std::vector<Case> cases = {
        {SyncPairing{"i", "n", key32()}.stored(), true},
        {SyncPairing{"i", "n", {}}.stored(), false},
        {SyncPairing{"i", "n", Bytes(31, 1)}.stored(), false},
        {SyncPairing{"i", "n", Bytes(33, 1)}.stored(), false},
        {std::string("garbage"), false},
        {std::nullopt, false},
    };
    for (auto& c : cases) {
        brindle::MemorySecretStore store(c.stored);
        EXPECT_EQ(brindle::loadPairing(store).has_value(), c.loads) << c.stored.value_or("(nothing)");
        // A record that can't be used is left as it was, so a failed load never destroys what the
        // store holds.
        EXPECT_EQ(store.read(), c.stored);  // never rewritten
    }
}

}  // namespace
