/*
 * Turns the path of a page request into the decompressed bytes and content type of one packaged
 * file. lookup() sends the path through resolve_key(), which decodes it and picks the first
 * matching table key, then decompresses that entry and takes the type from the key, not from the
 * request. The resolver holds just its table and caches nothing, so a repeated request is
 * decompressed again.
 */
#include <shell/asset_resolver.h>

#include <base/hex_digit.h>

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell {

namespace {

// Extensions stand without their dot, the form content_type_for_path() compares.
struct ExtensionType {
    std::string_view extension;
    std::string_view content_type;
};

// Scripts must be text/javascript: the web view refuses a module script of any other type.
constexpr std::array kContentTypes{
    ExtensionType{"html", "text/html"},
    ExtensionType{"htm", "text/html"},
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"webmanifest", "application/manifest+json"},
    ExtensionType{"txt", "text/plain"},
    ExtensionType{"xml", "application/xml"},
    ExtensionType{"png", "image/png"},
    ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},
    ExtensionType{"avif", "image/avif"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"woff", "font/woff"},
    ExtensionType{"woff2", "font/woff2"},
    ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},
    ExtensionType{"wasm", "application/wasm"},
    ExtensionType{"mp3", "audio/mpeg"},
    ExtensionType{"wav", "audio/wav"},
    ExtensionType{"mp4", "video/mp4"},
    ExtensionType{"webm", "video/webm"},
    ExtensionType{"pdf", "application/pdf"},
};

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The size test must come first, as std::equal reads as many characters from b as a holds. The
    // casts keep bytes above 0x7F from reaching std::tolower as negative values, for which it is
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}

AssetResolver::AssetResolver(EmbeddedAssetTable table) : m_table(table) { }

// Compares whole keys, case included; null when none matches. The pointer leads into the static
// table, so it outlives the call.
const EmbeddedAsset* AssetResolver::find(std::string_view key) const
{
    // A bundle holds a handful of files; a linear scan beats building an index at start.
    for (const auto& file : m_table.files) {
        if (key == file.path)
            return &file;
    }
    return nullptr;
}

std::optional<std::string> AssetResolver::resolve_key(std::string_view request_path) const
{
    // "/docs/" and "/docs" thus give the same candidates, and "/" becomes the empty path.
    if (!request_path.empty() && request_path.back() == '/')
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);

    // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html" in that order, so
    // an exact file wins. nullopt is left for a table that lacks the start page too.
    std::array<std::string, 4> candidates;
    std::size_t count = 0;
    if (path.empty()) {
        candidates[count++] = "/index.html";
    } else {
        candidates[count++] = "/" + path;
        candidates[count++] = "/" + path + ".html";
        candidates[count++] = "/" + path + "/index.html";
        candidates[count++] = "/index.html";
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* file = find(candidates[i]))
            return std::string(file->path);
    }
    return std::nullopt;
}

Result<Asset> AssetResolver::lookup(std::string_view request_path) const
{
    auto key = resolve_key(request_path);
    if (!key)
        return Error{kNotFoundPrefix + std::string(request_path)};
    // Cannot be null: the key was copied from an entry of this same table.
    const auto* file = find(*key);
    auto bytes = brotli_decompress(file->compressed, file->compressed_size);
    if (!bytes)
        return Error{"packaged file " + *key + " is damaged: " + bytes.error().text};
    auto content_type = std::string(content_type_for_path(*key));
    return Asset{std::move(*key), std::move(bytes).value(), std::move(content_type)};
}

std::string_view content_type_for_path(std::string_view path)
{
    // Cutting off the directories first keeps their dots out: "/v1.2/readme" has no extension,
    // while "/app.min.js" has "js".
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot + 1);
        for (const auto& entry : kContentTypes) {
            if (equals_ignoring_case(entry.extension, extension))
                return entry.content_type;
        }
    }
    return "application/octet-stream";
}

std::string percent_decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". A decoded byte is not scanned again, so "%2541"
        // ends as "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = base::hex_digit(text[i + 1]);
            const int low = base::hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size)
{
    auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return Error{"out of memory"};

    std::string output;
    std::array<std::uint8_t, 16384> chunk{};
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        state = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        // Takes just the filled part of the chunk: 20000 bytes arrive as 16384 and then 16384 -
        // 12768 = 3616.
        output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    std::string failure;
    // The decoder had the whole input from the start, so asking for more means the data ends
    // early. The error code must be read before the decoder is destroyed.
    if (state != BROTLI_DECODER_RESULT_SUCCESS) {
        failure = state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
            ? "truncated Brotli stream"
            : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
    }
    BrotliDecoderDestroyInstance(decoder);
    if (!failure.empty())
        return Error{std::move(failure)};
    return output;
}

std::string packaged_script_sources(const EmbeddedAssetTable& table, std::string_view origin)
{
    std::string sources;
    for (const auto& script : table.script_hashes) {
        if (!sources.empty())
            sources += ' ';
        // Nothing is put between origin and path, so the path must bring its own leading "/". An
        // empty table gives an empty string.
        sources += std::string(origin) + script.path + ' ' + script.csp_source;
    }
    return sources;
}

}
