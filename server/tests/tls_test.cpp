// With a certificate and key, both listeners speak HTTPS, so a client with https base URLs works.
#include "support/running_services.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora::server;
using namespace velmora::server::testing;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Returns the HTTP status of one blocking GET over TLS. A failed connect, handshake or certificate
// check throws instead, so a returned number also shows that the certificate was accepted.
int https_get(unsigned short port, const std::string& target, const std::string& ca_file)
{
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(ca_file);
    // Without peer verification the handshake would complete with whatever certificate the
    // listener presented.
    context.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<asio::ip::tcp::socket> stream(io, context);
    // The socket connects to a bare IP address, so the name is given separately, before the
    // handshake, whose first message carries it.
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    // Matches the subjectAltName DNS:localhost that the test puts in its certificate.
    stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "localhost");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return static_cast<int>(response.result_int());
}

TEST(Tls, BothListenersSpeakHttpsWithTheGivenCertificate)
{
    TempDir dir;
    auto cert = dir.path() / "cert.pem";
    auto key = dir.path() / "key.pem";
    // The certificate is self-signed, so the one file serves as the server's certificate and the
    // client's trusted root. -nodes leaves the key unencrypted, so nothing asks for a passphrase.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                          "-addext subjectAltName=DNS:localhost -keyout "
        + key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "the openssl command is not available to make a test certificate";

    auto settings = RunningServices::test_settings();
    settings.tls_cert = cert;
    settings.tls_key = key;
    RunningServices services(settings);
    // 401 is the expected answer because https_get sends no token; what matters is that an HTTP
    // status came back through verified TLS.
    EXPECT_EQ(https_get(services.knowledge_tracing().port, "/accounts/fetch", cert.string()), 401);
    EXPECT_EQ(https_get(services.question_generation().port, "/modules", cert.string()), 401);
    // Plain HTTP to a TLS listener gets no answer, and the listener carries on.
    EXPECT_EQ(raw_status(send_raw(services.knowledge_tracing(), "GET /modules HTTP/1.1\r\nHost: x\r\n\r\n")), 0);
    EXPECT_EQ(https_get(services.knowledge_tracing().port, "/accounts/fetch", cert.string()), 401);
}

}
