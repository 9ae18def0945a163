// The address policy as a table, the component reader and origin equality.
#include "net/url_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_error.h"

namespace {

using zarvo::isAllowedUrl;
using zarvo::UrlComponent;
using zarvo::urlOrigin;
using zarvo::urlPart;

struct UrlCase {
    std::string url;
    bool withoutFlag;
    bool withFlag;
};

TEST(IsAllowedUrl, HttpsOnlyAndLoopbackHttpOnRequest) {
    const std::vector<UrlCase> cases = {
        {"https://updates.example.com/api/v1/bootstrap", true, true},
        {"https://updates.example.com", true, true},
        {"https://updates.example.com:8443/x?y=1", true, true},
        {"https://127.0.0.1/x", true, true},
        {"https://[::1]:9443/x", true, true},
        // Credentials and fragments never go out.
        {"https://user@updates.example.com/", false, false},
        {"https://user:secret@updates.example.com/", false, false},
        {"https://:secret@updates.example.com/", false, false},
        {"https://updates.example.com/file#part", false, false},
        // Blanks and line breaks anywhere.
        {"https://updates.example.com/a file", false, false},
        {"https://updates.example.com/a%20file", true, true},
        {"https://updates.example.com/x\n", false, false},
        {"https://updates.example.com/x\r", false, false},
        {"https://updates.example.com/\tx", false, false},
        {" https://updates.example.com/", false, false},
        {std::string("https://updates.example.com/x\0.evil", 35), false, false},
        {std::string("https://127.0.0.1\0.evil.example.com/", 36), false, false},
        // Other schemes, no scheme, nothing.
        {"ftp://updates.example.com/file", false, false},
        {"file:///etc/passwd", false, false},
        {"/api/v1/bootstrap", false, false},
        {"updates.example.com/api", false, false},
        {"", false, false},
        {"https://", false, false},
        {"javascript:alert(1)", false, false},
        // Plain HTTP: only to this machine, only with the flag, any port.
        {"http://localhost/x", false, true},
        {"http://localhost:8080/x", false, true},
        {"http://127.0.0.1/x", false, true},
        {"http://127.0.0.1:8080/api", false, true},
        {"http://[::1]/x", false, true},
        {"http://[::1]:65535/x", false, true},
        {"http://updates.example.com/x", false, false},
        {"http://127.0.0.2/x", false, false},
        {"http://localhost.example.com/x", false, false},
        {"http://127.0.0.1.example.com/x", false, false},
        {"http://0.0.0.0/x", false, false},
        {"http://user@localhost/x", false, false},
        {"http://localhost/x#frag", false, false},
    };
    for (const auto& [url, withoutFlag, withFlag] : cases) {
        EXPECT_EQ(isAllowedUrl(url, false), withoutFlag) << "url \"" << url << "\" without the flag";
        EXPECT_EQ(isAllowedUrl(url, true), withFlag) << "url \"" << url << "\" with the flag";
    }
}

TEST(UrlPart, ReadsComponentsWithTheDefaultPort) {
    const std::string url = "https://name:word@Host.example.com/p?q#frag";
    EXPECT_EQ(urlPart(url, UrlComponent::Scheme), "https");
    EXPECT_EQ(urlPart(url, UrlComponent::User), "name");
    EXPECT_EQ(urlPart(url, UrlComponent::Password), "word");
    EXPECT_EQ(urlPart(url, UrlComponent::Port), "443");
    EXPECT_EQ(urlPart(url, UrlComponent::Fragment), "frag");
    EXPECT_EQ(urlPart("http://[::1]/", UrlComponent::Host), "[::1]");
    EXPECT_EQ(urlPart("http://[::1]/", UrlComponent::Port), "80");
    EXPECT_EQ(urlPart("http://localhost:8080/", UrlComponent::Port), "8080");
    // Absent components and unparsable URLs give empty text.
    EXPECT_EQ(urlPart("https://example.com/", UrlComponent::User), "");
    EXPECT_EQ(urlPart("https://example.com/", UrlComponent::Fragment), "");
    EXPECT_EQ(urlPart("/relative", UrlComponent::Scheme), "");
    EXPECT_EQ(urlPart("", UrlComponent::Host), "");
}

TEST(UrlOrigin, SchemeHostAndPortDecideTheOrigin) {
    EXPECT_EQ(urlOrigin("https://cdn.example.com/a/b?c"), "https://cdn.example.com:443");
    EXPECT_EQ(urlOrigin("https://cdn.example.com/a"), urlOrigin("https://cdn.example.com:443/other"));
    EXPECT_EQ(urlOrigin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(urlOrigin("http://[::1]/x"), "http://[::1]:80");
    EXPECT_NE(urlOrigin("https://cdn.example.com/a"), urlOrigin("http://cdn.example.com/a"));
    EXPECT_NE(urlOrigin("https://cdn.example.com/a"), urlOrigin("https://cdn.example.com:8443/a"));
    EXPECT_NE(urlOrigin("https://cdn.example.com/a"), urlOrigin("https://other.example.com/a"));
    EXPECT_NE(urlOrigin("https://cdn.example.com/a"), urlOrigin("https://cdn.example.com.evil.com/a"));

    EXPECT_ZARVO_ERROR(urlOrigin("/api/v1/bootstrap"), "LOCAL_ERROR", "Некорректный URL");
    EXPECT_ZARVO_ERROR(urlOrigin(""), "LOCAL_ERROR", "Некорректный URL");
    EXPECT_ZARVO_ERROR(urlOrigin("file:///etc/passwd"), "LOCAL_ERROR", "Некорректный URL");
    EXPECT_ZARVO_ERROR(urlOrigin(std::string("https://a.example\0.b", 20)), "LOCAL_ERROR", "Некорректный URL");
}

}  // namespace
