#pragma once

#include <shell/embedded_assets.h>
#include <shell/result.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A file answered to a request for the application's own origin.
struct Asset {
    std::string path;   // the table key that answered, with its leading "/"
    std::string bytes;  // decompressed
    std::string content_type;
};

// Answers requests for the application's own origin from a packaged UI. Single-page UIs route by
// the fragment, so a path that names nothing falls back to the start page rather than failing.
// GTK-free and stateless after construction: any thread may call lookup() at any time.
class AssetResolver {
public:
    AssetResolver() = default;
    explicit AssetResolver(EmbeddedAssetTable table);

    // `request_path` is the path of the request's URL, still percent-encoded, query and fragment
    // already removed. Tries the path, path + ".html", path + "/index.html", then "index.html".
    [[nodiscard]] Result<Asset> lookup(std::string_view request_path) const;

    // The table key the lookup would answer with, without decompressing; nullopt when none.
    std::optional<std::string> resolve_key(std::string_view request_path) const;

    const EmbeddedAssetTable& table() const { return m_table; }

    static constexpr const char* kNotFoundPrefix = "no packaged file for ";

private:
    const EmbeddedAsset* find(std::string_view key) const;

    EmbeddedAssetTable m_table{};
};

// The sources of a content security policy's script-src that admit exactly the packaged scripts:
// each one's address on `origin` and its SHA-256, space-separated. The page loads its scripts as
// files, which the address admits; the hash admits the same bytes only.
std::string packaged_script_sources(const EmbeddedAssetTable&, std::string_view origin);

// The content type served for a file name, from its extension (case-insensitive);
// application/octet-stream when the extension is unknown.
std::string_view content_type_for_path(std::string_view path);

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text);

// Brotli-decompresses one packaged file.
[[nodiscard]] Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}
