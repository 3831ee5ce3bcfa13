// The packet cipher used from several threads at once, each under its own key.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/Packet.h"

using namespace Corlanix::TCP;

TEST(PacketCipherThreads, EachThreadCiphersUnderItsOwnKey) {
    const std::vector<std::string> keys = {"0123456789abcdef", "0123456789abcdefghijklmn",
                                           "0123456789abcdefghijklmnopqrstuv", "fedcba9876543210"};
    Bytes plain(100);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 3);
    std::vector<Bytes> expected;
    for (const auto& k : keys) expected.push_back(Packet::Encrypt(k, plain, 0, 100));
    std::vector<int> wrong(keys.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < keys.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Every key in turn on every thread, so that each context changes key all along.
                const std::size_t k = (t + static_cast<std::size_t>(i)) % keys.size();
                if (Packet::Encrypt(keys[k], plain, 0, 100) != expected[k]) ++wrong[t];
                if (Packet::Decrypt(keys[k], expected[k], 0, 112) != plain) ++wrong[t];
                if (i % 2 == 0 && Packet::Encrypt(keys[t], plain, 0, 100) != expected[t]) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < keys.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
