/*
 * Issues and checks signed tokens that name a user, and loads the key they are signed with.
 * issue() joins two encoded JSON parts with a dot and appends the MAC that sign() computes over
 * that text. verify() runs the other way: it recomputes the MAC over the text it received, and
 * reads the claims only once the two match. No record of issued tokens is kept, so a token is
 * judged by its own content, the key, the deployment and the time passed in.
 * load_or_create_signing_key() yields key bytes long enough for create().
 */
#include "accounts/access_tokens.h"

#include "core/encoding.h"
#include "core/strict_json.h"

#include <base/try.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::server {

using nlohmann::json;

AccessTokens::AccessTokens(std::vector<unsigned char> key, std::string deployment)
    : m_key(std::move(key)),
      m_deployment(std::move(deployment))
{
}

// The constructor is private, so callers come through here, and sign() and verify() need not check
// the key length or the deployment again.
Result<AccessTokens> AccessTokens::create(std::vector<unsigned char> key, std::string deployment)
{
    if (key.size() < kMinimumKeyBytes)
        return Error::invalid("the token signing key must be at least 256 bits");
    if (deployment.empty())
        return Error::invalid("tokens need the deployment they are for");
    return AccessTokens(std::move(key), std::move(deployment));
}

std::vector<unsigned char> AccessTokens::sign(std::string_view signing_input) const
{
    std::vector<unsigned char> mac(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_state state;
    // The streaming calls take the key's length. libsodium's one-shot function reads a fixed 32
    // bytes, which would ignore the rest of a longer key.
    crypto_auth_hmacsha256_init(&state, m_key.data(), m_key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(signing_input.data()),
                                  signing_input.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return mac;
}

static std::string encode_json_part(const json& value)
{
    auto text = value.dump();
    return base64url_encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// Succeeds only with a JSON object, so verify() can go straight to looking up members by name.
static Result<json> decode_json_part(std::string_view part)
{
    auto bytes = TRY(base64url_decode(part));
    auto value = parse_strict_json({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!value || !value.value().is_object())
        return Error::invalid("token part is not a JSON object");
    return value;
}

std::string AccessTokens::issue(UserId user, UnixSeconds now, UnixSeconds lifetime) const
{
    // Random bytes for jti make two tokens differ even when the same user gets both in the same
    // second. verify() does not read them.
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    // With now 1000 and lifetime 900, exp is 1900: verify() accepts the token at 1899 and refuses
    // it at 1900. The user id goes out as a decimal string, the only form verify() takes back.
    json claims = {
        {"sub", std::to_string(user)}, {"aud", m_deployment},         {"iat", now},
        {"exp", now + lifetime},       {"jti", base64url_encode(id)},
    };
    std::string signing_input = encode_json_part(header) + "." + encode_json_part(claims);
    return signing_input + "." + base64url_encode(sign(signing_input));
}

Result<AccessClaims> AccessTokens::verify(std::string_view token, UnixSeconds now) const
{
    auto first_dot = token.find('.');
    auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
    // Exactly two dots pass: "a.b" has no second one, and "a.b.c.d" has a third.
    if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos)
        return Error::invalid("malformed token");

    auto header = decode_json_part(token.substr(0, first_dot));
    if (!header)
        return Error::invalid("malformed token header");
    // Only the one algorithm we sign with: "none" or an asymmetric algorithm would let a client
    // choose how its own token is checked.
    auto alg = header.value().find("alg");
    if (alg == header.value().end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return Error::invalid("unsupported token algorithm");
    // "crit" lists extensions a recipient must understand to accept the token. None are handled
    // here, so its mere presence is a refusal.
    if (header.value().contains("crit"))
        return Error::invalid("unsupported token header");

    auto signature = base64url_decode(token.substr(second_dot + 1));
    // Covers the header, the first dot and the claims exactly as received. Encoding the parsed
    // JSON again could change spacing or member order and so the MAC.
    auto expected = sign(token.substr(0, second_dot));
    // The sizes must be compared first, because sodium_memcmp reads expected.size() bytes from
    // both sides. It takes the same time wherever the bytes differ, so timing does not tell how
    // much of a guess was right.
    if (!signature || signature.value().size() != expected.size()
        || sodium_memcmp(signature.value().data(), expected.data(), expected.size()) != 0)
        return Error::invalid("bad token signature");

    // In "aa.bbb.c" the dots are at 2 and 6, so this takes 3 characters from position 3: "bbb".
    auto claims = decode_json_part(token.substr(first_dot + 1, second_dot - first_dot - 1));
    if (!claims)
        return Error::invalid("malformed token claims");
    // A string audience only, the one we write: an array of audiences is no token of ours.
    auto aud = claims.value().find("aud");
    if (aud == claims.value().end() || !aud->is_string() || aud->get_ref<const std::string&>() != m_deployment)
        return Error::invalid("token issued for another deployment");
    auto exp = claims.value().find("exp");
    auto sub = claims.value().find("sub");
    if (exp == claims.value().end() || !exp->is_number_integer() || sub == claims.value().end() || !sub->is_string())
        return Error::invalid("token claims incomplete");
    // is_number_integer() is also true for unsigned values, and get() converts without a range
    // check, so a huge exp has to be stopped before the conversion.
    if (exp->is_number_unsigned() && exp->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return Error::invalid("token expiry out of range");
    auto expires_at = exp->get<UnixSeconds>();
    // Expired during the very second that exp names, as the client counts it.
    if (now >= expires_at)
        return Error::invalid("token expired");
    const auto& subject = sub->get_ref<const std::string&>();
    UserId user = 0;
    // Eighteen digits always fit a signed 64-bit number, so std::stoll cannot throw for range.
    // Allowing digits alone also rules out the signs and leading spaces it would accept.
    if (subject.empty() || subject.size() > 18 || subject.find_first_not_of("0123456789") != std::string::npos)
        return Error::invalid("bad token subject");
    user = std::stoll(subject);
    return AccessClaims{user, expires_at};
}

Result<std::vector<unsigned char>> load_or_create_signing_key(const std::filesystem::path& file)
{
    // O_EXCL makes the existence check and the creation one step, so an existing key is never
    // overwritten. EEXIST is therefore no failure: control goes on to read the file.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char key[32];
        randombytes_buf(key, sizeof key);
        std::string text = hex_encode(key) + "\n";
        sodium_memzero(key, sizeof key);
        bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        bool synced = ::fsync(fd) == 0;
        ::close(fd);
        // A short write counts as failure too. The file is removed because the next start would
        // otherwise find it and try to read an incomplete key.
        if (!written || !synced) {
            std::filesystem::remove(file);
            return Error::failure("cannot write token signing key " + file.string());
        }
    } else if (errno != EEXIST) {
        return Error::failure("cannot create token signing key " + file.string() + ": " + std::strerror(errno));
    }

    // A key created above is checked and read back through the same path as one that was already
    // there.
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return Error::failure("cannot read token signing key " + file.string() + ": " + std::strerror(errno));
    // Whoever can read the key can sign in as anyone.
    if ((info.st_mode & 077) != 0)
        return Error::invalid("token signing key " + file.string() + " is readable by other users; chmod 600 it");
    std::ifstream in(file);
    std::stringstream contents;
    contents << in.rdbuf();
    std::string text = contents.str();
    // Drops the newline written after the digits. A file that could not be opened leaves the text
    // empty, which the length check below refuses.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    auto key = hex_decode(text);
    if (!key || key.value().size() < AccessTokens::kMinimumKeyBytes)
        return Error::invalid("token signing key " + file.string() + " must hold at least 64 hexadecimal digits");
    return key;
}

}
