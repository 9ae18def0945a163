// Secret redaction: the pattern pass on its own, the registry and its value pass,
// and the process-wide entry points.
#include <gtest/gtest.h>

#include <json/value.h>

#include <string>
#include <vector>

#include "log/redaction.h"
#include "log/secret_registry.h"

namespace zarvo {
namespace {

struct Case {
    std::string input;
    std::string output;
};

const std::vector<Case>& patternCases() {
    static const std::vector<Case> cases = {
        {"apikey=V4lue&lang=ru", "apikey=[REDACTED]&lang=ru"},
        {R"("accessToken": "V4lue", "user": "x")", R"("accessToken": "[REDACTED]", "user": "x")"},
        {"Authorization: Bearer V1 V2", "Authorization: [REDACTED]"},
        {"got Bearer V4lue from cache", "got Bearer [REDACTED] from cache"},
        {"--session-token V4lue --debug", "--session-token [REDACTED] --debug"},
        {"-Dgame_token=V4lue", "-Dgame_token=[REDACTED]"},
        {"password=V1 V2", "password=[REDACTED]"},
        {"https://user1:pass2@cdn.example.com/files/core.zip", "https://[REDACTED]@cdn.example.com/files/core.zip"},
        {"X-Amz-Signature=V4lue; next", "X-Amz-Signature=[REDACTED]; next"},
        {"token V4lue", "token V4lue"},
        // Key names ignore case, "_" and "-".
        {"Refresh_Token=abc123 rest", "Refresh_Token=[REDACTED] rest"},
        {"SESSIONTOKEN:abc", "SESSIONTOKEN:[REDACTED]"},
        {"token: abc123 end", "token: [REDACTED] end"},
        {"--token abc123 --next", "--token [REDACTED] --next"},
        {"--token,abc123", "--token,[REDACTED]"},
        {"token,abc123", "token,abc123"},
        {"token expired", "token expired"},
        {"tokens=abc", "tokens=abc"},
        {"mytoken=abc", "mytoken=abc"},
        // Quotes: single, escaped, unterminated, an empty value.
        {"{'secret': 'a b c', 'n': 1}", "{'secret': '[REDACTED]', 'n': 1}"},
        {R"({"password":"he said \"hi\" there","x":1})", R"({"password":"[REDACTED]","x":1})"},
        {R"(otp="123456)", R"(otp="[REDACTED])"},
        {R"(secret="")", R"(secret="")"},
        {"apikey=", "apikey="},
        {"apikey=   ", "apikey=   "},
        {"apikey", "apikey"},
        {"signature = abc&x=1", "signature = [REDACTED]&x=1"},
        {"2fa=999999,next", "2fa=[REDACTED],next"},
        {"x-goog-signature=ab/cd+ef)", "x-goog-signature=[REDACTED])"},
        // Headers and password-like words run to the end of the line only.
        {"Proxy-Authorization: Basic dXNlcjpwYXNz\nHost: example", "Proxy-Authorization: [REDACTED]\nHost: example"},
        {"passwd=a b c\r\nnext line", "passwd=[REDACTED]\r\nnext line"},
        {"basic dXNlcjpwYXNz", "basic [REDACTED]"},
        {"bearer:abc", "bearer:[REDACTED]"},
        {"Bearer", "Bearer"},
        {"Bearer ", "Bearer "},
        {"Bearer=", "Bearer="},
        // -D properties only with a secret key name after the D.
        {"-Dpassword=pw1 -Dfile.encoding=UTF-8", "-Dpassword=[REDACTED]"},
        {"-Dapikey=k1 -Duser=me", "-Dapikey=[REDACTED] -Duser=me"},
        {"-Dsecret k2", "-Dsecret [REDACTED]"},
        {"-Duser.name=me", "-Duser.name=me"},
        // URLs: credentials only in the authority, the scheme kept as written.
        {"HTTP://u@host/x", "HTTP://[REDACTED]@host/x"},
        {"see https://host/path/user@example.com", "see https://host/path/user@example.com"},
        {"https://host?q=a@b", "https://host?q=a@b"},
        {"https://host#a@b", "https://host#a@b"},
        {"https://host a@b", "https://host a@b"},
        {"https://u:p@host", "https://[REDACTED]@host"},
        {"https://", "https://"},
        {"http://@", "http://[REDACTED]@"},
        // A hidden value that held the end of the authority: the "@" after it is then the host's.
        {"http://otp=#'@", "http://[REDACTED]@"},
        // A password with an unescaped "@": everything up to the host's "@" is hidden.
        {"https://user:p@ss@host/x", "https://[REDACTED]@host/x"},
        {"https://u:a@b@c d@e", "https://[REDACTED]@c d@e"},
        {"url=https://a:b@h/p and https://c:d@h2", "url=https://[REDACTED]@h/p and https://[REDACTED]@h2"},
        {"", ""},
        {"nothing secret here: 42", "nothing secret here: 42"},
    };
    return cases;
}

TEST(PatternPass, HidesSecretLookingValues) {
    for (const Case& c : patternCases()) {
        EXPECT_EQ(redactPatterns(c.input), c.output) << "input: " << c.input;
    }
}

TEST(PatternPass, RedactingTwiceChangesNothing) {
    for (const Case& c : patternCases()) {
        std::string once = redactText(c.input);
        EXPECT_EQ(redactText(once), once) << "input: " << c.input;
    }
    for (const char* text : {"password=[REDACTED]", "Authorization: [REDACTED]", "\"secret\": \"[REDACTED]\"",
                             "--token [REDACTED] --x", "Bearer [REDACTED]", "https://[REDACTED]@h/"}) {
        EXPECT_EQ(redactPatterns(text), text);
    }
}

TEST(SecretKeyName, IgnoresCaseUnderscoresAndHyphens) {
    for (const char* name : {"Session_Token", "session-token", "SESSIONTOKEN", "passwd", "Secret", "API_KEY",
                             "password", "gameToken", "access_token", "clientToken", "refresh-token",
                             "azuriomToken", "Download_Token", "-_a-c_c-e_s_s-t_o_k_e_n_"}) {
        EXPECT_TRUE(isSecretKeyName(name)) << name;
    }
    for (const char* name : {"token", "", "_-", "secrets", "accessTokens", "otp", "authorization", "pass word",
                             "accesstokenaccesstoken", "ＳＥＣＲＥＴ"}) {
        EXPECT_FALSE(isSecretKeyName(name)) << name;
    }
}

TEST(SecretRegistry, KeepsDistinctValuesOfThreeTo4096BytesLongestFirst) {
    SecretRegistry registry;
    registry.add("ab");
    registry.add(std::string(4097, 'x'));
    EXPECT_TRUE(registry.entries().empty());
    registry.add("abc");
    registry.add(std::string(4096, 'y'));
    registry.add("def");
    registry.add("abc");
    registry.add("abcde");
    EXPECT_EQ(registry.entries(), (std::vector<std::string>{std::string(4096, 'y'), "abcde", "abc", "def"}));
}

TEST(SecretRegistry, EvictsTheLongestWhenFull) {
    SecretRegistry registry;
    for (std::size_t i = 0; i < SecretRegistry::kMaxEntries; ++i) {
        std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        registry.add("v" + number + std::string(i % 5 == 0 ? 20 : 3, '-'));
    }
    ASSERT_EQ(registry.entries().size(), 64u);
    // Equal lengths keep their order: the first long entry is "v00".
    EXPECT_EQ(registry.entries().front(), "v00" + std::string(20, '-'));
    registry.add("new-one");
    ASSERT_EQ(registry.entries().size(), 64u);
    EXPECT_EQ(registry.entries().front(), "v05" + std::string(20, '-'));
    EXPECT_EQ(registry.redact("v00" + std::string(20, '-')), "v00" + std::string(20, '-'));
    EXPECT_EQ(registry.redact("x new-one x"), "x [REDACTED] x");
    // A duplicate of a full registry's entry removes nothing.
    registry.add("new-one");
    EXPECT_EQ(registry.entries().front(), "v05" + std::string(20, '-'));
    for (std::size_t i = 1; i < registry.entries().size(); ++i) {
        EXPECT_GE(registry.entries()[i - 1].size(), registry.entries()[i].size());
    }
}

TEST(SecretRegistry, ValuePassNeverLeavesPiecesOrBrokenMarkers) {
    SecretRegistry registry;
    registry.add("abc");
    registry.add("xxabcxx");
    // The longer value goes first, whole.
    EXPECT_EQ(registry.redact("1 xxabcxx 2 abc 3abcabc"), "1 [REDACTED] 2 [REDACTED] 3[REDACTED][REDACTED]");
    EXPECT_EQ(registry.redact(""), "");

    SecretRegistry inside;
    inside.add("DACT");
    inside.add("RED");
    EXPECT_EQ(inside.redact("apikey=hunter2 DACT"), "apikey=[REDACTED] [REDACTED]");
    EXPECT_EQ(inside.redact("[REDACTED][REDACTED]RED"), "[REDACTED][REDACTED][REDACTED]");

    // Values reaching into a marker take it along rather than cutting it.
    SecretRegistry straddling;
    straddling.add("k9[RED");
    straddling.add("TED]z7");
    EXPECT_EQ(straddling.redactValues("ak9[REDACTED]b"), "a[REDACTED]b");
    EXPECT_EQ(straddling.redactValues("a[REDACTED]z7b"), "a[REDACTED]b");
    EXPECT_EQ(straddling.redactValues("[REDACTED]"), "[REDACTED]");

    // Case matters for registered values.
    SecretRegistry exact;
    exact.add("Tok3n");
    EXPECT_EQ(exact.redact("tok3n Tok3n"), "tok3n [REDACTED]");
}

TEST(SecretRegistry, WhatTheValuePassUncoversIsRedactedToo) {
    // A registered value glued to a key name hides the name from the pattern
    // pass; once it is a marker, the key's value must go as well.
    struct ValueCase {
        std::vector<std::string> secrets;
        std::string input;
        std::string output;
    };
    const std::vector<ValueCase> cases = {
        {{"abc"}, "abcapikey=v1", "[REDACTED]apikey=[REDACTED]"},
        {{"DACT", "RE\xec"}, "apikey=hunter2 DACTapikey=hunter2 DACT\xec",
         "apikey=[REDACTED] [REDACTED]apikey=[REDACTED] [REDACTED]\xec"},
    };
    for (const ValueCase& c : cases) {
        SecretRegistry registry;
        for (const std::string& secret : c.secrets) {
            registry.add(secret);
        }
        std::string once = registry.redact(c.input);
        EXPECT_EQ(once, c.output) << c.input;
        EXPECT_EQ(registry.redact(once), once) << c.input;
    }
}

TEST(Redaction, RegisteredSecretsAreHiddenEverywhere) {
    registerSecret("zq");
    registerSecret("s3cr3t-contained-7d2e");
    registerSecret("outer-s3cr3t-contained-7d2e-end");
    EXPECT_EQ(redactText("zq a outer-s3cr3t-contained-7d2e-end b s3cr3t-contained-7d2e"),
              "zq a [REDACTED] b [REDACTED]");
    EXPECT_EQ(redactText("password=[REDACTED] x"), "password=[REDACTED] x");
    EXPECT_EQ(redactText(""), "");

    Json::Value document;
    document["user"] = "player-visible-91";
    document["auth"]["access_token"] = "json-access-5be1";
    document["auth"]["expires"] = 3600;
    document["list"].append(Json::Value());
    document["list"][0]["Password"] = "json-pw-77aa";
    document["list"].append("json-plain-element-3");
    document["secret"]["inner"] = "json-walked-not-secret";
    document["secret"]["apiKey"] = "json-nested-key-c4";
    document["gameToken"] = 12345678;
    registerSecretsFromJson(document);
    EXPECT_EQ(redactText("player-visible-91 json-access-5be1 json-pw-77aa json-plain-element-3 "
                         "json-walked-not-secret json-nested-key-c4 12345678"),
              "player-visible-91 [REDACTED] [REDACTED] json-plain-element-3 json-walked-not-secret [REDACTED] 12345678");
}

TEST(Redaction, UrlsLoseTheirQueryAndFragment) {
    EXPECT_EQ(redactUrlForLog("https://cdn.example.com/core.zip?X-Amz-Signature=abc#part"),
              "https://cdn.example.com/core.zip");
    EXPECT_EQ(redactUrlForLog("https://cdn.example.com/core.zip#frag?x=1"), "https://cdn.example.com/core.zip");
    EXPECT_EQ(redactUrlForLog("https://cdn.example.com/core.zip"), "https://cdn.example.com/core.zip");
    EXPECT_EQ(redactUrlForLog("https://user:pw@cdn.example.com/a?b"), "https://[REDACTED]@cdn.example.com/a");
    EXPECT_EQ(redactUrlForLog("?only"), "");
    registerSecret("path-secret-0e11");
    EXPECT_EQ(redactUrlForLog("https://h/path-secret-0e11/x?y"), "https://h/[REDACTED]/x");
}

}  // namespace
}  // namespace zarvo
