// The signed-in user's masked phone and the forced sign-out flag.

#include <gtest/gtest.h>

#include "app/packages/lib_account_api/user_info.h"
#include "app/store/store.h"

namespace {

class SessionEventBusAndUserTest : public ::testing::Test {
protected:
    void TearDown() override {
        UserInfo::instance().clear();
        // UserInfo is one instance shared by all tests, and clear() leaves the phone in place, so
        // it is reset separately to keep it out of the next test.
        UserInfo::instance().phone.reset();
    }
};

TEST_F(SessionEventBusAndUserTest, TheMaskKeepsTheFirstThreeAndTheEighthToEleventhCharacters) {
    struct Case {
        std::optional<QString> phone;
        QString masked;
    };
    // The mask is the first three characters, four stars, then characters 8 to 11, each part as
    // far as it exists. "12345678" gives 123, the stars and 8; in "1381234567890" the two
    // characters after the eleventh are dropped. The stars do not depend on how many characters
    // they hide.
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {"13812345678", "138****5678"},
        {"", "****"},
        {"12", "12****"},
        {"12345", "123****"},
        {"12345678", "123****8"},
        {"1381234567890", "138****5678"},
    };
    for (const auto& c : cases) {
        UserInfo::instance().phone = c.phone;
        EXPECT_EQ(UserInfo::instance().getMaskPhoneNumber(), c.masked) << c.phone.value_or("<none>").toStdString();
    }
    UserInfo::instance().phone = "13812345678";
    EXPECT_EQ(UserInfo::instance().getMaskPhoneNumber().size(), 11);
}

TEST_F(SessionEventBusAndUserTest, ClearSignsOutButKeepsThePhone) {
    auto& user = UserInfo::instance();
    user.session = "s";
    user.userId = "42";
    user.phone = "13812345678";
    user.clear();
    EXPECT_FALSE(user.session);
    EXPECT_FALSE(user.userId);
    EXPECT_EQ(user.phone, "13812345678");
    EXPECT_EQ(user.getMaskPhoneNumber(), "138****5678") << "still shown while signed out";
}

TEST_F(SessionEventBusAndUserTest, TheFlagFiresOnceAndTheResetLetsTheNextSignOutThrough) {
    SessionEventBus bus;
    std::vector<bool> heard;
    // Listening does not report the current value: heard holds only later changes.
    bus.sessionExpired.listen([&](bool v) { heard.push_back(v); });
    EXPECT_FALSE(bus.sessionExpired());
    bus.notifySessionExpired();
    bus.notifySessionExpired();
    EXPECT_TRUE(bus.sessionExpired());
    EXPECT_EQ(heard, (std::vector<bool>{true})) << "a second forced sign-out while set tells nobody again";

    // The reset is itself a change, so the listener hears false. Without it the flag would stay
    // true and the next sign-out would go unheard.
    bus.resetSessionExpired();  // the next sign-in
    EXPECT_FALSE(bus.sessionExpired());
    bus.notifySessionExpired();
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true})) << "the next forced sign-out reaches the pages";
}

}  // namespace
