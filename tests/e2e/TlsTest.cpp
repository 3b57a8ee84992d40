// Connections that are encrypted: the same data, nothing in clear, and a failure that says what it is.
#include "Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <feed.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tivra_testkit/Gate.h>

#include "RecordingRelay.h"
#include "tls/Certificates.h"

using testing::HasSubstr;
using testing::Not;
using tivra::HostConfig;
using tivra::SessionConfig;
using tivra_sim::Record;
namespace token = tivra_sim::token;

namespace {

/// The files of an issuer, of a hub at 127.0.0.1 and of a client.
struct Papers {
    explicit Papers(const char* issuerName = "issuer") : issuer(issuerText(issuerName), nullptr) {}

    CertificateFiles files;
    Certificate issuer;
    Certificate hub{CertificateText(), &issuer};
    Certificate client{CertificateText(), &issuer};
    std::string issuerFile = files.write("issuer.pem", issuer.pem());
    std::string hubFile = files.write("hub.pem", hub.pem() + hub.keyPem());
    std::string clientFile = files.write("client.pem", client.pem() + client.keyPem());

    static CertificateText issuerText(const char* name) {
        CertificateText text;
        text.name = name;
        text.isIssuer = true;
        text.keyUsage = "critical,keyCertSign,cRLSign";
        return text;
    }
    [[nodiscard]] tivra_sim::HubConfig hubConfig() const {
        tivra_sim::HubConfig config = tivra_sim::HubConfig::realistic();
        config.tls.certificateFile = hubFile;
        return config;
    }
    void trust(Client& user) const {
        user.connections()
            .set(HostConfig::TLS_BOOL, true)
            .setText(HostConfig::TLS_CA_FILE_STRING, issuerFile);
    }
};

struct Way {
    bool isCompressed;
    bool isInline;
    bool isOldVersion;
};

/// More than the ring and the memory of the encryption hold, to an application that takes nothing before all
/// has been offered: it comes in its order, also where the reads are held.
TEST(TlsStream, BringsAllInOrderWhateverLiesBetween) {
    constexpr int kMessages = 100'000;
    const Papers papers;
    for (const Way& way :
         {Way{false, false, false}, Way{true, false, true}, Way{false, true, true}, Way{true, true, false}}) {
        tivra_sim::HubConfig config = papers.hubConfig();
        config.tls.isOldVersion = way.isOldVersion;
        std::string body;
        config.playback.startWhenSubscriptions = 1;
        config.playback.bodies = [&body, next = 0](tivra_sim::TimedBody& timed) mutable {
            body = Record(100, "IBM").add(token::SEQUENCE, next).body();
            timed.body = body;
            return next++ < kMessages;
        };
        StartedHub hub(config);
        Client client(hub);
        papers.trust(client);
        client.connections()
            .set(HostConfig::COMPRESSION_BOOL, way.isCompressed)
            .set(HostConfig::READ_TIMEOUT_LONG, 60)
            .set(HostConfig::QUEUE_SIZE_LONG, way.isCompressed ? 1 : 64);
        client.settings()
            .set(SessionConfig::HOLD_READS_BOOL, true)
            .set(SessionConfig::INLINE_CALLBACKS_BOOL, way.isInline);
        tivra_testkit::Gate gate;
        std::atomic<int> next{0};
        client.messageHook = [&](const tivra::MessageEvent& event) {
            if (event.getType() != tivra::MessageEvent::UPDATE)
                return;
            if (tivra_testkit::SeenMessage(event).field(token::SEQUENCE) != std::to_string(next))
                return;
            if (next == 0)
                gate.wait();
            if (++next == kMessages)
                client.notify();
        };
        ASSERT_TRUE(client.startAndWait());
        client.send(tivra::SUBSCRIBE, 100, "IBM");
        EXPECT_TRUE(hub.waitFor([](const auto& counts) { return counts.playbackSent > 10'000; }));
        gate.open();
        EXPECT_TRUE(client.waitUntil([&] { return next == kMessages; })) << next;
        EXPECT_EQ(hub.statistics().accepted, 1U);
    }
}

TEST(TlsStream, ShowsNothingOfItselfOnTheWay) {
    const Papers papers;
    for (const bool isEncrypted : {false, true}) {
        StartedHub hub(isEncrypted ? papers.hubConfig() : tivra_sim::HubConfig::realistic());
        RecordingRelay relay(hub.port());
        {
            Client client(relay.host());
            // The hub names itself by its own address, which is reached by that of the relay.
            client.connections().addNATPair("127.0.0.1", "127.0.0.2");
            if (isEncrypted)
                papers.trust(client);
            ASSERT_TRUE(client.startAndWait());
            EXPECT_EQ(client.ask(tivra::QUERYSNAP, 100, "IBM"), 0);
        }
        const std::string copy = relay.end();
        EXPECT_GT(copy.size(), 10'000U);
        for (const char* word : {"LoginUser", "demo", "IBM"})
            EXPECT_EQ(copy.find(word) == std::string::npos, isEncrypted) << word;
    }
}

/// Why the start of a session fails.
std::string startFault(Client& client) {
    client.connections()
        .set(HostConfig::CONNECTION_TIMEOUT_LONG, 1)
        .set(HostConfig::CONNECTION_RETRY_LIMIT_LONG, 0);
    std::string reason = client.start();
    EXPECT_FALSE(client.isStarted);
    return reason;
}

TEST(TlsFailure, SaysWhatItIsAndSendsNothing) {
    const Papers papers;
    const Papers others("another issuer");
    StartedHub hub(papers.hubConfig());
    {
        Client client(hub);
        others.trust(client);
        EXPECT_THAT(startFault(client), HasSubstr("the issuer of the hub's certificate is unknown"));
    }
    {
        Client client(hub);
        papers.trust(client);
        client.connections().setText(HostConfig::TLS_SERVER_NAME_STRING, "other.example.org");
        EXPECT_THAT(startFault(client), HasSubstr("the hub's certificate is not for other.example.org"));
    }
    {
        Client client(hub); // speaks no TLS
        client.connections().set(HostConfig::READ_TIMEOUT_LONG, 1);
        static_cast<void>(startFault(client));
    }
    EXPECT_TRUE(hub.requests().empty());
    {
        StartedHub plain;
        {
            Client client(plain);
            client.connections().set(HostConfig::REQUIRE_TLS_BOOL, true);
            EXPECT_THAT(startFault(client), HasSubstr("REQUIRE_TLS_BOOL allows no plain connection"));
        }
        Client client(plain);
        papers.trust(client);
        EXPECT_THAT(startFault(client), HasSubstr("it may speak no TLS"));
        EXPECT_TRUE(plain.requests().empty());
    }
}

TEST(TlsName, OfAHostThatIsGivenByItIsWhatTheCertificateHasToBeFor) {
    const Papers papers;
    StartedHub hub(papers.hubConfig());
    const std::string address = hub.hostString();
    tivra::FeedOptions options =
        tivra::FeedOptions::fromUrl("tls://demo:demo@localhost" + address.substr(address.find(':')));
    options.set("tls_ca_file", papers.issuerFile).set("connection_retry_limit", "0");
    const tivra::Result<tivra::Feed> refused = tivra::Feed::tryOpen(options);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().what(), HasSubstr("the hub's certificate is not for localhost"));
    EXPECT_TRUE(hub.requests().empty());
    options.set("tls_server_name", "hub.example.org");
    EXPECT_TRUE(tivra::Feed::tryOpen(options));
}

TEST(TlsClientCertificate, IsAskedForWhereTheHubWantsOne) {
    const Papers papers;
    tivra_sim::HubConfig config = papers.hubConfig();
    config.tls.clientCaFile = papers.issuerFile;
    for (const bool isOldVersion : {false, true}) {
        config.tls.isOldVersion = isOldVersion;
        StartedHub hub(config);
        {
            Client without(hub);
            papers.trust(without);
            EXPECT_THAT(startFault(without), HasSubstr("certificate of this client"));
        }
        Client with(hub);
        papers.trust(with);
        with.connections().setText(HostConfig::TLS_CERTIFICATE_FILE_STRING, papers.clientFile);
        EXPECT_TRUE(with.startAndWait());
    }
}

/// A peer that takes the connection and says nothing costs no more than the connection time-out, and holds up
/// no other hub of its thread.
TEST(TlsHandshake, ThatStallsIsAPartOfTheConnectionTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const Papers papers;
    StartedHub hub(papers.hubConfig());

    tivra::FeedOptions options = tivra::FeedOptions::fromUrl("tls://demo:demo@" + hub.hostString());
    options.hosts.push_back("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    options.set("tls_ca_file", papers.issuerFile).set("connection_timeout", "1");
    options.minHubs = 1;
    std::mutex mutex;
    std::vector<std::string> causes;
    std::condition_variable changed;
    options.onConnection = [&](const tivra::ConnectionEvent& event) {
        const std::lock_guard<std::mutex> lock(mutex);
        causes.push_back(event.cause);
        changed.notify_all();
    };
    tivra::Feed feed = tivra::Feed::open(options);
    EXPECT_NO_THROW(static_cast<void>(feed.query({100, "IBM"}).get()));
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
        return std::any_of(causes.begin(), causes.end(), [](const std::string& cause) {
            return cause.find("hasn't finished the TLS handshake") != std::string::npos;
        });
    }));
    lock.unlock();
    ::close(listener);
}

/// The transport ends, but not the stream over it: that is no end in order, compressed or not.
TEST(TlsCut, IsTheCauseOfTheLoss) {
    const Papers papers;
    for (const bool isCompressed : {false, true}) {
        StartedHub hub(papers.hubConfig());
        RecordingRelay relay(hub.port());
        Client client(relay.host());
        client.connections()
            .addNATPair("127.0.0.1", "127.0.0.2")
            .set(HostConfig::COMPRESSION_BOOL, isCompressed);
        papers.trust(client);
        ASSERT_TRUE(client.startAndWait());
        static_cast<void>(relay.end());
        EXPECT_TRUE(client.waitUntil([&] {
            return client.log().find("without the end that TLS demands") != std::string::npos;
        })) << client.log();
    }
}

TEST(TlsReturn, OfALostHubIsEncryptedToo) {
    const Papers papers;
    StartedHub hub(papers.hubConfig());
    Client client(hub);
    papers.trust(client);
    ASSERT_TRUE(client.startAndWait());
    hub.dropConnections(tivra_sim::Hub::Close::Reset);
    EXPECT_TRUE(client.waitForSessionEvent("ESTABLISHED", 2));
    EXPECT_EQ(client.ask(tivra::QUERYSNAP, 100, "IBM"), 0);
}

} // namespace
