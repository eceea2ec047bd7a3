// A test fixture that drives a player through the exported calls, as a host
// does: a host context with a window, a fake clock, and a clean message
// queue before and after each test.
#pragma once

#include <gtest/gtest.h>

#include "movie_builder.h"
#include "platform/platform.h"
#include "vok.h"

namespace vok::test {

class HostPlayerTest : public ::testing::Test {
protected:
    static constexpr uintptr_t kHostWindow = 0x1234;
    static constexpr uintptr_t kUserData = 77;

    void SetUp() override {
        platform::resetMessagesAndTimers();
        platform::useFakeClock(1000);
        host_.slot[VOK_HOST_WINDOW] = kHostWindow;
    }
    void TearDown() override {
        if (player_ != nullptr) VokClose(player_);
        platform::useRealClock();
        platform::resetMessagesAndTimers();
    }
    VokPlayer* create(const Bytes& file, uint32_t flags = 0) {
        player_ = DllVokCreate(file.data(), static_cast<int>(file.size()), flags, kUserData, &host_);
        return player_;
    }
    VokHostContext host_{};
    VokPlayer* player_ = nullptr;
};

} // namespace vok::test
