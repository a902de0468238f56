#pragma once

#include <cstddef>
#include <span>

namespace shell {

// One file of a packaged web UI, as the embedding tool writes it: the path with a leading "/" and
// the file's Brotli-compressed bytes.
struct EmbeddedAsset {
    char const* path;
    unsigned char const* compressed;
    std::size_t compressed_size;
};

// The SHA-256 of one script of the bundle in content-security-policy source form
// ('sha256-<base64>'), kept for a policy that wants to allow exactly the packaged scripts.
struct EmbeddedScriptHash {
    char const* path;
    char const* csp_source;
};

// A packaged web UI. The tables are static data of the executable: nothing is copied or owned.
struct EmbeddedAssetTable {
    std::span<EmbeddedAsset const> files;
    std::span<EmbeddedScriptHash const> script_hashes;
};

}
