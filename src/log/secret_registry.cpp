// Secret redaction: the pattern pass over key names, options, headers, schemes and
// URL credentials, and the value pass over the registered secrets.
#include "log/secret_registry.h"

#include <algorithm>
#include <array>
#include <utility>

#include "log/redaction.h"

namespace zarvo {

namespace {

constexpr std::size_t kMarkerLength = kRedactedMarker.size();

// The normalised key names; longer names cannot match, so normalising stops there.
constexpr std::array<std::string_view, 11> kSecretKeyWords = {
    "passwd",      "secret",      "apikey",       "password",     "gametoken",     "accesstoken",
    "clienttoken", "refreshtoken", "azuriomtoken", "sessiontoken", "downloadtoken",
};
constexpr std::size_t kLongestKeyWord = 13;

// Words whose value is hidden although they are no secret key name.
constexpr std::array<std::string_view, 8> kSecretWords = {
    "otp", "2fa", "token", "signature", "x-amz-signature", "x-goog-signature", "authorization", "proxy-authorization",
};

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isWordStart(char c) {
    return isAsciiAlnum(c) || c == '_';
}

bool isWordChar(char c) {
    return isWordStart(c) || c == '-';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Ends an unquoted value: white space or a character that closes a field in
// query strings, JSON, headers and argument lists.
bool endsValue(char c) {
    constexpr std::string_view kStops = " \t\n\v\f\r\"',;&}])";
    return kStops.find(c) != std::string_view::npos;
}

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// One left-to-right scan; text_ is copied, lower_ is only compared with.
class PatternPass {
public:
    explicit PatternPass(std::string_view text) : text_(text), lower_(text) {
        std::transform(lower_.begin(), lower_.end(), lower_.begin(), lowerAscii);
        out_.reserve(text.size());
    }

    std::string run() {
        while (position_ < text_.size()) {
            if (skipUrlCredentials()) {
                continue;
            }
            if (!isWordStart(text_[position_])) {
                out_.push_back(text_[position_]);
                ++position_;
                continue;
            }
            scanWord();
        }
        return std::move(out_);
    }

private:
    struct Extent {
        std::size_t begin;
        std::size_t end;
    };

    // "scheme://user:password@host": the user information is hidden whole.
    bool skipUrlCredentials() {
        std::string_view rest = std::string_view(lower_).substr(position_);
        std::size_t schemeLength = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
        if (schemeLength == 0 || rest.size() == schemeLength) {
            return false;
        }
        std::size_t authority = position_ + schemeLength;
        std::size_t authorityEnd = text_.find_first_of("\t\n\r #/?", authority);
        // Only an "@" before the end of the authority counts; searching no further
        // keeps the scan linear in texts full of URLs. The last one ends the user
        // information: a password may hold an unescaped "@", and the first one
        // would leave the rest of it in the text.
        std::size_t limit = authorityEnd == std::string_view::npos ? text_.size() : authorityEnd;
        std::size_t at = text_.substr(authority, limit - authority).rfind('@');
        if (at == std::string_view::npos) {
            return false;
        }
        out_.append(text_.substr(position_, schemeLength));
        out_.append(kRedactedMarker);
        out_.push_back('@');
        position_ = authority + at + 1;
        return true;
    }

    void scanWord() {
        std::size_t start = position_;
        std::size_t end = start;
        while (end < text_.size() && isWordChar(text_[end])) {
            ++end;
        }
        std::string_view word = std::string_view(lower_).substr(start, end - start);
        bool option = start >= 2 && text_[start - 1] == '-' && text_[start - 2] == '-';
        // A Java-style property: -Dname=value.
        if (start >= 1 && text_[start - 1] == '-' && word.size() > 1 && word[0] == 'd' &&
            isSecretKeyName(word.substr(1))) {
            word = word.substr(1);
            option = true;
        }
        bool header = word == "authorization" || word == "proxy-authorization";
        bool secret = isSecretKeyName(word) || isOneOf(word, kSecretWords);
        bool scheme = word == "bearer" || word == "basic";

        std::size_t search = std::string_view::npos;
        if (secret || scheme) {
            search = valueSearchStart(end, option, scheme);
        }
        if (search == std::string_view::npos) {
            out_.append(text_.substr(start, end - start));
            position_ = end;
            return;
        }
        Extent value = valueExtent(search, word, header);
        out_.append(text_.substr(start, value.begin - start));
        if (value.end > value.begin) {
            out_.append(kRedactedMarker);
        }
        position_ = value.end;
    }

    // Where the value of a secret or scheme word ending at wordEnd starts, or npos
    // when the word has none.
    std::size_t valueSearchStart(std::size_t wordEnd, bool option, bool scheme) const {
        std::size_t i = wordEnd;
        if (i < text_.size() && isQuote(text_[i])) {
            ++i;  // the closing quote of a quoted key
        }
        while (i < text_.size() && isBlank(text_[i])) {
            ++i;
        }
        if (i >= text_.size()) {
            return std::string_view::npos;
        }
        char c = text_[i];
        if (c == ':' || c == '=' || (c == ',' && option)) {
            return i + 1;
        }
        // A bare blank separates a value only after an option or a scheme word,
        // so prose such as "token expired" stays readable.
        if ((option || scheme) && i > wordEnd) {
            return i;
        }
        return std::string_view::npos;
    }

    Extent valueExtent(std::size_t search, std::string_view word, bool header) const {
        const std::size_t size = text_.size();
        std::size_t begin = search;
        while (begin < size && isBlank(text_[begin])) {
            ++begin;
        }
        if (begin == size) {
            return {size, size};
        }
        char c = text_[begin];
        if (isQuote(c)) {
            ++begin;
            if (text_.substr(begin).starts_with(kRedactedMarker)) {
                return {begin, begin + kMarkerLength};
            }
            std::size_t end = begin;
            while (end < size && text_[end] != c) {
                end += text_[end] == '\\' && end + 1 < size ? 2 : 1;
            }
            return {begin, end};
        }
        if (text_.substr(begin).starts_with(kRedactedMarker)) {
            return {begin, begin + kMarkerLength};
        }
        std::size_t end = begin;
        if (header || word == "password" || word == "passwd") {
            // Such values may hold blanks ("Bearer abc", a pass phrase): the rest of the line.
            end = text_.find_first_of("\n\r", begin);
            return {begin, end == std::string_view::npos ? size : end};
        }
        while (end < size && !endsValue(text_[end])) {
            ++end;
        }
        return {begin, end};
    }

    std::string_view text_;
    std::string lower_;
    std::string out_;
    std::size_t position_ = 0;
};

}  // namespace

bool isSecretKeyName(std::string_view name) {
    std::string normalised;
    for (char c : name) {
        if (c == '_' || c == '-') {
            continue;
        }
        if (normalised.size() == kLongestKeyWord) {
            return false;
        }
        normalised.push_back(lowerAscii(c));
    }
    return isOneOf(std::string_view(normalised), kSecretKeyWords);
}

std::string redactPatterns(std::string_view text) {
    // A hidden value can take along what ended a URL's authority, so that a
    // later "@" makes the text before it user information ("http://otp=#'@"):
    // the scan repeats on its own output until it finds nothing more. Only a
    // text that changed is scanned again.
    std::string out(text);
    for (std::string next = PatternPass(out).run(); next != out; next = PatternPass(out).run()) {
        out = std::move(next);
    }
    return out;
}

void SecretRegistry::add(const std::string& value) {
    if (value.size() < kMinLength || value.size() > kMaxLength) {
        return;
    }
    if (std::find(entries_.begin(), entries_.end(), value) != entries_.end()) {
        return;
    }
    if (entries_.size() == kMaxEntries) {
        entries_.erase(entries_.begin());
    }
    // After every entry at least as long: the list stays sorted by decreasing
    // length with equal lengths in the order they came.
    auto position = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const std::string& entry) { return entry.size() < value.size(); });
    entries_.insert(position, value);
}

std::string SecretRegistry::redact(std::string_view text) const {
    std::string out = redactPatterns(text);
    // A value turned into a marker can uncover what it was glued to: a key name
    // ("<secret>apikey=...") or a piece that now meets a marker. Both passes run
    // again until they find nothing, so redacting twice equals redacting once.
    // A round that changes the text leaves fewer bytes outside markers, or as
    // many in fewer markers, so the rounds end.
    for (;;) {
        std::string values = redactValues(out);
        if (values == out) {
            return out;
        }
        out = redactPatterns(values);
    }
}

std::string SecretRegistry::redactValues(std::string text) const {
    for (const std::string& secret : entries_) {
        if (text.find(secret) == std::string::npos) {
            continue;
        }
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        for (std::size_t found = text.find(secret); found != std::string::npos; found = text.find(secret, from)) {
            std::size_t begin = found;
            std::size_t end = found + secret.size();
            // Markers touching the occurrence. They cannot overlap each other and
            // none starts before `from`, which is 0 or the end of a marker.
            std::size_t windowBegin = std::max(from, found >= kMarkerLength - 1 ? found - (kMarkerLength - 1) : 0);
            std::size_t windowEnd = std::min(text.size(), end + kMarkerLength - 1);
            std::string_view window = std::string_view(text).substr(windowBegin, windowEnd - windowBegin);
            bool insideMarker = false;
            for (std::size_t at = window.find(kRedactedMarker); at != std::string_view::npos;
                 at = window.find(kRedactedMarker, at + kMarkerLength)) {
                std::size_t markerBegin = windowBegin + at;
                std::size_t markerEnd = markerBegin + kMarkerLength;
                if (markerBegin >= found + secret.size()) {
                    break;
                }
                if (markerEnd <= found) {
                    continue;
                }
                if (markerBegin <= found && markerEnd >= found + secret.size()) {
                    insideMarker = true;
                }
                begin = std::min(begin, markerBegin);
                end = std::max(end, markerEnd);
            }
            if (insideMarker) {
                // Part of a marker already written, such as "DACT": leave the marker whole.
                out.append(text, from, end - from);
            } else {
                // An occurrence reaching into a marker takes that marker with it, so
                // neither a piece of the secret nor a broken marker is left.
                out.append(text, from, begin - from);
                out.append(kRedactedMarker);
            }
            from = end;
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

}  // namespace zarvo
