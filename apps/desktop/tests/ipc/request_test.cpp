// Decoding of control-socket requests: which bodies become requests, which are answered
// "unsupported" (they name an operation as text) and which end the connection.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ipc/request.hpp"

namespace zorv_app::ipc {
namespace {

// Builds MessagePack bytes by hand, so tests can use forms a canonical writer never picks.
struct B {
    std::vector<std::uint8_t> b;
    B& raw(std::initializer_list<int> bytes) {
        for (int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    B& map(int n) { return n < 16 ? raw({0x80 | n}) : raw({0xde, n >> 8, n & 0xff}); }
    B& arr(int n) { return n < 16 ? raw({0x90 | n}) : raw({0xdc, n >> 8, n & 0xff}); }
    B& s(std::string_view t) {
        const int n = static_cast<int>(t.size());
        if (n < 32) {
            raw({0xa0 | n});
        } else {
            raw({0xd9, n});
        }
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    B& bin(std::string_view t) {
        raw({0xc4, static_cast<int>(t.size())});
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    B& u(std::uint64_t v) {
        if (v < 128) return raw({static_cast<int>(v)});
        if (v <= 0xffffffffu) return raw({0xce, int(v >> 24 & 0xff), int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)});
        raw({0xcf});
        for (int i = 7; i >= 0; --i) raw({int(v >> (8 * i) & 0xff)});
        return *this;
    }
    B& nil() { return raw({0xc0}); }
    B& t() { return raw({0xc3}); }
};

// What the connection loop makes of a body.
std::string outcome(const std::vector<std::uint8_t>& body) {
    auto r = Request::decode(body);
    if (r) return "op" + std::to_string(r->op.index());
    return Tagged::decode(body) ? "unsupported" : "close";
}

const std::string ID = "0123456789abcdef0123456789abcdef";

B draft() {
    B d;
    d.map(4).s("kind").s("login").s("title").s("T").s("tags").arr(0).s("fields").arr(1);
    d.map(3).s("kind").s("secret").s("name").s("password").s("value").s("pw");
    return d;
}

B nested(int depth) {
    // {"op": "lock", "x": [[...]]} holding `depth` containers in all, the request map included.
    B d;
    d.map(2).s("op").s("lock").s("x");
    for (int i = 1; i < depth; ++i) d.arr(1);
    d.nil();
    return d;
}

struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
    std::string expected;
};

TEST(ControlRequests, EveryBodyGetsItsOutcome) {
    const std::string PING = "op0", LOCK = "op2", META = "op3", UPSERT = "op5", COPY = "op7", GRANT = "op11";
    const std::vector<Case> cases = {
        {"lock map", B().map(1).s("op").s("lock").b, LOCK},
        {"lock array", B().arr(1).s("lock").b, LOCK},
        {"lock drops extra keys", B().map(2).s("op").s("lock").s("x").u(1).b, LOCK},
        {"lock drops keys of any type", B().map(2).s("op").s("lock").t().u(1).b, LOCK},
        {"lock array with an element", B().arr(2).s("lock").u(1).b, "close"},
        {"tag after the fields", B().map(2).s("protocol").u(1).s("op").s("ping").b, PING},
        {"tag by index", B().map(2).s("op").u(0).s("protocol").u(1).b, PING},
        {"tag by index as uint 16", B().map(1).s("op").raw({0xcd, 0, 2}).b, LOCK},
        {"tag by index in a signed form", B().map(1).s("op").raw({0xd0, 2}).b, "close"},
        {"tag index past the last", B().map(1).s("op").u(13).b, "close"},
        {"tag as bin", B().map(1).s("op").bin("lock").b, LOCK},
        {"name compared exactly", B().map(2).s("op").s("Ping").s("protocol").u(1).b, "unsupported"},
        {"ping without protocol", B().map(1).s("op").s("ping").b, "unsupported"},
        {"negative protocol", B().map(2).s("op").s("ping").s("protocol").raw({0xff}).b, "unsupported"},
        {"protocol past 32 bits", B().map(2).s("op").s("ping").s("protocol").u(4294967296ull).b, "unsupported"},
        {"largest protocol", B().map(2).s("op").s("ping").s("protocol").u(4294967295ull).b, PING},
        {"protocol as float", B().map(2).s("op").s("ping").s("protocol").raw({0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}).b,
         "unsupported"},
        {"protocol twice", B().map(3).s("op").s("ping").s("protocol").u(1).s("protocol").u(1).b, "unsupported"},
        {"op twice", B().map(3).s("op").s("ping").s("op").s("ping").s("protocol").u(1).b, "close"},
        {"field by position", B().map(2).s("op").s("ping").u(0).u(1).b, PING},
        {"position past the fields dropped", B().map(3).s("op").s("ping").s("protocol").u(1).u(5).s("x").b, PING},
        {"key as uint 16 refused", B().map(3).s("op").s("ping").s("protocol").u(1).raw({0xcd, 0, 5}).s("x").b,
         "unsupported"},
        {"boolean key", B().map(3).s("op").s("ping").s("protocol").u(1).t().u(1).b, "close"},
        {"key 0 beside op", B().map(2).s("op").s("lock").u(0).u(1).b, LOCK},
        {"meta without filters", B().map(1).s("op").s("item_meta").b, META},
        {"meta positional", B().arr(4).s("item_meta").nil().nil().nil().b, META},
        {"meta positional too short", B().arr(1).s("item_meta").b, "unsupported"},
        {"copy with nil field", B().map(3).s("op").s("copy").s("id").s(ID).s("field").nil().b, COPY},
        {"copy with nil id", B().map(2).s("op").s("copy").s("id").nil().b, "unsupported"},
        {"upsert with an item cut short", B().map(2).s("op").s("upsert").s("item").b, "close"},
        {"upsert without item", B().map(2).s("op").s("upsert").s("id").s(ID).b, "unsupported"},
        {"grant list", B().map(2).s("op").s("grant").s("grant").map(1).s("op").s("list").b, GRANT},
        {"grant as bare string", B().map(2).s("op").s("grant").s("grant").s("list").b, "unsupported"},
        {"grant missing", B().map(1).s("op").s("grant").b, "unsupported"},
        {"nested tag as uint 16", B().map(2).s("op").s("grant").s("grant").map(1).s("op").raw({0xcd, 0, 3}).b,
         "unsupported"},
        {"nested tag as uint 64", B().map(2).s("op").s("grant").s("grant").map(1).s("op").u(1ull << 33).b,
         "unsupported"},
        {"text as bin", B().map(2).s("op").s("item_detail").s("id").bin(ID).b, "op4"},
        {"text as bin of bad UTF-8", B().map(2).s("op").s("item_detail").s("id").bin("\xff").b, "unsupported"},
        {"stray bytes after the request", B().map(1).s("op").s("lock").raw({0xc1, 0xc1}).b, LOCK},
        {"bare string", B().s("lock").b, "close"},
        {"number", B().u(7).b, "close"},
        {"nil", B().nil().b, "close"},
        {"empty body", {}, "close"},
        {"map without op", B().map(1).s("protocol").u(1).b, "close"},
        {"map cut short", B().map(2).s("op").s("lock").b, "close"},
        {"header claiming 2^32-1 entries", B().raw({0xdf, 0xff, 0xff, 0xff, 0xff}).s("op").s("lock").b, "close"},
        {"1023 levels", nested(1023).b, LOCK},
        {"1024 levels", nested(1024).b, "close"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.expected) << c.name;
}

TEST(ControlRequests, UpsertCarriesTheDraftWithItsSecret) {
    auto body = B().map(3).s("op").s("upsert").s("id").s(ID).s("item").b;
    auto d = draft();
    body.insert(body.end(), d.b.begin(), d.b.end());
    auto r = Request::decode(body);
    ASSERT_TRUE(r);
    const auto& up = std::get<request::Upsert>(r->op);
    EXPECT_EQ(up.id, ID);
    EXPECT_EQ(up.item.title, "T");
    ASSERT_EQ(up.item.fields.size(), 1u);
    const auto& secret = std::get<items::SecretFieldDraft>(up.item.fields[0]);
    ASSERT_TRUE(secret.value);
    EXPECT_EQ(std::string_view(*secret.value), "pw");
    EXPECT_EQ(up.item.expires_at, 0);

    auto no_id = B().map(2).s("op").s("upsert").s("item").b;
    no_id.insert(no_id.end(), d.b.begin(), d.b.end());
    auto created = Request::decode(no_id);
    ASSERT_TRUE(created);
    EXPECT_FALSE(std::get<request::Upsert>(created->op).id);
}

TEST(ControlRequests, DraftRules) {
    auto upsert = [](B item) {
        auto body = B().map(2).s("op").s("upsert").s("item").b;
        body.insert(body.end(), item.b.begin(), item.b.end());
        return outcome(body);
    };
    EXPECT_EQ(upsert(B().arr(4).u(13).s("T").arr(0).arr(0)), "op5") << "kind by index, positional draft";
    EXPECT_EQ(upsert(B().arr(4).u(14).s("T").arr(0).arr(0)), "unsupported") << "kind index past the last";
    EXPECT_EQ(upsert(B().arr(4).s("Login").s("T").arr(0).arr(0)), "unsupported") << "kind names are snake_case";
    EXPECT_EQ(upsert(B().arr(5).s("note").s("T").arr(0).arr(0).nil()), "unsupported") << "nil expiry";
    EXPECT_EQ(upsert(B().arr(5).s("note").s("T").arr(0).arr(0).raw({0xff})), "op5") << "negative expiry";
    EXPECT_EQ(upsert(B().map(3).s("kind").s("note").s("title").s("T").s("tags").arr(0)), "unsupported")
        << "fields missing";
    EXPECT_EQ(upsert(B().arr(4).s("note").s("T").arr(0).arr(1).map(2).s("kind").s("text").s("name").s("n")),
              "unsupported")
        << "text field without value";
    EXPECT_EQ(upsert(B().arr(4).s("note").s("T").arr(0).arr(1).map(3).s("kind").s("secret").s("name").s("n").s("keep").u(1)),
              "unsupported")
        << "keep that is not a boolean";
}

TEST(ControlRequests, NestedRecords) {
    auto agent = [](B op) {
        auto body = B().map(2).s("op").s("agent").s("agent").b;
        body.insert(body.end(), op.b.begin(), op.b.end());
        return Request::decode(body);
    };
    auto imp = agent(B().map(4).s("op").s("import").s("title").s("k").s("key_bytes").arr(3).u(1).raw({0xcc, 255}).raw({0xd0, 3}).s("ttl_secs").u(60));
    ASSERT_TRUE(imp);
    const auto& key = std::get<agent_op::Import>(std::get<request::Agent>(imp->op).agent);
    EXPECT_EQ(key.key_bytes, (zorv_crypto::SecretBytes{1, 255, 3}));
    EXPECT_FALSE(agent(B().map(4).s("op").s("import").s("title").s("k").s("key_bytes").bin("abc").s("ttl_secs").u(60)))
        << "key bytes as bin";
    EXPECT_FALSE(agent(B().map(4).s("op").s("import").s("title").s("k").s("key_bytes").arr(1).raw({0xcd, 1, 0}).s("ttl_secs").u(60)))
        << "a key byte past 255";
    EXPECT_FALSE(agent(B().arr(2).s("serve").s(ID))) << "positional agent records need every field";
    EXPECT_TRUE(agent(B().arr(1).s("flush")));
    EXPECT_FALSE(agent(B().arr(2).s("flush").u(1))) << "an element beyond the last field";

    auto grant = [](B op) {
        auto body = B().map(2).s("op").s("grant").s("grant").b;
        body.insert(body.end(), op.b.begin(), op.b.end());
        return Request::decode(body);
    };
    auto mint = grant(B().arr(3).s("mint").s(ID).s("password"));
    ASSERT_TRUE(mint);
    const auto& m = std::get<grant_op::Mint>(std::get<request::Grant>(mint->op).grant);
    EXPECT_FALSE(m.ttl_secs);
    EXPECT_EQ(m.service, "");
    auto with_ttl = grant(B().map(4).s("op").s("mint").s("id").s(ID).s("field").s("f").s("ttl_secs").u(60));
    ASSERT_TRUE(with_ttl);
    EXPECT_EQ(std::get<grant_op::Mint>(std::get<request::Grant>(with_ttl->op).grant).ttl_secs, 60u);
    EXPECT_TRUE(grant(B().map(4).s("op").s("mint").s("id").s(ID).s("field").s("f").s("ttl_secs").nil()));
    EXPECT_FALSE(grant(B().map(4).s("op").s("mint").s("id").s(ID).s("field").s("f").s("alias").nil())) << "nil alias";

    auto inject = [](B spec) {
        auto body = B().map(2).s("op").s("inject").s("spec").b;
        body.insert(body.end(), spec.b.begin(), spec.b.end());
        return Request::decode(body);
    };
    auto spec = inject(B().map(4).s("template").s("FOO=bar").s("argv").arr(2).s("sh").s("-c").s("cwd").s("/").s("env").arr(1).arr(2).s("A").s("1"));
    ASSERT_TRUE(spec);
    const auto& sp = std::get<request::Inject>(spec->op).spec;
    EXPECT_EQ(sp.argv, (std::vector<std::string>{"sh", "-c"}));
    ASSERT_EQ(sp.env.size(), 1u);
    EXPECT_EQ(std::string_view(sp.env[0].value), "1");
    EXPECT_FALSE(inject(B().map(4).s("template").s("").s("argv").arr(0).s("cwd").s("/").s("env").arr(1).arr(3).s("A").s("1").s("2")))
        << "an environment entry of three";
    EXPECT_FALSE(inject(B().map(5).s("template").s("").s("argv").arr(0).s("cwd").s("/").s("env").arr(0).s("item").nil()))
        << "nil item";
}

TEST(ControlRequests, InjectControlAndTagged) {
    auto sig = InjectCtl::decode(B().map(2).s("op").s("signal").s("signo").u(15).b);
    ASSERT_TRUE(sig);
    EXPECT_EQ(std::get<InjectCtl::Signal>(sig->op).signo, 15);
    EXPECT_TRUE(InjectCtl::decode(B().map(2).s("signo").raw({0xd0, 0xfe}).s("op").u(0).b)) << "negative signo";
    EXPECT_FALSE(InjectCtl::decode(B().map(2).s("op").s("signal").s("signo").u(2147483648ull).b));

    auto tagged = Tagged::decode(B().map(2).s("op").s("frobnicate").s("x").map(1).s("y").nil().b);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->op, "frobnicate");
    EXPECT_FALSE(Tagged::decode(B().map(2).s("op").s("a").u(0).s("b").b)) << "op and key 0 are the same field";
    EXPECT_FALSE(Tagged::decode(B().arr(2).s("a").s("b").b));
    EXPECT_FALSE(Tagged::decode(B().bin("op").b));
}

} // namespace
} // namespace zorv_app::ipc
