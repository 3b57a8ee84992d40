#include "bridge/FakeValues.h"
#include "bridge/MockKafka.h"
#include "bus/BatchWriter.h"
#include "bus/SubjectNames.h"
#include "kafka/KafkaLastValues.h"
#include "kafka/KafkaSends.h"
#include "reader/BusReader.h"

#include <tp/Mutex.h>

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace tivra_bus;
using bridge_test::FakeValues;
using bridge_test::MockKafka;
using testing::ElementsAre;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kPatience{60};
const std::string kBid = "BID";
const unsigned kPartition = partitionOf(100, "IBM", MockKafka::kPartitions);

FakeValues bid(std::uint64_t value) {
    return {{{&kBid}, tivra::Value::ofInteger(static_cast<std::int64_t>(value))}};
}

/// A bridge, as far as a reader sees it.
class Bridge {
public:
    explicit Bridge(const MockKafka& kafka) : m_sends(kafka.address(), "bridge") {
        send({kDictionaryTopic, 0, "fields", R"({"tivra":1,"fields":{"BID":"integer"}})"});
        send({kStatusTopic, 0, "100", R"({"tivra":1,"source":100,"state":"up"})"});
    }

    /// Updates of IBM with these numbers, in a batch.
    void batch(std::uint64_t epoch, std::uint64_t number, std::uint64_t first, std::uint64_t last) {
        BatchWriter records;
        for (std::uint64_t n = first; n <= last; ++n)
            bridge_test::addRecord(records, RecordType::Update, {100, "IBM", n}, bid(n));
        const ClosedBatch closed = records.close({"json", kPartition, epoch, number, 0, 0, "bridge", "now"});
        send({kTickTopic, kPartition, "", closed.message()});
        await();
    }
    void last(const std::string& symbol, std::uint64_t epoch, std::uint64_t number) {
        const std::string key = "100:" + symbol;
        send({kLastTopic, partitionOf(100, symbol, MockKafka::kPartitions), key,
              bridge_test::lastMessageOf({100, symbol, number}, epoch, "live", bid(number))});
    }
    /// Until all that was sent is stored.
    void await() {
        const Clock::time_point deadline = Clock::now() + kPatience;
        const tp::MutexLock lock(m_mutex);
        while (m_stored < m_sent)
            if (!m_changed.waitUntil(m_mutex, deadline))
                FAIL() << m_stored << " of " << m_sent << " are stored";
    }

private:
    void send(const KafkaSend& message) {
        {
            const tp::MutexLock lock(m_mutex);
            ++m_sent;
        }
        m_sends.send(message, [this](const SendResult& result) {
            const tp::MutexLock lock(m_mutex);
            m_stored += result.outcome == SendResult::Outcome::Stored ? 1U : 0U;
            m_changed.notifyAll();
        });
    }

    tp::Mutex m_mutex;
    tp::ConditionVariable m_changed;
    std::size_t m_sent TP_GUARDED_BY(m_mutex) = 0;
    std::size_t m_stored TP_GUARDED_BY(m_mutex) = 0;
    KafkaSends m_sends;
};

/// The numbers of the updates that a subscription got.
class Numbers {
public:
    tivra::BusHandlers handlers() {
        tivra::BusHandlers handlers;
        handlers.onUpdate = [this](const tivra::BusUpdate& update) {
            const tp::MutexLock lock(m_mutex);
            m_numbers.push_back(update.get<std::uint64_t>("BID").value_or(0));
            m_changed.notifyAll();
        };
        return handlers;
    }
    std::vector<std::uint64_t> upTo(std::uint64_t last) {
        const Clock::time_point deadline = Clock::now() + kPatience;
        const tp::MutexLock lock(m_mutex);
        while (m_numbers.empty() || m_numbers.back() != last)
            if (!m_changed.waitUntil(m_mutex, deadline))
                break;
        return m_numbers;
    }

private:
    tp::Mutex m_mutex;
    tp::ConditionVariable m_changed;
    std::vector<std::uint64_t> m_numbers TP_GUARDED_BY(m_mutex);
};

tivra::BusOptions optionsOf(const MockKafka& kafka) {
    tivra::BusOptions options;
    options.url = "kafka://" + kafka.address().servers.front();
    options.answerTimeout = std::chrono::seconds(30);
    return options;
}

/// The signals that each thread of this process has blocked, by the thread's path below /proc.
std::map<std::string, std::uint64_t> blockedSignals() {
    std::map<std::string, std::uint64_t> masks;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(thread.path() / "status");
        for (std::string word; status >> word;)
            if (word == "SigBlk:")
                status >> std::hex >> masks[thread.path()];
    }
    return masks;
}

} // namespace

TEST(KafkaSource, LastValuesAndThenEachUpdateOnceWhateverAnOldBridgeStillWrites) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    bridge.last("IBM", 2, 3);
    bridge.await();
    tivra::BusReader reader = tivra::BusReader::open(optionsOf(kafka));
    EXPECT_EQ(reader.partitions(), MockKafka::kPartitions);
    EXPECT_EQ(reader.typeOf("BID"), tivra::Value::Type::Integer);
    Numbers numbers;
    const tivra::BusSubscription subscription = reader.subscribe(100, {"IBM"}, numbers.handlers());
    EXPECT_THAT(numbers.upTo(3), ElementsAre(3));
    bridge.batch(2, 7, 4, 5);
    bridge.batch(1, 9, 80, 81); // of the bridge before, which didn't notice
    bridge.batch(2, 7, 4, 5);   // sent again, since its acknowledgement was lost
    bridge.batch(2, 8, 6, 7);
    EXPECT_THAT(numbers.upTo(7), ElementsAre(3, 4, 5, 6, 7));
    EXPECT_EQ(reader.statistics().duplicates, 2);
    EXPECT_EQ(subscription.statistics().gaps, 0);
}

TEST(KafkaSource, ASecondSubscriptionOfAPartitionStartsItAgainAndLosesNothingOfTheFirst) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    bridge.last("IBM", 1, 1);
    bridge.await();
    tivra::BusReader reader = tivra::BusReader::open(optionsOf(kafka));
    Numbers first;
    const tivra::BusSubscription one = reader.subscribe(100, {"IBM"}, first.handlers());
    (void)first.upTo(1);
    bridge.batch(1, 1, 2, 3);
    (void)first.upTo(3);
    Numbers second;
    const tivra::BusSubscription two = reader.subscribe(100, {"IBM"}, second.handlers());
    (void)second.upTo(3);
    bridge.batch(1, 2, 4, 5);
    EXPECT_THAT(first.upTo(5), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_THAT(second.upTo(5), testing::Contains(5));
    EXPECT_EQ(one.statistics().gaps, 0);
}

TEST(KafkaSource, NoThreadOfAReaderTakesASignalOfTheHosts) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    bridge.last("IBM", 1, 1);
    bridge.await();
    const std::map<std::string, std::uint64_t> before = blockedSignals();
    tivra::BusReader reader = tivra::BusReader::open(optionsOf(kafka));
    Numbers numbers;
    const tivra::BusSubscription subscription = reader.subscribe(100, {"IBM"}, numbers.handlers());
    bridge.batch(1, 1, 2, 2);
    (void)numbers.upTo(2);
    std::size_t threads = 0;
    for (const auto& [thread, blocked] : blockedSignals()) {
        if (before.count(thread) != 0)
            continue;
        ++threads;
        for (const int signal : {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGCHLD})
            EXPECT_NE(blocked & (std::uint64_t{1} << (signal - 1)), 0U) << thread << ": " << signal;
    }
    EXPECT_GE(threads, 3U) << "the reader's, that of a partition, that of states";
}

TEST(KafkaSource, LastValuesOfABridgeThatHasBeenReplacedAreNotHandedOut) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    bridge.batch(2, 1, 1, 1);
    bridge.batch(1, 9, 7, 8); // of one that was stopped and wakes up, and its last values
    bridge.last("IBM", 1, 8);
    bridge.await();
    tivra::BusReader reader = tivra::BusReader::open(optionsOf(kafka));
    Numbers numbers;
    const tivra::BusSubscription subscription = reader.subscribe(100, {"IBM"}, numbers.handlers());
    const Clock::time_point deadline = Clock::now() + kPatience;
    std::uint64_t n = 1;
    while (reader.statistics().batches == 0 && Clock::now() < deadline) { // they come after last values
        ++n;
        bridge.batch(2, n, n, n);
    }
    ASSERT_GT(reader.statistics().batches, 0U);
    bridge.last("IBM", 2, n);
    bridge.await();
    EXPECT_EQ(numbers.upTo(n), std::vector<std::uint64_t>{n});
}

/// A symbol of that partition.
std::string symbolIn(unsigned partition) {
    std::string symbol = "BUSY";
    while (partitionOf(100, symbol, MockKafka::kPartitions) != partition)
        symbol += 'Y'; // an even one would change nothing
    return symbol;
}

TEST(KafkaLastValues, AreFoundHoweverFarBackAndTheNewestBridgesCount) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    const std::string busy = symbolIn(kPartition);
    bridge.last("IBM", 5, 8);
    bridge.last("LOST", 4, 7); // what replaced it was compacted away
    for (std::uint64_t n = 1; n <= 30; ++n)
        bridge.last(busy, 5, n);
    bridge.last("IBM", 4, 9); // of a bridge that was stopped and wakes up
    bridge.await();
    KafkaReader reader(kafka.address());
    KafkaLastValues last(reader, kPatience, 4);
    const std::vector<tivra::Instrument> wanted{{100, "IBM"}, {100, busy}, {100, "NONE"}, {100, "LOST"}};
    auto found = last.find(wanted, MockKafka::kPartitions, {{kPartition, 5}}, Clock::now());
    ASSERT_TRUE(found[0] && found[1]);
    EXPECT_THAT(*found[0], testing::HasSubstr(R"("epoch":5,"n":8)"));
    EXPECT_THAT(*found[1], testing::HasSubstr(R"("n":30)"));
    EXPECT_FALSE(found[2]);
    EXPECT_FALSE(found[3]) << "values of a bridge that has been replaced";
    bridge.last(busy, 5, 31);
    bridge.await();
    found = last.find(wanted, MockKafka::kPartitions, {{kPartition, 5}}, Clock::now());
    EXPECT_THAT(*found[0], testing::HasSubstr(R"("n":8)"));
    EXPECT_THAT(*found[1], testing::HasSubstr(R"("n":31)"));
}

TEST(KafkaLastValues, ASearchGoesOnWhereItsTimeWasUpAndHoldsUpNoOtherPartition) {
    const MockKafka kafka;
    Bridge bridge(kafka);
    const std::string busy = symbolIn(kPartition), other = symbolIn(1 - kPartition);
    bridge.last("IBM", 5, 8);
    for (std::uint64_t n = 1; n <= 30; ++n)
        bridge.last(busy, 5, n);
    bridge.last(other, 5, 1);
    bridge.await();
    KafkaReader reader(kafka.address());
    constexpr std::int64_t kStep = 4;
    // Time for one step.
    KafkaLastValues last(reader, std::chrono::milliseconds(0), kStep);
    const Clock::time_point now = Clock::now();
    const auto find = [&](const std::string& symbol, std::chrono::seconds after) {
        return last.find({{100, symbol}}, MockKafka::kPartitions, {}, now + after)[0];
    };
    int steps = 0;
    for (bool isFound = false; !isFound && steps < 100; ++steps) {
        const auto found = last.find({{100, "IBM"}, {100, other}}, MockKafka::kPartitions, {}, now);
        isFound = found[0].has_value();
        EXPECT_TRUE(found[1] || steps % 2 == 0) << steps;
        bridge.last(busy, 5, 31);
        bridge.await();
    }
    EXPECT_LT(steps, 100);
    EXPECT_THAT(find("IBM", std::chrono::seconds(0)), testing::Optional(testing::HasSubstr(R"("n":8)")));
    EXPECT_TRUE(find("IBM", std::chrono::seconds(50))) << "what was found is kept";
    EXPECT_FALSE(find("IBM", std::chrono::seconds(150))) << "until nobody has asked for it for a minute";
}

TEST(KafkaSource, ABrokerThatIsntThereOrHasNoBridgesIsAnError) {
    tivra::BusOptions options;
    options.url = "kafka://127.0.0.1:1";
    options.answerTimeout = std::chrono::milliseconds(300);
    const tivra::Result<tivra::BusReader> result = tivra::BusReader::tryOpen(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), tivra::Error::Code::OpenFailed);
    EXPECT_THAT(result.error().cause(), testing::HasSubstr("127.0.0.1:1"));
    options.url = "kafka://feed:secret@127.0.0.1";
    EXPECT_EQ(tivra::BusReader::tryOpen(options).error().code(), tivra::Error::Code::InvalidOption);
}
