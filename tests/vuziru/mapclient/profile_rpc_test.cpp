/*
 * Checks the signing, sending and refusing of map RPC calls, and the reading and writing of
 * profile files, against fixed vectors, a local HTTP server and temporary folders. The plain tests
 * call the pure helpers directly: canonical forms, digest, commit message, request id, write or
 * read. The tests on the Rpc fixture send through rpc() with a key pair made for the test, then
 * look at what the server recorded or at the text of the error. They steer the server by changing
 * the fixture's status and reply before a call. The refusal to open connections lasts for a whole
 * process and therefore runs in a child process.
 */
#include "vuziru/mapclient/profile_rpc.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "account/connection/fake_account.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/net/http_client.hpp"
#include "core/net/signatures.hpp"
#include "platform/files.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/client_vectors.hpp"

namespace {

namespace profile_rpc = vuziru::mapclient::profile_rpc;
namespace http = core::net::http_client;
namespace fs = std::filesystem;
namespace sig = core::net::signatures;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

// Members keep the order in which the text gives them, and the tests that compare a sent body as
// text depend on that.
Object object_of(std::string_view json) { return base::json::parse(json).as_object(); }

// Two lower-case digits for each byte, high half first: the byte 0xAF becomes "af".
std::string hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, the byte 0xE2 is -30, and shifting it without the cast would give the
    // index -2, before the table.
    out += HEX[static_cast<unsigned char>(c) >> 4];
    out += HEX[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// The text of whatever `call` throws, "(no error)" when it returns.
std::string error_of(const std::function<void()>& call) {
  // "(no error)" equals none of the texts the tests expect, so a call that wrongly succeeds shows
  // up as a mismatch instead of passing.
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SignedWrite, TheThreeJsonFormsDifferWhereTheyShould) {
  const auto body = object_of(vuziru_test::BODY);
  // The write digest is made over non-ASCII kept as UTF-8; the signature helpers' canonical
  // form escapes it; the payload keeps the body's order with blanks and escapes.
  EXPECT_EQ(profile_rpc::write_canonical(body), vuziru_test::WRITE_CANONICAL);
  EXPECT_EQ(sig::canonical(Value(body)), vuziru_test::SIGNATURES_CANONICAL);
  EXPECT_EQ(base::json::dump(Value(body)), vuziru_test::PAYLOAD);
  // The vector must be a text on which the two forms part. If they were equal here, the checks
  // above could not tell one function from the other.
  EXPECT_NE(profile_rpc::write_canonical(body), sig::canonical(Value(body)));

  // The digest is raw bytes and goes into the commit message as such; hex is used for the
  // comparison alone.
  const std::string digest = profile_rpc::write_digest(body);
  EXPECT_EQ(hex(digest), vuziru_test::WRITE_DIGEST_HEX);
  const std::string message = profile_rpc::commit_message(vuziru_test::PROJECT, vuziru_test::DEVICE, digest);
  EXPECT_EQ(message.size(), 83u);
  EXPECT_EQ(hex(message), vuziru_test::COMMIT_HEX);
  // The project must parse as a UUID before anything can be signed for it. Reads are not signed,
  // so they get by with other ids, as the path test further down shows.
  EXPECT_THROW(profile_rpc::commit_message("not-a-uuid", vuziru_test::DEVICE, digest), std::invalid_argument);
}

TEST(RequestId, IsAFreshVersion4UuidInLowerCase) {
  const std::string a = profile_rpc::new_request_id(), b = profile_rpc::new_request_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    SCOPED_TRACE(id);
    // An assertion rather than an expectation, because the fixed indexes below would lie outside a
    // shorter string.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    // In the 8-4-4-4-12 form, index 14 opens the third group and holds the version. Index 19 opens
    // the fourth and holds the variant, whose top two bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  }
}

TEST(SignedWrite, OnlyWritingRequestsAreSigned) {
  struct Case {
    std::string_view body;
    bool writes;
  };
  // For "map" the first argument decides: "set" and "issue-sort" write, "show" reads. A null first
  // argument and a missing "args" both count as reading, without an error.
  const Case cases[] = {
      {R"({"op": "edit"})", true},
      {R"({"op": "add-record"})", true},
      {R"({"op": "remove-record"})", true},
      {R"({"op": "import"})", true},
      {R"({"op": "care"})", true},
      {R"({"op": "review-check"})", true},
      {R"({"op": "init"})", true},
      {R"({"op": "snapshot"})", false},
      {R"({"op": "capabilities"})", false},
      {R"({"op": "map", "args": ["set", "F1"]})", true},
      {R"({"op": "map", "args": ["issue-sort"]})", true},
      {R"({"op": "map", "args": ["show", "F1"]})", false},
      {R"({"op": "map", "args": [null]})", false},
      {R"({"op": "map"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(profile_rpc::is_write(object_of(c.body)), c.writes);
  }
  // An empty list is not the same as no list: with "args" present there must be a first argument
  // to judge, so this throws instead of passing as a read.
  EXPECT_THROW(profile_rpc::is_write(object_of(R"({"op": "map", "args": []})")), base::ValueError);
}

// A connection record without a session file: its own token and ids, and a keyring file.
class Rpc : public testing::Test {
 protected:
  // For a write to go out, the parts have to agree: the keyring's "id" is the device_id of cfg,
  // and its "sign" is the private half of the pair whose public half verifies() uses. The route is
  // registered before the server starts.
  Rpc() {
    // The language sent comes from the user's configuration: none here, so English.
    m_config.set((home.path() / "no-config.json").string());
    keys = sig::ed25519_generate();
    const std::string sign_b64 = sig::b64(std::string_view(reinterpret_cast<const char*>(keys.private_key.data()), 32));
    keyring = home.path() / "device.keys";
    write(keyring, R"({"id": ")" + std::string(vuziru_test::DEVICE) + R"(", "sign": ")" + sign_b64 + "\"}");
    // The handler looks at status and reply when a request arrives, so a test changes the answer
    // by assigning them between calls. The pattern is wider than the one path expected: a wrongly
    // built path still gets an answer and is then caught by the comparison of paths.
    site.post(R"(/v1/projects/.*)", [this](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      r.set_content(reply, "application/json");
    });
    site.start();
    cfg = object_of(R"({"token": "tok", "account_id": "acct"})");
    cfg.set("url", Value(site.address()));
    cfg.set("project", Value(std::string(vuziru_test::PROJECT)));
    cfg.set("device_id", Value(std::string(vuziru_test::DEVICE)));
    cfg.set("device_keys_file", Value(keyring.string()));
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call reads it. An existing file is replaced, and binary mode keeps line ends
  // as given.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Whether `sent` carries a signature that the enrolled public key accepts over the body as
  // received, without its signature.
  bool verifies(const std::string& sent) const {
    // Checks against the fixture's own key and the fixed project and device ids, so it suits only
    // requests made with those.
    auto body = base::json::parse(sent).as_object();
    const auto* signature = body.find("signature_b64");
    if (!signature) return false;
    // Decoded before the erase below, after which the pointer no longer leads to a member.
    const auto raw = sig::unb64(signature->as_string());
    // The digest was made before the signature was added. Left in, the signature would become part
    // of the digest, and the message would differ from the one signed.
    body.erase("signature_b64");
    const std::string message =
        profile_rpc::commit_message(vuziru_test::PROJECT, vuziru_test::DEVICE, profile_rpc::write_digest(body));
    return sig::ed25519_verify(std::string_view(reinterpret_cast<const char*>(keys.public_key.data()), 32),
                               std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), message);
  }

  // Declared first and so destroyed last: the folder outlasts the other members, among them the
  // server and the path of the keyring.
  platform_test::TempFolder home;
  support::EnvVar m_config{"TALVONIX_CONFIG"};
  // The private half also goes into the keyring file, where rpc() finds it; the public half is
  // used only by verifies().
  sig::Ed25519KeyPair keys{};
  fs::path keyring;
  FakeAccount site;
  int status = 200;
  // A JSON object under status 200 is the one kind of answer that rpc() returns instead of
  // throwing, so the defaults make a call succeed.
  std::string reply = R"({"code": 0, "stdout": "ok"})";
  Object cfg;
};

TEST_F(Rpc, SignsAWriteThatTheEnrolledKeyVerifies) {
  const auto body = object_of(vuziru_test::BODY);
  const auto answer = profile_rpc::rpc(cfg, body);
  EXPECT_EQ(*answer.find("code"), Value(0));
  // The reply above holds no such member: rpc() adds the time it measured to the object it
  // returns.
  ASSERT_TRUE(answer.find("client_rpc_ms") && answer.find("client_rpc_ms")->is_number());
  const auto seen = site.seen();
  // Exactly one request also shows that a successful write is not sent a second time. The check
  // must stop the test on failure, since seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/projects/" + std::string(vuziru_test::PROJECT) + "/maps/rpc");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("Talvonix-Protocol"), "1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Accept-Language"), "en");
  EXPECT_TRUE(verifies(seen[0].body)) << seen[0].body;
  // The payload is the body in its own order with the signature last, non-ASCII escaped.
  EXPECT_EQ(
      seen[0].body.rfind(
          std::string(vuziru_test::PAYLOAD.substr(0, vuziru_test::PAYLOAD.size() - 1)) + ", \"signature_b64\": \"", 0),
      0u);

  // A read goes unsigned; a body that carries a signature already goes as it is, no key read.
  profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities", "request_id": "r"})"));
  // With the file gone, an attempt to read the key would end in an error instead of passing
  // unnoticed. This has to come after the signed write, which needs the file.
  fs::remove(keyring);
  profile_rpc::rpc(cfg, object_of(R"({"op": "care", "signature_b64": "kept"})"));
  const auto later = site.seen();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[1].body, R"({"op": "capabilities", "request_id": "r"})");
  EXPECT_EQ(later[2].body, R"({"op": "care", "signature_b64": "kept"})");
}

TEST_F(Rpc, RefusesBeforeSendingAnything) {
  struct Case {
    std::string member, value, want;
  };
  // The URLs carry the port of the running server, so a request let through by mistake could reach
  // it and be seen by the emptiness check further down.
  const std::string port = std::to_string(site.port());
  const std::string http_lan = "http://192.168.1.5:" + port;
  const std::string ftp = "ftp://127.0.0.1:" + port;
  const std::string user = "https://me@127.0.0.1:" + port;
  const Case cases[] = {
      {"url", http_lan, "HTTPS is required outside loopback"},
      {"url", "http://127.0.0.2:" + port, "HTTPS is required outside loopback"},
      {"url", ftp, "invalid URL"},
      {"url", user, "invalid URL"},
      {"url", "http://me:pw@localhost:" + port, "invalid URL"},
      {"project", "not-a-uuid", "badly formed hexadecimal UUID string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member + " " + c.value);
    // Each case alters one member of a copy. The rest stays valid, so the error can only come from
    // that member, and cfg remains usable for the steps below.
    Object changed = cfg;
    changed.set(c.member, Value(c.value));
    EXPECT_EQ(error_of([&] { profile_rpc::rpc(changed, object_of(R"({"op": "care"})")); }), c.want);
  }
  // A keyring of another device, a key of the wrong size.
  write(keyring, R"({"id": "11111111-2222-3333-4444-555555555555", "sign": "AAAA"})");
  // The id is judged before the key. "AAAA" would be a bad key as well, yet the message speaks of
  // the device.
  EXPECT_EQ(error_of([&] { profile_rpc::rpc(cfg, object_of(R"({"op": "care"})")); }),
            "device key belongs to another session");
  // Now the id fits and the key itself is reached: four base64 characters hold 3 bytes, not 32.
  write(keyring, R"({"id": ")" + std::string(vuziru_test::DEVICE) + R"(", "sign": "AAAA"})");
  EXPECT_EQ(error_of([&] { profile_rpc::rpc(cfg, object_of(R"({"op": "care"})")); }),
            "An Ed25519 private key is 32 bytes long");

  struct Rtt {
    std::string_view value, want;
  };
  // The range runs from 0 to 500 with 500 included: 500.1 lies just above it and -1 below. Text
  // that is no number fails earlier, in the conversion, with a message of its own.
  const Rtt rtts[] = {{"500.1", "invalid simulated RTT"},
                      {"-1", "invalid simulated RTT"},
                      {"slow", "could not convert string to float: 'slow'"}};
  for (const auto& r : rtts) {
    SCOPED_TRACE(r.value);
    support::EnvVar rtt("EXPERIMENT_RTT_MS");
    rtt.set(std::string(r.value));
    EXPECT_EQ(error_of([&] { profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})")); }), r.want);
  }
  // Speaks for all the cases above at once: each check comes before the sending. It has to stand
  // before the next call, which does reach the server.
  EXPECT_TRUE(site.seen().empty());

  // 500 ms is still a round trip, and it is counted in the call's time.
  support::EnvVar rtt("EXPERIMENT_RTT_MS");
  rtt.set("500");
  const auto answer = profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})"));
  // A lower bound only, because the real exchange adds its own time to the simulated 500 ms.
  EXPECT_GE(answer.find("client_rpc_ms")->as_number(), 500.0);
}

TEST_F(Rpc, TheProjectIdStaysOneSegmentOfThePath) {
  // A read, because a write would be refused for a project that is no UUID and nothing would
  // arrive. The space, "?", "#" and "/" are the characters that could break the id out of its
  // place in the URL.
  cfg.set("project", Value("a b?c#d/e"));
  profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})"));
  const auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/projects/a b?c#d/e/maps/rpc");  // as the server decodes it
  // Sent unescaped, the "?" would have ended the path after "a b" and made "c" the query, and "#"
  // would have cut off the rest as a fragment.
  EXPECT_EQ(seen[0].query, "");
}

TEST_F(Rpc, AnswersOtherThanAnObjectWithStatus200Fail) {
  struct Case {
    int status;
    std::string_view reply, want;
  };
  // Success is 200 alone: a 201 fails even with a well-formed object. The text after the status is
  // the "error" member of the answer, or "unknown" without one. In the last case the status is
  // right and the shape is at fault.
  const Case cases[] = {
      {409, R"({"error": "already-initialized"})", "HTTP 409: already-initialized"},
      {500, "{}", "HTTP 500: unknown"},
      {201, R"({"code": 0})", "HTTP 201: unknown"},
      {200, "[1, 2]", "the server's answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    status = c.status;
    reply = std::string(c.reply);
    EXPECT_EQ(error_of([&] { profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})")); }), c.want);
  }
  // Caught by hand because error_of() keeps only the text. ApiError also carries the status and
  // the whole parsed answer, so a caller can read members such as "detail" that the text leaves
  // out.
  status = 409;
  reply = R"({"error": "x", "detail": 1})";
  try {
    profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})"));
    FAIL();
  } catch (const vuziru::state::ApiError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.value(), base::json::parse(reply));
  }
  // A body that is no JSON fails in the parser, whatever the status.
  status = 502;
  reply = "<html>bad gateway</html>";
  EXPECT_THROW(profile_rpc::rpc(cfg, object_of(R"({"op": "capabilities"})")), base::json::ParseError);
}

TEST_F(Rpc, TheSessionFileGivesTheIdsAndMustBelongToTheServer) {
  const fs::path session = home.path() / "session.json";
  // The session names the server with one slash at the end, the record below with two. They still
  // count as the same server, so slashes at the end play no part in the comparison.
  write(session, R"({"server": ")" + site.address() + R"(/", "token": "from-session", "account_id": "acct", )" +
                     R"("device_id": ")" + std::string(vuziru_test::DEVICE) + R"("})");
  Object linked = object_of("{}");
  linked.set("url", Value(site.address() + "//"));
  linked.set("session_file", Value(session.string()));
  linked.set("project", Value(std::string(vuziru_test::PROJECT)));
  linked.set("device_keys_file", Value(keyring.string()));
  const auto joined = profile_rpc::credentials(linked);
  EXPECT_EQ(*joined.find("token"), Value("from-session"));
  // The joined record is a new object and the one passed in stays without a token, which is why
  // the later calls to credentials(linked) take everything from the file again.
  EXPECT_FALSE(linked.contains("token"));

  profile_rpc::rpc(joined, object_of(R"({"op": "care"})"));
  EXPECT_EQ(site.seen().back().header("Authorization"), "Bearer from-session");
  EXPECT_TRUE(verifies(site.seen().back().body));

  // The session now names another device than the caller read: nothing goes out.
  write(session, R"({"server": ")" + site.address() + R"(", "token": "t", "account_id": "acct", )" +
                     R"("device_id": "11111111-2222-3333-4444-555555555555"})");
  // Earlier calls have reached the server, so the closing check compares with this count and not
  // with zero.
  const auto count = site.seen().size();
  // The joined record still holds the ids of the first reading. That the call fails shows that
  // rpc() reads the session file again before sending and compares the ids.
  EXPECT_EQ(error_of([&] { profile_rpc::rpc(joined, object_of(R"({"op": "care"})")); }),
            "account/device changed; request was not sent");
  write(session, R"({"server": "https://other.example", "token": "t", "account_id": "a", "device_id": "d"})");
  EXPECT_EQ(error_of([&] { profile_rpc::credentials(linked); }), "session belongs to another server");
  // The server fits this time, so the check gets as far as the members. One that is missing is
  // reported by its quoted name alone.
  write(session, R"({"server": ")" + site.address() + R"(", "token": "t", "account_id": "a"})");
  EXPECT_EQ(error_of([&] { profile_rpc::credentials(linked); }), "'device_id'");
  EXPECT_EQ(site.seen().size(), count);
}

// What a call threw: its kind and text.
std::string failure_of(const std::function<void()>& call) {
  // Handlers are tried in order, so the general one has to stay last: placed first, it would take
  // each kind derived from std::exception and the prefix would be lost.
  try {
    call();
  } catch (const http::ExchangeError& e) {
    return std::string("exchange error: ") + e.what();
  } catch (const http::HttpError& e) {
    return std::string("http error: ") + e.what();
  } catch (const http::ConnectionsRefused& e) {
    return std::string("refused: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

// A process that refuses its connections (the review observation does) opens none, for the map
// RPC as for a download: the refusal passes the RPC's retries as it is. It holds for the rest
// of the process, so it is made in a process of its own; the server counts its connections.
TEST(RefusedConnections, NoConnectionIsOpenedForTheMapRpcOrADownload) {
  // In this style the child starts the test program anew and runs just this test, instead of going
  // on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, and its stderr is matched against the pattern: the results before
  // the refusal, of the RPC and of the download, then the number of connections. That number stays
  // at 1, from the call before the refusal; a retry or download that connected would raise it. A
  // read is used, so no key is needed. _Exit skips destructors and exit handlers, hence the flush
  // before it.
  EXPECT_EXIT(
      {
        account_test::RawServer site([] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); });
        support::EnvVar config("TALVONIX_CONFIG");
        config.set("/nonexistent/config.json");
        base::json::Object cfg;
        cfg.set("url", Value(site.address()));
        cfg.set("project", Value("7d444840-9dc0-11d1-b245-5ffdce74fad2"));
        cfg.set("token", Value("tok"));
        base::json::Object capabilities;
        capabilities.set("op", Value("capabilities"));
        // Before the refusal the site answers.
        const std::string before = failure_of([&] { profile_rpc::rpc(cfg, capabilities); });
        http::refuse_connections("Review observation is local-only");
        const std::string rpc = failure_of([&] { profile_rpc::rpc(cfg, capabilities); });
        http::Request request;
        request.url = site.address() + "/";
        const std::string get = failure_of([&] { http::get(request, [](std::string_view) { return true; }); });
        std::fprintf(stderr, "%s|%s|%s|%d", before.c_str(), rpc.c_str(), get.c_str(), site.accepted());
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^no error\\|refused: Review observation is local-only\\|refused: Review observation is local-only\\|1$");
}

TEST(Profile, IsWrittenPrivateInAsciiAndReplacedWhole) {
  platform_test::TempFolder home;
  const fs::path path = home.path() / "profile.json";
  Object data = object_of(R"({"url": "https://zez.example", "project_name": "Карта 😀"})");
  profile_rpc::save_profile(path, data);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
  // Reading and writing for the owner must be all that is left.
  EXPECT_EQ(platform::file_info(path).mode & 07777, 0600u);
  // The emoji is U+1F600, beyond 16 bits, so it takes two escapes: less 0x10000 it is 0xF600,
  // whose upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
  EXPECT_EQ(platform::read_file(path),
            R"({"url": "https://zez.example", "project_name": "\u041a\u0430\u0440\u0442\u0430 \ud83d\ude00"})");
  EXPECT_EQ(Value(profile_rpc::load_profile(path)), Value(data));
  // A profile that does not exist yet loads as an empty object, not as an error.
  EXPECT_EQ(Value(profile_rpc::load_profile(home.path() / "none.json")), Value(Object()));

  // A replace that fails leaves what was there and no temporary file.
  const fs::path busy = home.path() / "busy.json";
  // A folder with something in it stands where the file should go, and a file cannot be renamed
  // over it.
  fs::create_directories(busy / "inside");
  EXPECT_THROW(profile_rpc::save_profile(busy, data), platform::OsError);
  EXPECT_TRUE(fs::is_directory(busy / "inside"));
  // Looks for ".tmp" in the profile's own folder, so this has to follow the place and naming of
  // the temporary files that save_profile() makes.
  for (const auto& entry : fs::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }

  // A change under the lock keeps the members it does not touch.
  const auto changed = profile_rpc::change_profile(path, [](Object& p) {
    p.set("project", Value("p1"));
    return true;
  });
  // The new member goes to the end and the earlier ones keep their order. The returned object is
  // also what the file now holds, as the load below confirms.
  EXPECT_EQ(base::json::dump(Value(changed)),
            R"({"url": "https://zez.example", "project_name": "\u041a\u0430\u0440\u0442\u0430 \ud83d\ude00", )"
            R"("project": "p1"})");
  EXPECT_EQ(Value(profile_rpc::load_profile(path)), Value(changed));
}

TEST(Profile, TheCacheFolderBelongsToTheProfilesOwnFolder) {
  platform_test::TempFolder home;
  const fs::path real = home.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, home.path() / "link");
  // The temporary folder may itself lie behind a link, as /tmp does on macOS, so the expected
  // paths start from its resolved form.
  const fs::path real_home = fs::canonical(home.path());
  struct Case {
    std::string_view cache_dir;
    fs::path want;
  };
  // A relative cache_dir starts from the folder the link leads to, not from the link. ".." stays
  // in the path as written, and an absolute path stands as it is. Without the member, work.json
  // gives work.cache beside it.
  const Case cases[] = {
      {"", real_home / "real" / "work.cache"},
      {"cache", real_home / "real" / "cache"},
      {"../elsewhere", real_home / "real" / ".." / "elsewhere"},
      {"/abs/cache", "/abs/cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache_dir);
    Object profile;
    if (!c.cache_dir.empty()) profile.set("cache_dir", Value(std::string(c.cache_dir)));
    // No work.json is ever created here: the folder has to exist for the link to be resolved, the
    // profile file does not.
    EXPECT_EQ(profile_rpc::cache_folder(home.path() / "link" / "work.json", profile), c.want.string());
  }
  // A profile path without extension gets the ending added.
  EXPECT_EQ(profile_rpc::cache_folder(home.path() / "real" / "plain", {}),
            (real_home / "real" / "plain.cache").string());
}

}  // namespace
