// The library and the simulator as -DTIVRA_TLS=OFF builds them: nothing is linked that OpenSSL would have to
// be there for.
#include <string>

#include <feed.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tivra_sim/Hub.h>

namespace {

TEST(TlsAbsent, IsSaidByTheLibraryAndByTheSimulator) {
    tivra::FeedOptions options = tivra::FeedOptions::fromUrl("tls://demo:demo@127.0.0.1:9");
    options.set("connection_retry_limit", "0");
    try {
        static_cast<void>(tivra::Feed::open(options));
        ADD_FAILURE() << "a plain connection";
    } catch (const tivra::Error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("built without TLS"));
    }
    tivra_sim::HubConfig config = tivra_sim::HubConfig::realistic();
    config.tls.certificateFile = "hub.pem";
    EXPECT_THROW(
        {
            tivra_sim::Hub hub(config);
            static_cast<void>(hub.start());
        },
        tivra_sim::ConfigError);
}

} // namespace
