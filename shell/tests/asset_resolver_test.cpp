/*
 * Checks how request paths become packed files: which key a path resolves to, what bytes and
 * content type a lookup returns, and how failures are reported. Most tests run against the fixture
 * folder, whose packed form is compared with the files on disk; two build small tables by hand to
 * reach states the fixture does not have. The content type and percent-decoding helpers are tested
 * on their own.
 */
#include <shell/asset_resolver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The fixture folder, packed at build time by the same tool and CMake function as the real UI.
shell::EmbeddedAssetTable fixture_site();

namespace {

// `relative` starts with a slash because asset keys do, so a key can be passed unchanged. A file
// that cannot be opened gives an empty string rather than an error.
std::string read_source_file(const std::string& relative)
{
    // Binary mode keeps Windows from translating line endings, which would make the comparison
    // with the packed bytes fail.
    std::ifstream in(std::string(SHELL_FIXTURE_SITE) + relative, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct KeyCase {
    const char* request;
    const char* expected_key;
};

TEST(AssetResolver, ResolvesRequestPathsWithFallback)
{
    shell::AssetResolver const resolver(fixture_site());
    // The rows imply an order: the exact key, then the path with ".html", then with "/index.html",
    // then the start page. "/docs" has no /docs.html and so reaches /docs/index.html, while
    // "/signin" matches none of the three and gets /index.html.
    const KeyCase cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},  // one trailing "/" is dropped
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/guide", "/guide.html"},  // path + ".html" wins over path + "/index.html"
        {"/guide/index.html", "/guide/index.html"},
        {"/assets/style.css", "/assets/style.css"},
        {"/assets/app.js", "/assets/app.js"},
        {"/with%20space.txt", "/with space.txt"},  // percent-decoded after the slash is dropped
        {"/%61bout", "/about.html"},
        {"/signin", "/index.html"},  // routes of the UI live in the fragment: start page
        {"/assets/missing.js", "/index.html"},
        {"/about//", "/index.html"},  // only one trailing "/" is dropped
        {"//", "/index.html"},
        {"/ASSETS/style.css", "/index.html"},  // keys are case-sensitive
    };
    for (const auto& c : cases) {
        auto key = resolver.resolve_key(c.request);
        // ASSERT rather than EXPECT, since the next line dereferences the optional and an empty
        // one must not get there.
        ASSERT_TRUE(key.has_value()) << c.request;
        EXPECT_EQ(*key, c.expected_key) << "request " << c.request;
    }
}

TEST(AssetResolver, WithoutStartPageUnknownPathsAreNotFound)
{
    const auto full = fixture_site();
    std::vector<shell::EmbeddedAsset> files;
    // Drops only the start page, so the fallback has nothing to land on while the other files
    // still resolve.
    std::copy_if(full.files.begin(), full.files.end(), std::back_inserter(files),
                 [](const auto& file) { return std::string(file.path) != "/index.html"; });
    shell::AssetResolver const resolver({files, {}});

    for (const char* request : {"", "/", "/signin", "/index.html"}) {
        auto asset = resolver.lookup(request);
        ASSERT_FALSE(asset) << request;
        // rfind with position 0 can match only at the very start, so a result of 0 means the text
        // begins with the prefix.
        EXPECT_EQ(asset.error().text.rfind(shell::AssetResolver::kNotFoundPrefix, 0), 0u) << asset.error().text;
    }
    // The missing start page affects only the final fallback; the ".html" step still works.
    EXPECT_EQ(resolver.resolve_key("/about"), "/about.html");
}

TEST(AssetResolver, LookupAnswersDecompressedBytesAndContentType)
{
    shell::AssetResolver const resolver(fixture_site());
    struct Case {
        const char* request;
        const char* file;
        const char* content_type;
    };
    const Case cases[] = {
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/", "/index.html", "text/html"},
        {"/signin", "/index.html", "text/html"},
        {"/icon.svg", "/icon.svg", "image/svg+xml"},
        {"/data.bin", "/data.bin", "application/octet-stream"},  // binary survives the round trip
        {"/with%20space.txt", "/with space.txt", "text/plain"},
    };
    for (const auto& c : cases) {
        auto asset = resolver.lookup(c.request);
        ASSERT_TRUE(asset) << c.request << ": " << asset.error().text;
        EXPECT_EQ(asset.value().path, c.file);
        EXPECT_EQ(asset.value().content_type, c.content_type) << c.request;
        // Comparing with the source file covers packing and decompression together, and the whole
        // content rather than just its size.
        EXPECT_EQ(asset.value().bytes, read_source_file(c.file)) << c.request;
    }
}

TEST(AssetResolver, DamagedEntryIsAnErrorNotACrash)
{
    // The key exists, so the lookup gets as far as decompressing these bytes, and the failure has
    // to come from there.
    static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    shell::EmbeddedAsset const files[] = {{"/index.html", garbage, sizeof garbage}};
    shell::AssetResolver const resolver({files, {}});
    auto asset = resolver.lookup("/");
    ASSERT_FALSE(asset);
    // The message has to name the damaged entry.
    EXPECT_NE(asset.error().text.find("/index.html"), std::string::npos);
}

TEST(AssetResolver, PacksScriptHashesInPolicySourceForm)
{
    const auto table = fixture_site();
    // Stops the test before the [0] accesses below if the table is empty.
    ASSERT_EQ(table.script_hashes.size(), 1u);
    // The single quotes are part of the expected value, because a Content-Security-Policy hash
    // source is written with them.
    EXPECT_STREQ(table.script_hashes[0].path, "/assets/app.js");
    // openssl dgst -sha256 -binary assets/app.js | base64
    EXPECT_STREQ(table.script_hashes[0].csp_source, "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='");
}

TEST(ContentType, ByExtension)
{
    struct Case {
        const char* path;
        const char* content_type;
    };
    // Only what follows the last dot of the file name counts: "/archive.tar.xz" is judged by xz,
    // which has no type here. Case is ignored, and an unknown, empty or missing extension gives
    // the octet-stream default.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-BW0KVYDx.js", "text/javascript"},
        {"/assets/index-CHObgtwq.css", "text/css"},
        {"/vite.svg", "image/svg+xml"},
        {"/STYLE.CSS", "text/css"},
        {"/module.mjs", "text/javascript"},
        {"/data.json", "application/json"},
        {"/icon.png", "image/png"},
        {"/font.woff2", "font/woff2"},
        {"/README", "application/octet-stream"},
        {"/archive.tar.xz", "application/octet-stream"},
        {"/dir.css/file", "application/octet-stream"},  // the extension is the file name's own
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::content_type_for_path(c.path), c.content_type) << c.path;
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes)
{
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    // A percent sign without two hex digits after it stays as it is, and decoding resumes at the
    // next character. In "%%41" the first sign is followed by "%4" and is kept, then "%41" becomes
    // "A".
    const Case cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2Fslash%2f", "/slash/"},
        {"%e2%80%a6", "\xe2\x80\xa6"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::percent_decode(c.encoded), c.decoded) << c.encoded;
}

}
