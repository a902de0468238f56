// Build-time tool: packs a folder (the UI build's output) into a C++ source file holding one
// Brotli-compressed entry per file, keyed by its path with a leading "/", plus the SHA-256 of each
// script in content-security-policy source form. Also packs a single file uncompressed (the
// window icon).
//
//   embed_assets folder <dir> <output.cpp> <qualified::function>
//   embed_assets file <file> <output.cpp> <qualified::function>
//
// The output is rewritten only when its content changes, so an unchanged UI build recompiles
// nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> brotli_compress(const std::string& input)
{
    std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
    if (output.empty())
        output.resize(16);
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(output.data())))
        return std::nullopt;
    output.resize(size);
    return output;
}

std::string sha256_csp_source(const std::string& input)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

std::string c_string_literal(const std::string& text)
{
    std::string literal = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            // Octal escapes always take three digits, so a following digit cannot join them;
            // '?' is escaped so no trigraph can form.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            literal += buffer;
        } else {
            literal += static_cast<char>(c);
        }
    }
    return literal + "\"";
}

void write_bytes(std::ostringstream& out, const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 24 == 23)
            out << '\n';
    }
}

struct QualifiedName {
    std::string space;  // empty for the global namespace
    std::string function;
};

QualifiedName split_name(const std::string& qualified)
{
    const auto separator = qualified.rfind("::");
    if (separator == std::string::npos)
        return {"", qualified};
    return {qualified.substr(0, separator), qualified.substr(separator + 2)};
}

std::string wrap_in_namespace(const QualifiedName& name, const std::string& body)
{
    if (name.space.empty())
        return body;
    return "namespace " + name.space + " {\n" + body + "}\n";
}

bool is_script(const fs::path& path)
{
    const auto extension = path.extension().string();
    return extension == ".js" || extension == ".mjs";
}

int write_if_changed(const fs::path& output, const std::string& content)
{
    if (auto existing = read_file(output); existing && *existing == content)
        return 0;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        std::cerr << "embed_assets: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}

int embed_folder(const fs::path& folder, const fs::path& output, const QualifiedName& name)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::cerr << "embed_assets: not a folder: " << folder << '\n';
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    if (error) {
        std::cerr << "embed_assets: cannot list " << folder << ": " << error.message() << '\n';
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::ostringstream data;
    std::ostringstream table;
    std::ostringstream hashes;
    std::size_t script_count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto content = read_file(files[i]);
        if (!content) {
            std::cerr << "embed_assets: cannot read " << files[i] << '\n';
            return 1;
        }
        auto compressed = brotli_compress(*content);
        if (!compressed) {
            std::cerr << "embed_assets: cannot compress " << files[i] << '\n';
            return 1;
        }
        std::string const key = "/" + fs::relative(files[i], folder).generic_string();
        data << "constexpr unsigned char kFile" << i << "[] = {\n";
        write_bytes(data, *compressed);
        data << "};\n";
        table << "    shell::EmbeddedAsset { " << c_string_literal(key) << ", kFile" << i << ", sizeof kFile" << i
              << " },\n";
        if (is_script(files[i])) {
            hashes << "    shell::EmbeddedScriptHash { " << c_string_literal(key) << ", "
                   << c_string_literal(sha256_csp_source(*content)) << " },\n";
            ++script_count;
        }
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the packaged UI folder. Do not edit.\n"
        << "#include <shell/embedded_assets.h>\n\n#include <array>\n\nnamespace {\n\n"
        << data.str() << "\nconstexpr std::array<shell::EmbeddedAsset, " << files.size() << "> kFiles { {\n"
        << table.str() << "} };\n"
        << "constexpr std::array<shell::EmbeddedScriptHash, " << script_count << "> kScriptHashes { {\n"
        << hashes.str() << "} };\n\n}\n\n"
        << wrap_in_namespace(name,
                             "\nshell::EmbeddedAssetTable " + name.function
                                 + "()\n{\n    return { kFiles, kScriptHashes };\n}\n\n");
    return write_if_changed(output, out.str());
}

int embed_file(const fs::path& file, const fs::path& output, const QualifiedName& name)
{
    auto content = read_file(file);
    if (!content) {
        std::cerr << "embed_assets: cannot read " << file << '\n';
        return 1;
    }
    std::ostringstream out;
    out << "// Generated by embed_assets from " << file.filename().string() << ". Do not edit.\n"
        << "#include <string_view>\n\nnamespace {\n\nconstexpr unsigned char kBytes[] = {\n";
    write_bytes(out, *content);
    if (content->empty())
        out << "0";
    out << "};\n\n}\n\n"
        << wrap_in_namespace(name,
                             "\nstd::string_view " + name.function
                                 + "()\n{\n    return { reinterpret_cast<char const*>(kBytes), "
                                 + std::to_string(content->size()) + " };\n}\n\n");
    return write_if_changed(output, out.str());
}

}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: embed_assets folder|file <input> <output.cpp> <qualified::function>\n";
        return 2;
    }
    std::string const mode = argv[1];
    const auto name = split_name(argv[4]);
    if (mode == "folder")
        return embed_folder(argv[2], argv[3], name);
    if (mode == "file")
        return embed_file(argv[2], argv[3], name);
    std::cerr << "embed_assets: unknown mode " << mode << '\n';
    return 2;
}
