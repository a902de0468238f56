#pragma once

#include <cstddef>
#include <span>

namespace shell {

// One file of a packaged web UI, as the embedding tool writes it: the path with a leading "/" and
// the file's Brotli-compressed bytes.
struct EmbeddedAsset {
    const char* path;
    const unsigned char* compressed;
    std::size_t compressed_size;
};

// The SHA-256 of one script of the bundle in content-security-policy source form
// ('sha256-<base64>'), kept for a policy that wants to allow exactly the packaged scripts.
struct EmbeddedScriptHash {
    const char* path;
    const char* csp_source;
};

// A packaged web UI. The tables are static data of the executable: nothing is copied or owned.
struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> files;
    std::span<const EmbeddedScriptHash> script_hashes;
};

}
