// One write body holding a float and an astral character, with the bytes each of the client's
// three JSON forms makes of it (generated once with python3's json module), so the tests can
// show where the signed form, the signature helpers' canonical form and the owner key differ.
#pragma once
#include <string_view>

namespace vuziru_test {

constexpr std::string_view BODY =
    R"({"op": "map", "request_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "session": "manual", )"
    R"("assistant": "codex", "base_revision": 7, "args": ["set", "F1", "ёж 😀"], "weight": 1e16, "ratio": 0.1})";
constexpr std::string_view PROJECT = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view DEVICE = "e902893a-9d22-3c7e-a7b8-d6e313b71d9f";

// json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
constexpr std::string_view WRITE_CANONICAL =
    R"({"args":["set","F1","ёж 😀"],"assistant":"codex","base_revision":7,"op":"map","ratio":0.1,)"
    R"("request_id":"0f8fad5b-d9cb-469f-a165-70867728950e","session":"manual","weight":1e+16})";
// sha256(b"talvonix-hybrid-write-v1\0" + WRITE_CANONICAL)
constexpr std::string_view WRITE_DIGEST_HEX = "6c4e7ae9213664227877549b95b5075f73657b3590d5810d7020fc5bd549f86f";
// b"talvonix-commit-v2\0" + project bytes + device bytes + digest
constexpr std::string_view COMMIT_HEX =
    "74616c766f6e69782d636f6d6d69742d7632007d4448409dc011d1b2455ffdce74fad2e902893a9d223c7ea7b8d6e313b71d9f"
    "6c4e7ae9213664227877549b95b5075f73657b3590d5810d7020fc5bd549f86f";
// The signature helpers' canonical form escapes what the write form keeps.
constexpr std::string_view SIGNATURES_CANONICAL =
    R"({"args":["set","F1","\u0451\u0436 \ud83d\ude00"],"assistant":"codex","base_revision":7,"op":"map",)"
    R"("ratio":0.1,"request_id":"0f8fad5b-d9cb-469f-a165-70867728950e","session":"manual","weight":1e+16})";
// What goes over the wire: the body's own order, ", " and ": ", ASCII escapes.
constexpr std::string_view PAYLOAD =
    R"({"op": "map", "request_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "session": "manual", )"
    R"("assistant": "codex", "base_revision": 7, "args": ["set", "F1", "\u0451\u0436 \ud83d\ude00"], )"
    R"("weight": 1e+16, "ratio": 0.1})";
// The journal's texts: sorted, ", " and ": ", non-ASCII kept.
constexpr std::string_view BODY_TEXT =
    R"({"args": ["set", "F1", "ёж 😀"], "assistant": "codex", "base_revision": 7, "op": "map", "ratio": 0.1, )"
    R"("request_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "session": "manual", "weight": 1e+16})";
constexpr std::string_view INTENT_TEXT =
    R"({"args": ["set", "F1", "ёж 😀"], "op": "map", "ratio": 0.1, "weight": 1e+16})";
// The owner key of {url "https://zez.example/", account_id "acct-😀", PROJECT, DEVICE}: the
// array json.dumps writes, escaped, with ", ", and its sha256.
constexpr std::string_view OWNER_ARRAY =
    R"(["https://zez.example", "acct-\ud83d\ude00", "7d444840-9dc0-11d1-b245-5ffdce74fad2", )"
    R"("e902893a-9d22-3c7e-a7b8-d6e313b71d9f"])";
constexpr std::string_view OWNER_KEY = "7a7ea088d1b1377b3e703966d7caf75264d8562865fe289895b88e4aabeab66d";

}  // namespace vuziru_test
