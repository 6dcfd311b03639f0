// Parsing of the blob outputs' string.
#include "blob_out_list.h"

#include <cctype>

#include "log_text.h"

namespace kx {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

struct KindName {
    const char* name;
    BlobOutKind kind;
};
constexpr KindName kKinds[] = {
    {"tuio", BlobOutKind::Tuio},
    {"osc", BlobOutKind::Osc},
    {"jsonl", BlobOutKind::Jsonl},
    {"csv", BlobOutKind::Csv},
    {"aftereffects", BlobOutKind::AfterEffects},
    {"blender", BlobOutKind::Blender},
};

// "udp://HOST:PORT" or "udp://[IPV6]:PORT"; an empty string when it is fine, else the fault.
std::string parseUdp(const std::string& target, BlobOutItem& item) {
    const std::string scheme = "udp://";
    if (target.compare(0, scheme.size(), scheme) != 0) return "expected udp://HOST:PORT";
    const std::string rest = target.substr(scheme.size());
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return "expected udp://[ADDRESS]:PORT";
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return "no port (expected udp://HOST:PORT)";
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string::npos) return "an IPv6 address needs brackets";
    }
    if (host.empty()) return "no host";
    for (char c : host) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@')
            return "bad host name";
    }
    if (port.empty()) return "no port";
    if (port.size() > 5) return "port out of range 1..65535";
    int value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return "port is not a number";
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return "port out of range 1..65535";
    item.host = host;
    item.port = value;
    return {};
}

}  // namespace

const char* blobOutKindName(BlobOutKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

bool isUdpKind(BlobOutKind kind) {
    return kind == BlobOutKind::Tuio || kind == BlobOutKind::Osc;
}

BlobOutList parseBlobOutList(const std::string& text) {
    BlobOutList list;
    std::string piece;
    auto takeItem = [&list](const std::string& raw) {
        const std::string item = trim(raw);
        if (item.empty() || item[0] == '#') return;
        auto bad = [&](const std::string& why) {
            if (list.errors.size() >= kMaxItemErrors) {
                ++list.moreErrors;
                return;
            }
            list.errors.push_back("blobs out: item '" + shortForLog(item) + "' ignored: " + why);
        };
        const size_t colon = item.find(':');
        if (colon == std::string::npos) return bad("expected KIND:TARGET");
        std::string kindText = item.substr(0, colon);
        for (char& c : kindText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string target = trim(item.substr(colon + 1));
        BlobOutItem out;
        out.text = item;
        bool known = false;
        for (const KindName& k : kKinds) {
            if (kindText == k.name) {
                out.kind = k.kind;
                known = true;
            }
        }
        if (!known)
            return bad("unknown kind '" + shortForLog(kindText) +
                       "' (tuio, osc, jsonl, csv, aftereffects or blender)");
        if (isUdpKind(out.kind)) {
            const std::string fault = parseUdp(target, out);
            if (!fault.empty()) return bad(fault);
        } else {
            if (target.empty()) return bad("no file path");
            out.path = target;
        }
        list.items.push_back(out);
    };
    for (char c : text) {
        if (c == ';' || c == '\n' || c == '\r') {
            takeItem(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    takeItem(piece);
    return list;
}

std::string withInstance(const std::string& path, int instance) {
    const std::string key = "{instance}";
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t hit = path.find(key, at);
        if (hit == std::string::npos) break;
        out += path.substr(at, hit - at) + std::to_string(instance);
        at = hit + key.size();
    }
    return out + path.substr(at);
}

}  // namespace kx
