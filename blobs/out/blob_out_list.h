// The blob outputs' string, on plain data: items separated by ';' (or new lines),
// each KIND:TARGET. Kinds: tuio:udp://HOST:PORT, osc:udp://HOST:PORT, jsonl:PATH, csv:PATH,
// aftereffects:PATH, blender:PATH. A bad item is reported on its own; the others still count.
#pragma once

#include <string>
#include <vector>

namespace kx {

enum class BlobOutKind { Tuio, Osc, Jsonl, Csv, AfterEffects, Blender };

struct BlobOutItem {
    BlobOutKind kind = BlobOutKind::Jsonl;
    std::string text;  // the item as written, for log lines
    std::string path;  // files: the path as written ({instance} not yet replaced)
    std::string host;  // udp: the host name or address, without IPv6 brackets
    int port = 0;      // udp: 1 .. 65535
};

// Log lines name at most this many bad items of one string; the rest are counted.
constexpr size_t kMaxItemErrors = 20;

struct BlobOutList {
    std::vector<BlobOutItem> items;
    std::vector<std::string> errors;  // one line per bad item, naming it (at most kMaxItemErrors)
    size_t moreErrors = 0;            // bad items beyond those
};

// Empty items and lines starting with '#' are skipped; spaces around items are trimmed.
BlobOutList parseBlobOutList(const std::string& text);

// The kind's name as written in the string.
const char* blobOutKindName(BlobOutKind kind);
bool isUdpKind(BlobOutKind kind);

// `path` with every "{instance}" replaced by the instance number.
std::string withInstance(const std::string& path, int instance);

}  // namespace kx
